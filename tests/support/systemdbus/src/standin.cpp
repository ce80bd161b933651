// korv_systemd_standin: org.freedesktop.systemd1 on a private bus for the
// tests (contract in include/korv/test/systemdbus.h). Units are the files of
// the folder given with --units; a started unit runs its ExecStart for real.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Written by the signal handlers and read by the main loop; this type may be set from a handler.
volatile std::sig_atomic_t g_stop = 0;

// What was parsed from the unit's file, beside the state of its process. pid is nonzero from a
// successful Spawn until ReapChildren has collected the process.
struct Unit {
  std::string name;
  bool exists = false;
  std::string type = "simple";
  std::string description;
  bool install = false;  // has an [Install] section
  bool masked = false;   // the unit file is a link to /dev/null
  std::vector<std::string> exec;
  std::vector<std::string> env;
  std::string active = "inactive", sub = "dead";
  pid_t pid = 0;
  std::string path;
};

std::string g_dir;
std::string g_notifyPath;
int g_notify = -1;
// Owns the units by name. Find may replace an entry, which destroys the old Unit, so a Unit* must
// not be kept across a later Find of the same name.
std::map<std::string, std::unique_ptr<Unit>> g_units;
unsigned g_jobs = 0;

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  // Blank input has to leave here, as substr would throw when given npos as its start.
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Quotes do not group: "a b" in quotes becomes two words, each with one quote mark.
std::vector<std::string> Words(const std::string& s) {
  std::vector<std::string> w;
  std::istringstream in(s);
  std::string t;
  while (in >> t) w.push_back(t);
  return w;
}

// As systemd masks a unit: its file is a symbolic link to /dev/null.
bool IsMasked(const std::string& file) {
  // A longer target is cut at 63 bytes and so cannot have length 9. A file that is no link gives
  // -1.
  char target[64];
  const ssize_t n = ::readlink(file.c_str(), target, sizeof target - 1);
  return n == 9 && std::string(target, 9) == "/dev/null";
}

// Returns the unit of that name, reading its file at first sight. The parsed text is then kept: a
// later edit of the file goes unseen unless the unit's masking changes. Null means that the name
// is not a plain one.
Unit* Find(const std::string& name) {
  auto it = g_units.find(name);
  // A unit without a file is looked up again: the file may have come since;
  // so is one masked or unmasked since.
  if (it != g_units.end() && it->second->exists && it->second->masked == IsMasked(g_dir + "/" + name))
    return it->second.get();
  // Only plain names: a unit is a file of the folder.
  if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') return nullptr;
  auto u = std::make_unique<Unit>();
  u->name = name;
  char* p = nullptr;
  // Escapes the name for use in an object path, "a.service" becoming "a_2eservice". The string is
  // allocated for the caller, hence the free.
  sd_bus_path_encode("/org/freedesktop/systemd1/unit", name.c_str(), &p);
  u->path = p ? p : "";
  free(p);
  u->masked = IsMasked(g_dir + "/" + name);
  // For a masked unit this opens /dev/null, which reads as empty: the unit exists but has no keys.
  std::ifstream f(g_dir + "/" + name);
  if (f) {
    u->exists = true;
    std::string line;
    while (std::getline(f, line)) {
      line = Trim(line);
      if (line == "[Install]") u->install = true;
      const auto eq = line.find('=');
      // Keys count in whichever section they stand. The split is at the first '=', so
      // "Environment=A=b" gives the value "A=b".
      if (line.empty() || line[0] == '#' || line[0] == '[' || eq == std::string::npos) continue;
      const std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
      // A repeated ExecStart replaces the earlier one, while Environment entries add up.
      if (key == "Type") u->type = value;
      else if (key == "Description") u->description = value;
      else if (key == "ExecStart") u->exec = Words(value);
      else if (key == "Environment") {
        for (auto& w : Words(value)) {
          // Takes the quotes off an entry such as "A=b"; the size check leaves a lone quote mark
          // as it is.
          if (w.size() > 1 && w.front() == '"' && w.back() == '"') w = w.substr(1, w.size() - 2);
          u->env.push_back(w);
        }
      }
    }
  }
  // Taken before the move below, which leaves u null.
  Unit* raw = u.get();
  // With no file now, a known entry stays, run state included, and the new one is dropped. A new
  // name is stored even without a file, so that LoadUnit has a path to return.
  if (it != g_units.end() && !u->exists) return it->second.get();
  g_units[name] = std::move(u);
  return raw;
}

