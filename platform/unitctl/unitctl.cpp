#include "korv/unitctl.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

namespace korv::unit {

namespace {

constexpr const char* kDest = "org.freedesktop.systemd1";
constexpr const char* kPath = "/org/freedesktop/systemd1";
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";
constexpr const char* kUnitIface = "org.freedesktop.systemd1.Unit";
constexpr const char* kServiceIface = "org.freedesktop.systemd1.Service";

struct Bus {
  sd_bus* bus = nullptr;
  ~Bus() {
    if (bus) sd_bus_flush_close_unref(bus);
  }
};

int OpenBus(Bus& b) {
  const char* addr = std::getenv("KORVANE_SYSTEMD_BUS");
  if (addr && *addr) {
    int r = sd_bus_new(&b.bus);
    if (r < 0) return r;
    if ((r = sd_bus_set_address(b.bus, addr)) < 0) return r;
    if ((r = sd_bus_set_bus_client(b.bus, 1)) < 0) return r;
    return sd_bus_start(b.bus);
  }
  return sd_bus_open_system(&b.bus);
}

void SetError(Status& s, int r, const sd_bus_error* e) {
  s.error = r < 0 ? -r : r;
  if (e && e->name) s.errorName = e->name;
  if (e && e->message) s.errorMessage = e->message;
}

State FromActive(const std::string& a) {
  if (a == "active" || a == "reloading") return State::Active;
  if (a == "activating") return State::Activating;
  if (a == "deactivating") return State::Deactivating;
  if (a == "inactive" || a == "failed") return State::Inactive;
  return State::Unknown;
}

std::string GetString(sd_bus* bus, const char* path, const char* iface, const char* prop, int& r,
                      sd_bus_error* err) {
  char* v = nullptr;
  r = sd_bus_get_property_string(bus, kDest, path, iface, prop, err, &v);
  std::string s = (r >= 0 && v) ? v : "";
  free(v);
  return s;
}

Status QueryOn(sd_bus* bus, const std::string& unit) {
  Status s;
  sd_bus_error err = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call_method(bus, kDest, kPath, kManager, "LoadUnit", &err, &reply, "s", unit.c_str());
  if (r < 0) {
    const bool missing = err.name && std::strcmp(err.name, "org.freedesktop.systemd1.NoSuchUnit") == 0;
    SetError(s, r, &err);
    s.state = missing ? State::NotFound : State::Unknown;
    sd_bus_error_free(&err);
    return s;
  }
  const char* path = nullptr;
  r = sd_bus_message_read(reply, "o", &path);
  const std::string objectPath = (r >= 0 && path) ? path : "";
  sd_bus_message_unref(reply);
  if (objectPath.empty()) {
    SetError(s, r < 0 ? r : -EPROTO, nullptr);
    return s;
  }
  s.loadState = GetString(bus, objectPath.c_str(), kUnitIface, "LoadState", r, &err);
  if (r >= 0) s.activeState = GetString(bus, objectPath.c_str(), kUnitIface, "ActiveState", r, &err);
  if (r >= 0) s.subState = GetString(bus, objectPath.c_str(), kUnitIface, "SubState", r, &err);
  if (r < 0) {
    SetError(s, r, &err);
    sd_bus_error_free(&err);
    return s;
  }
  uint32_t pid = 0;
  if (sd_bus_get_property_trivial(bus, kDest, objectPath.c_str(), kServiceIface, "MainPID", &err, 'u', &pid) >= 0)
    s.mainPid = static_cast<pid_t>(pid);
  sd_bus_error_free(&err);
  if (s.loadState == "not-found") {
    s.state = State::NotFound;
    return s;
  }
  s.state = FromActive(s.activeState);
  return s;
}

Status Settle(sd_bus* bus, const std::string& unit, uint32_t timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    Status s = QueryOn(bus, unit);
    if ((s.state != State::Activating && s.state != State::Deactivating) ||
        std::chrono::steady_clock::now() >= until)
      return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

Status Job(std::string_view service, const char* method, uint32_t timeoutMs) {
  Status s;
  Bus b;
  int r = OpenBus(b);
  if (r < 0) {
    SetError(s, r, nullptr);
    return s;
  }
  const std::string unit = UnitName(service);
  sd_bus_error err = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  r = sd_bus_call_method(b.bus, kDest, kPath, kManager, method, &err, &reply, "ss", unit.c_str(), "replace");
  if (r < 0) {
    const bool missing = err.name && (std::strcmp(err.name, "org.freedesktop.systemd1.NoSuchUnit") == 0 ||
                                      std::strcmp(err.name, "org.freedesktop.systemd1.LoadFailed") == 0);
    SetError(s, r, &err);
    s.state = missing ? State::NotFound : State::Unknown;
    sd_bus_error_free(&err);
    return s;
  }
  sd_bus_message_unref(reply);
  return Settle(b.bus, unit, timeoutMs);
}

}  // namespace

std::string UnitName(std::string_view service) {
  static const char* kSuffixes[] = {".service", ".socket", ".target", ".timer", ".mount", ".path"};
  for (const char* sfx : kSuffixes) {
    const size_t n = std::strlen(sfx);
    if (service.size() > n && service.substr(service.size() - n) == sfx) return std::string(service);
  }
  return std::string(service) + ".service";
}

Status Query(std::string_view service) {
  Bus b;
  const int r = OpenBus(b);
  if (r < 0) {
    Status s;
    SetError(s, r, nullptr);
    return s;
  }
  return QueryOn(b.bus, UnitName(service));
}

Status Start(std::string_view service, uint32_t timeoutMs) { return Job(service, "StartUnit", timeoutMs); }
Status Stop(std::string_view service, uint32_t timeoutMs) { return Job(service, "StopUnit", timeoutMs); }

Status WaitSettled(std::string_view service, uint32_t timeoutMs) {
  Bus b;
  const int r = OpenBus(b);
  if (r < 0) {
    Status s;
    SetError(s, r, nullptr);
    return s;
  }
  return Settle(b.bus, UnitName(service), timeoutMs);
}

const char* StateName(State s) {
  switch (s) {
    case State::NotFound: return "not-found";
    case State::Inactive: return "inactive";
    case State::Activating: return "activating";
    case State::Active: return "active";
    case State::Deactivating: return "deactivating";
    default: return "unknown";
  }
}

namespace {

bool IsServiceUnit(std::string_view name) {
  constexpr std::string_view kSuffix = ".service";
  if (name.size() <= kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix) return false;
  return name[name.size() - kSuffix.size() - 1] != '@';  // a template is no service of its own
}

}  // namespace

bool ListServices(std::vector<ServiceUnit>& out, int* error) {
  out.clear();
  Bus b;
  sd_bus_error err = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  std::map<std::string, ServiceUnit> units;
  auto fail = [&](int r) {
    if (error) *error = r < 0 ? -r : (r ? r : EIO);
    sd_bus_error_free(&err);
    sd_bus_message_unref(reply);
    return false;
  };
  int r = OpenBus(b);
  if (r < 0) return fail(r);
  r = sd_bus_call_method(b.bus, kDest, kPath, kManager, "ListUnits", &err, &reply, "");
  if (r < 0) return fail(r);
  if ((r = sd_bus_message_enter_container(reply, 'a', "(ssssssouso)")) < 0) return fail(r);
  for (;;) {
    const char *name, *desc, *load, *active, *sub, *following, *path, *jobType, *jobPath;
    uint32_t jobId = 0;
    r = sd_bus_message_read(reply, "(ssssssouso)", &name, &desc, &load, &active, &sub, &following, &path, &jobId,
                            &jobType, &jobPath);
    if (r < 0) return fail(r);
    if (r == 0) break;
    if (!IsServiceUnit(name) || std::strcmp(load, "not-found") == 0) continue;
    ServiceUnit& u = units[name];
    u.name = name;
    u.description = desc;
    u.activeState = active;
  }
  reply = sd_bus_message_unref(reply);
  r = sd_bus_call_method(b.bus, kDest, kPath, kManager, "ListUnitFiles", &err, &reply, "");
  if (r < 0) return fail(r);
  if ((r = sd_bus_message_enter_container(reply, 'a', "(ss)")) < 0) return fail(r);
  for (;;) {
    const char *path, *state;
    r = sd_bus_message_read(reply, "(ss)", &path, &state);
    if (r < 0) return fail(r);
    if (r == 0) break;
    const char* slash = std::strrchr(path, '/');
    const std::string name = slash ? slash + 1 : path;
    if (!IsServiceUnit(name)) continue;
    ServiceUnit& u = units[name];
    if (u.name.empty()) {
      u.name = name;
      u.activeState = "inactive";
    }
    if (u.unitFileState.empty()) u.unitFileState = state;
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&err);
  for (auto& [n, u] : units) out.push_back(std::move(u));
  if (error) *error = 0;
  return true;
}

}  // namespace korv::unit