// Known units are matched by their stored path. Any other path is decoded back to a name and
// looked up, so a client may build a path itself without calling GetUnit first.
Unit* ByPath(const char* path) {
  for (auto& [n, u] : g_units)
    if (u->path == path) return u.get();
  char* name = nullptr;
  if (sd_bus_path_decode(path, "/org/freedesktop/systemd1/unit", &name) <= 0 || !name) return nullptr;
  Unit* u = Find(name);
  free(name);
  return u;
}

void Set(Unit* u, const char* active, const char* sub) {
  u->active = active;
  u->sub = sub;
  std::printf("UNIT %s %s %s\n", u->name.c_str(), active, sub);
  // Standard output to a file is buffered in blocks; without the flush a test reading that file
  // would see the change late.
  std::fflush(stdout);
}

// Starts the unit's command and records its pid; the state is left to the caller. False when there
// is no ExecStart or the spawn fails.
bool Spawn(Unit* u) {
  if (u->exec.empty()) return false;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const auto& e : u->env) env.push_back(e);
  if (u->type == "notify") env.push_back("NOTIFY_SOCKET=" + g_notifyPath);
  std::vector<char*> argv, envp;
  for (auto& a : u->exec) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Pointers are taken only once env is complete, since a push_back may move the strings they
  // point into.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so ExecStart has to name the program by its path.
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return false;
  u->pid = pid;
  return true;
}

std::string NewJob() { return "/org/freedesktop/systemd1/job/" + std::to_string(++g_jobs); }

int NoSuchUnit(sd_bus_error* e, const char* name) {
  // sd_bus_error_setf fills e and returns a negative errno; handing that back makes sd-bus answer
  // with the error.
  return sd_bus_error_setf(e, "org.freedesktop.systemd1.NoSuchUnit", "Unit %s not found.", name);
}

int GetUnit(sd_bus_message* m, void*, sd_bus_error* e) {
  const char* name = nullptr;
  // name points into the message: it is valid while m lives and must not be freed.
  int r = sd_bus_message_read(m, "s", &name);
  if (r < 0) return r;
  Unit* u = Find(name);
  if (!u || !u->exists) return NoSuchUnit(e, name);
  return sd_bus_reply_method_return(m, "o", u->path.c_str());
}

int LoadUnit(sd_bus_message* m, void*, sd_bus_error* e) {
  const char* name = nullptr;
  int r = sd_bus_message_read(m, "s", &name);
  if (r < 0) return r;
  Unit* u = Find(name);
  // Unlike GetUnit, a missing file is no error here: the client gets a path whose LoadState reads
  // "not-found".
  if (!u) return NoSuchUnit(e, name);
  return sd_bus_reply_method_return(m, "o", u->path.c_str());
}

int StartUnit(sd_bus_message* m, void*, sd_bus_error* e) {
  const char *name = nullptr, *mode = nullptr;
  int r = sd_bus_message_read(m, "ss", &name, &mode);
  if (r < 0) return r;
  Unit* u = Find(name);
  if (!u || !u->exists) return NoSuchUnit(e, name);
  if (u->masked) return sd_bus_error_setf(e, "org.freedesktop.systemd1.UnitMasked", "Unit %s is masked.", name);
  // In the other states ("active", "activating", "deactivating") no second process is started; the
  // caller just gets a job path.
  if (u->active == "inactive" || u->active == "failed") {
    if (!Spawn(u)) {
      // "failed" is one of the states that allow a start, so the client may try again.
      Set(u, "failed", "failed");
      return sd_bus_error_setf(e, "org.freedesktop.systemd1.JobFailed", "Unit %s failed to start.", name);
    }
    // A notify unit stays here until ReadNotify sees its READY=1.
    if (u->type == "notify") Set(u, "activating", "start");
    else Set(u, "active", "running");
  }
  return sd_bus_reply_method_return(m, "o", NewJob().c_str());
}

int StopUnit(sd_bus_message* m, void*, sd_bus_error* e) {
  const char *name = nullptr, *mode = nullptr;
  int r = sd_bus_message_read(m, "ss", &name, &mode);
  if (r < 0) return r;
  Unit* u = Find(name);
  if (!u || !u->exists) return NoSuchUnit(e, name);
  if (u->pid > 0) {
    ::kill(u->pid, SIGTERM);
    // ReapChildren relies on this state to tell a requested stop from a death by SIGTERM that
    // nobody asked for.
    Set(u, "deactivating", "stop-sigterm");
  }
  return sd_bus_reply_method_return(m, "o", NewJob().c_str());
}

// Serves the properties of both unit interfaces. The unit is found again from the object path, not
// from the user data that FindUnit supplies.
int GetProp(sd_bus* bus, const char* path, const char*, const char* property, sd_bus_message* reply, void*,
            sd_bus_error*) {
  (void)bus;
  Unit* u = ByPath(path);
  if (!u) return -ENOENT;
  const std::string p = property;
  if (p == "Id") return sd_bus_message_append(reply, "s", u->name.c_str());
  if (p == "LoadState")
    return sd_bus_message_append(reply, "s", !u->exists ? "not-found" : u->masked ? "masked" : "loaded");
  if (p == "ActiveState") return sd_bus_message_append(reply, "s", u->active.c_str());
  if (p == "SubState") return sd_bus_message_append(reply, "s", u->sub.c_str());
  if (p == "MainPID") return sd_bus_message_append(reply, "u", static_cast<uint32_t>(u->pid > 0 ? u->pid : 0));
  return -ENOENT;
}

// The unit files of the folder now (a removed file is no unit any more).
std::vector<Unit*> ListedUnits() {
  std::vector<Unit*> out;
  DIR* d = ::opendir(g_dir.c_str());
  if (!d) return out;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    struct stat st{};
    if (n.empty() || n[0] == '.') continue;
    // The mask test comes first because stat follows the link to /dev/null, which is no regular
    // file. Folders such as multi-user.target.wants drop out here.
    if (!IsMasked(g_dir + "/" + n) && (::stat((g_dir + "/" + n).c_str(), &st) != 0 || !S_ISREG(st.st_mode))) continue;
    names.push_back(n);
  }
  ::closedir(d);
  // readdir gives no fixed order; sorting keeps the replies the same from call to call.
  std::sort(names.begin(), names.end());
  // The names are distinct, so no Find here can replace a unit that is already in out.
  for (const auto& n : names)
    if (Unit* u = Find(n); u && u->exists) out.push_back(u);
  return out;
}

// Manager.ListUnits: every unit with a file, loaded.
int ListUnits(sd_bus_message* m, void*, sd_bus_error*) {
  sd_bus_message* reply = nullptr;
  // From here r carries the first error past the remaining steps to the unref, which accepts a
  // null reply too.
  int r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(ssssssouso)");
  for (Unit* u : ListedUnits()) {
    if (r < 0) break;
    // The closing 0, "" and "/" say that no job is queued; an object path may not be empty, so "/"
    // stands for none.
    r = sd_bus_message_append(reply, "(ssssssouso)", u->name.c_str(), u->description.c_str(), "loaded",
                              u->active.c_str(), u->sub.c_str(), "", u->path.c_str(), 0u, "", "/");
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

// Manager.ListUnitFiles: "masked" for a link to /dev/null, "enabled" when
// linked from multi-user.target.wants of the folder, "disabled" with an
// [Install] section, else "static".
int ListUnitFiles(sd_bus_message* m, void*, sd_bus_error*) {
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(ss)");
  for (Unit* u : ListedUnits()) {
    if (r < 0) break;
    struct stat st{};
    // lstat looks at the link itself, so a link whose target is missing still counts as enabled.
    const bool enabled = ::lstat((g_dir + "/multi-user.target.wants/" + u->name).c_str(), &st) == 0;
    // The order decides: a masked unit reads "masked" even when it is linked, and a linked one
    // "enabled" with or without [Install].
    const char* state = u->masked ? "masked" : enabled ? "enabled" : u->install ? "disabled" : "static";
    r = sd_bus_message_append(reply, "(ss)", (g_dir + "/" + u->name).c_str(), state);
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

// Tells sd-bus whether an object exists at a path below the unit prefix: 1 for yes, 0 makes it
// answer that the object is unknown.
int FindUnit(sd_bus*, const char* path, const char*, void*, void** found, sd_bus_error*) {
  Unit* u = ByPath(path);
  if (!u) return 0;
  *found = u;
  return 1;
}

// The signatures must match what the handlers read and append. Without the unprivileged flag
// sd-bus would refuse ordinary callers.
const sd_bus_vtable kManager[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetUnit", "s", "o", GetUnit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("LoadUnit", "s", "o", LoadUnit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("StartUnit", "ss", "o", StartUnit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("StopUnit", "ss", "o", StopUnit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ListUnits", "", "a(ssssssouso)", ListUnits, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ListUnitFiles", "", "a(ss)", ListUnitFiles, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

// The zero flags promise no change signals, and none are sent: a client learns of a new state by
// reading again.
const sd_bus_vtable kUnit[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Id", "s", GetProp, 0, 0),
    SD_BUS_PROPERTY("LoadState", "s", GetProp, 0, 0),
    SD_BUS_PROPERTY("ActiveState", "s", GetProp, 0, 0),
    SD_BUS_PROPERTY("SubState", "s", GetProp, 0, 0),
    SD_BUS_VTABLE_END};

const sd_bus_vtable kService[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("MainPID", "u", GetProp, 0, 0),
    SD_BUS_VTABLE_END};

// Collects every child that has ended, without blocking, and moves its unit to the final state.
void ReapChildren() {
  int status = 0;
  pid_t pid;
  while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
    for (auto& [n, u] : g_units) {
      if (u->pid != pid) continue;
      // Cleared at once, so that a later stop cannot signal a foreign process that got the same
      // number.
      u->pid = 0;
      // Exit 0 is clean, exit 3 is not. SIGTERM is clean after StopUnit, but a unit killed by it
      // while "active" ends as "failed".
      const bool clean = (WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
                         (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM && u->active == "deactivating");
      if (clean) Set(u.get(), "inactive", "dead");
      else Set(u.get(), "failed", "failed");
    }
  }
}

// Takes one datagram per call; others still queued make the next poll return at once. Messages
// without READY=1 change nothing.
void ReadNotify() {
  char buf[4096];
  const ssize_t n = ::recv(g_notify, buf, sizeof buf - 1, MSG_DONTWAIT);
  if (n <= 0) return;
  buf[n] = '\0';
  if (!std::strstr(buf, "READY=1")) return;
  // The message carries no sender here: the first unit still activating.
  for (auto& [name, u] : g_units)
    if (u->active == "activating") {
      Set(u.get(), "active", "running");
      break;
    }
}

}  // namespace

int main(int argc, char** argv) {
  std::string address;
  // Options come in pairs: an unknown pair is skipped, and so is a last argument without a value.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--address") == 0) address = argv[i + 1];
    else if (std::strcmp(argv[i], "--units") == 0) g_dir = argv[i + 1];
  }
  if (address.empty() || g_dir.empty()) {
    std::fprintf(stderr, "usage: korv_systemd_standin --address ADDR --units DIR\n");
    return 2;
  }
  std::signal(SIGTERM, [](int) { g_stop = 1; });
  std::signal(SIGINT, [](int) { g_stop = 1; });

  // The leading dot keeps the socket from being taken for a unit. A file left at this path would
  // make bind fail, hence the unlink.
  g_notifyPath = g_dir + "/.notify";
  ::unlink(g_notifyPath.c_str());
  // Close-on-exec keeps started units from inheriting the receiving end.
  g_notify = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", g_notifyPath.c_str());
  if (g_notify < 0 || ::bind(g_notify, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    std::fprintf(stderr, "korv_systemd_standin: notify socket %s: %s\n", g_notifyPath.c_str(), std::strerror(errno));
    return 1;
  }

  // The bus's socket file appears at bind, before the daemon listens: a
  // refused first connection is tried again.
  sd_bus* bus = nullptr;
  int rc = 0;
  for (int attempt = 0;; ++attempt) {
    // Each attempt needs a new bus object, as one whose start failed cannot be started again.
    if ((rc = sd_bus_new(&bus)) < 0 || (rc = sd_bus_set_address(bus, address.c_str())) < 0 ||
        (rc = sd_bus_set_bus_client(bus, 1)) < 0) {
      std::fprintf(stderr, "korv_systemd_standin: bus set-up: %s\n", std::strerror(-rc));
      return 1;
    }
    if ((rc = sd_bus_start(bus)) >= 0) break;
    bus = sd_bus_unref(bus);
    // Gives up after 300 retries 100 ms apart, about 30 seconds of waiting, or at once on any
    // other error or an end signal.
    if ((rc != -ECONNREFUSED && rc != -ENOENT) || attempt >= 300 || g_stop) {
      std::fprintf(stderr, "korv_systemd_standin: connecting to %s: %s\n", address.c_str(), std::strerror(-rc));
      return 1;
    }
    ::usleep(100 * 1000);
  }
  sd_bus_slot* slots[4] = {};
  // The objects are registered before the name is requested, so a client that sees the name also
  // finds them.
  if (sd_bus_add_object_vtable(bus, &slots[0], "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager",
                               kManager, nullptr) < 0 ||
      sd_bus_add_fallback_vtable(bus, &slots[1], "/org/freedesktop/systemd1/unit", "org.freedesktop.systemd1.Unit",
                                 kUnit, FindUnit, nullptr) < 0 ||
      sd_bus_add_fallback_vtable(bus, &slots[2], "/org/freedesktop/systemd1/unit",
                                 "org.freedesktop.systemd1.Service", kService, FindUnit, nullptr) < 0 ||
      (rc = sd_bus_request_name(bus, "org.freedesktop.systemd1", 0)) < 0) {
    std::fprintf(stderr, "korv_systemd_standin: objects or name: %s\n", std::strerror(rc < 0 ? -rc : EINVAL));
    return 1;
  }
  // StartSystemdBus waits for this line, so it must not be printed before the name is owned.
  std::printf("READY\n");
  std::fflush(stdout);

  while (!g_stop) {
    // Each call handles a single step. Draining matters because messages already read into the
    // queue would not wake the poll below.
    while (sd_bus_process(bus, nullptr) > 0) {
    }
    ReapChildren();
    // A child's exit does not wake this poll; its 100 ms timeout is what bounds how late
    // ReapChildren notices one.
    pollfd p[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0}, {g_notify, POLLIN, 0}};
    ::poll(p, 2, 100);
    if (p[1].revents & POLLIN) ReadNotify();
  }
  // Units still running are asked to end, but not waited for.
  for (auto& [n, u] : g_units)
    if (u->pid > 0) ::kill(u->pid, SIGTERM);
  for (auto* s : slots)
    if (s) sd_bus_slot_unref(s);
  sd_bus_flush_close_unref(bus);
  ::unlink(g_notifyPath.c_str());
  return 0;
}
