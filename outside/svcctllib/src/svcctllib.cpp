#include "korv/filemode.h"
#include "korv/objectfile.h"
#include "korv/portholder.h"
#include "korv/sdnotify.h"
#include "svcctllib.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "korv/process.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korv/sysroot.h"
#include "svcctl_internal.h"

namespace fs = std::filesystem;

static_assert(sizeof(KorvServiceStatus) == 28, "the platform's service status record");

namespace {

constexpr const char* kProgram = "korvanesvc";

// Which service: the base of its files under run/ and its stop event.
struct Names {
  std::string base;
  std::string stopEvent;
};
Names NamesOf(const std::string& service) {
  if (service == kProgram) return {kProgram, KORV_SERVICE_STOP_EVENT};
  return {service, service + "_ServiceStopEvent"};
}
std::atomic<uint32_t> g_controlTimeoutMs{30000};

struct Snapshot {
  uint32_t state = KORV_SERVICE_STOPPED;
  uint32_t waitHint = 0;
  uint32_t exitCode = 0;
  uint32_t checkPoint = 0;
  pid_t pid = 0;  // the lock holder (0 when stopped)
};

struct StatusLine {
  uint32_t state = 0, waitHint = 0, exitCode = 0, checkPoint = 0;
  long pid = 0;
  bool valid = false;
};

// Any failure to reach the service's files: EACCES and EPERM are "access
// denied", the rest is reported as its errno value.
uint32_t ErrnoToError(int e) {
  return (e == EACCES || e == EPERM) ? static_cast<uint32_t>(KORV_SVC_ERROR_ACCESS_DENIED) : static_cast<uint32_t>(e);
}

bool RunDir(fs::path* dir, uint32_t* error) {
  try {
    fs::path d = korv::SysRoot() / "run";
    korv::EnsureDir(d);
    *dir = d;
    return true;
  } catch (const fs::filesystem_error& e) {
    *error = ErrnoToError(e.code().value());
  } catch (const std::exception&) {
    *error = KORV_SVC_ERROR_ACCESS_DENIED;
  }
  return false;
}

fs::path LockPath(const fs::path& dir, const Names& n) { return dir / (n.base + ".lock"); }
fs::path StatusPath(const fs::path& dir, const Names& n) { return dir / (n.base + ".status"); }

// Read without a stream: a short program's first stream sets up the locale,
// which costs more than the rest of the query.
StatusLine ReadStatusLine(const fs::path& dir, const Names& names) {
  StatusLine s;
  const int fd = ::open(StatusPath(dir, names).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return s;
  char line[128];
  ssize_t n;
  do n = ::read(fd, line, sizeof line - 1);
  while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return s;
  line[n] = '\0';
  if (std::sscanf(line, "%u %u %ld %u %u", &s.state, &s.waitHint, &s.pid, &s.exitCode, &s.checkPoint) == 5)
    s.valid = true;
  return s;
}

// What the last registration could not make, for its caller's line.
thread_local std::string t_registerFailure;
void NoteFailure(const std::string& what, int err) {
  t_registerFailure = what + ": " + std::strerror(err ? err : EIO);
}

bool WriteStatusLine(const fs::path& dir, const Names& names, uint32_t state, uint32_t waitHint, uint32_t exitCode,
                     uint32_t checkPoint) {
  fs::path tmp = dir / (names.base + ".status." + std::to_string(::getpid()));
  char line[128];
  int n = std::snprintf(line, sizeof line, "%u %u %ld %u %u\n", state, waitHint,
                        static_cast<long>(::getpid()), exitCode, checkPoint);
  int fd = korv::files::OpenOrCreate(tmp.c_str(), korv::files::Kind::File, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) {
    NoteFailure(tmp.string(), errno);
    return false;
  }
  errno = 0;
  bool ok = ::write(fd, line, static_cast<size_t>(n)) == n && ::fsync(fd) == 0;
  if (!ok) NoteFailure(tmp.string(), errno ? errno : ENOSPC);
  ::close(fd);
  if (ok) {
    ok = ::rename(tmp.c_str(), StatusPath(dir, names).c_str()) == 0;
    if (!ok) NoteFailure(StatusPath(dir, names).string(), errno);
  }
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

// This process's own registration (the lock test cannot see our own lock).
struct Registration {
  Names names;
  int lockFd = -1;
  fs::path dir;
  std::unique_ptr<korv::NamedEvent> stopEvent;
  uint32_t state = KORV_SERVICE_START_PENDING;
  uint32_t waitHint = 0;
  uint32_t checkPoint = 0;
};
std::mutex g_regMu;
Registration* g_reg = nullptr;

// The service's state as seen from outside.
bool Query(const Names& names, Snapshot* snap, uint32_t* error) {
  {
    std::lock_guard<std::mutex> lk(g_regMu);
    if (g_reg != nullptr && g_reg->names.base == names.base) {
      snap->state = g_reg->state;
      snap->waitHint = g_reg->waitHint;
      snap->checkPoint = g_reg->checkPoint;
      snap->exitCode = 0;
      snap->pid = ::getpid();
      return true;
    }
  }
  fs::path dir;
  if (!RunDir(&dir, error)) return false;
  *snap = Snapshot{};
  int fd = ::open(LockPath(dir, names).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      StatusLine s = ReadStatusLine(dir, names);
      if (s.valid) snap->exitCode = s.exitCode;
      return true;  // never started here
    }
    *error = ErrnoToError(errno);
    return false;
  }
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  int rc = ::fcntl(fd, F_GETLK, &fl);
  int e = errno;
  ::close(fd);
  if (rc != 0) {
    *error = ErrnoToError(e);
    return false;
  }
  StatusLine s = ReadStatusLine(dir, names);
  if (fl.l_type == F_UNLCK) {
    if (s.valid) snap->exitCode = s.exitCode;
    return true;  // stopped
  }
  snap->pid = fl.l_pid;
  if (s.valid && s.pid == fl.l_pid && s.state >= KORV_SERVICE_START_PENDING &&
      s.state <= KORV_SERVICE_RUNNING) {
    snap->state = s.state;
    snap->waitHint = s.waitHint;
    snap->checkPoint = s.checkPoint;
  } else {
    snap->state = KORV_SERVICE_START_PENDING;  // holds the lock, has not reported yet
  }
  return true;
}

void Fill(KorvServiceStatus* status, const Snapshot& snap) {
  if (status == nullptr) return;
  status->dwServiceType = KORV_SERVICE_WIN32_OWN_PROCESS;
  status->dwCurrentState = snap.state;
  status->dwControlsAccepted = snap.state == KORV_SERVICE_RUNNING ? KORV_SERVICE_ACCEPT_STOP : 0;
  status->dwWin32ExitCode = snap.exitCode;
  status->dwServiceSpecificExitCode = 0;
  status->dwCheckPoint = snap.checkPoint;
  status->dwWaitHint = snap.waitHint;
}

std::string FindServiceProgram(const std::string& name) {
  try {
    std::string install = korv::reg::InstallPath();
    if (!install.empty()) {
      fs::path p = fs::path(install) / "program" / name;
      if (::access(p.c_str(), X_OK) == 0) return p.string();
    }
  } catch (const std::exception&) {
  }
  return korv::FindProgram(name);
}

// Started services, kept so that their ends are reaped; never destroyed,
// so a service outlives the program that started it.
std::mutex g_childMu;
std::vector<std::unique_ptr<korv::Process>>* g_children = new std::vector<std::unique_ptr<korv::Process>>;

void ReapChildren() {
  std::lock_guard<std::mutex> lk(g_childMu);
  auto& v = *g_children;
  for (auto it = v.begin(); it != v.end();) {
    if (!(*it)->IsRunning()) {
      (*it)->Detach();
      it = v.erase(it);
    } else {
      ++it;
    }
  }
}

bool IsGroupId(const char* text) {
  for (int i = 0; i < 3; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return text[3] == '\0';
}

void SetError(uint32_t* error, uint32_t value) {
  if (error != nullptr) *error = value;
}

// The system's unit of the product service. It serves the package's system
// root (its Environment=), or the root of a test's own manager bus.
constexpr const char* kUnit = "korvane";
constexpr const char* kPackageRoot = "/var/lib/korvane";
constexpr const char* kGroupFile = "korvanesvc.group";

// Why the last start or stop was refused, for the caller's terminal and window.
thread_local std::string t_refusal;

std::string AccountName(uid_t uid) {
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* res = nullptr;
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &res) == 0 && res != nullptr) return res->pw_name;
  return "uid " + std::to_string(uid);
}

// The service manager asked over D-Bus by busctl (the bus of
// KORVANE_SYSTEMD_BUS, where tests run a stand-in of the manager, else the
// system bus): busctl is a program, so every caller, the command programs
// linked whole among them, reaches the manager the same way. Its exit
// code, and its output and errors together in out.
int Busctl(const std::vector<std::string>& args, std::string* out) {
  out->clear();
  std::vector<std::string> argv{"busctl"};
  const char* bus = std::getenv("KORVANE_SYSTEMD_BUS");
  argv.push_back(bus != nullptr && *bus != '\0' ? std::string("--address=") + bus : std::string("--system"));
  argv.push_back("--allow-interactive-authorization=no");
  argv.insert(argv.end(), args.begin(), args.end());
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  korv::SpawnOptions o;
  o.stdinSpec = korv::StdioSpec::Null();
  o.stdoutSpec = korv::StdioSpec::FromFd(fds[1]);
  o.stderrSpec = korv::StdioSpec::FromFd(fds[1]);
  auto p = korv::Process::Spawn(argv, o);
  ::close(fds[1]);
  if (!p) {
    ::close(fds[0]);
    *out = "busctl cannot be started";
    return -1;
  }
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  const auto st = p->Wait(30000);
  while (!out->empty() && (out->back() == '\n' || out->back() == '\r')) out->pop_back();
  return st && st->Exited() ? st->code : -1;
}

constexpr const char* kManager = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerIface = "org.freedesktop.systemd1.Manager";

// The unit's object path and a property of it ("loaded", "active", ...),
// the text of busctl's answer ('s "active"') unquoted.
std::string UnitProperty(const std::string& path, const char* name) {
  std::string out;
  if (Busctl({"get-property", kManager, path, "org.freedesktop.systemd1.Unit", name}, &out) != 0) return {};
  const size_t q = out.find('"');
  return q == std::string::npos ? std::string() : out.substr(q + 1, out.rfind('"') - q - 1);
}

std::string UnitPath() {
  std::string out;
  if (Busctl({"call", kManager, kManagerPath, kManagerIface, "LoadUnit", "s", std::string(kUnit) + ".service"}, &out) != 0)
    return {};
  const size_t q = out.find('"');
  return q == std::string::npos ? std::string() : out.substr(q + 1, out.rfind('"') - q - 1);
}

bool UnitRoad() {
  const char* bus = std::getenv("KORVANE_SYSTEMD_BUS");
  std::error_code ec;
  if ((bus == nullptr || *bus == '\0') && fs::weakly_canonical(korv::SysRoot(), ec) != fs::path(kPackageRoot))
    return false;
  const std::string path = UnitPath();
  if (path.empty()) return false;
  const std::string load = UnitProperty(path, "LoadState");
  return !load.empty() && load != "not-found";
}

// A refusal of the manager (polkit said no) or of this library, in words.
uint32_t Refused(const std::string& what, uint32_t* error) {
  t_refusal = what;
  SetError(error, KORV_SVC_ERROR_ACCESS_DENIED);
  return 0;
}

bool ManagerRefused(const std::string& said) {
  return said.find("Access denied") != std::string::npos || said.find("AccessDenied") != std::string::npos ||
         said.find("nteractive authentication") != std::string::npos ||
         said.find("InteractiveAuthorizationRequired") != std::string::npos ||
         said.find("ermission denied") != std::string::npos;
}

std::string ManagerRefusal(const char* verb, const std::string& said) {
  return "アカウント " + AccountName(::geteuid()) + " はサービスを" + verb + "できません: systemctl " +
         (std::string(verb) == "起動" ? "start" : "stop") + " " + kUnit + " はシステムに拒否されました(" + said +
         "; korvane グループのメンバーと root が行えます。パッケージの polkit ルール korvane-units.rules を確かめてください)";
}

// Waits while the unit's ActiveState is one of passing; its state then.
std::string WaitUnit(const std::string& path, std::initializer_list<const char*> passing, uint32_t boundMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  for (;;) {
    const std::string state = UnitProperty(path, "ActiveState");
    bool pass = false;
    for (const char* p : passing) pass |= state == p;
    if (!pass || std::chrono::steady_clock::now() >= deadline) return state;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The group the unit's start takes (the unit has no arguments): left for
// korvanesvc, which reads and removes it when it is started without one.
bool LeaveGroupForUnit(const char* groupId, uint32_t* error) {
  fs::path dir;
  uint32_t err = 0;
  if (!RunDir(&dir, &err)) {
    SetError(error, err);
    return false;
  }
  const fs::path file = dir / kGroupFile;
  if (groupId == nullptr || groupId[0] == '\0') {
    (void)korv::files::Remove(file);
    return true;
  }
  const int e = korv::files::Replace(file, std::string(groupId) + "\n", korv::files::Kind::File);
  if (e != 0) {
    SetError(error, ErrnoToError(e));
    return false;
  }
  return true;
}

// The manager asked to start or stop the unit (method "StartUnit",
// "StopUnit"): false with the error set and the refusal said when it would
// not take the job.
bool AskManager(const char* method, const char* verb, uint32_t failed, uint32_t* error) {
  std::string said;
  if (Busctl({"call", kManager, kManagerPath, kManagerIface, method, "ss", std::string(kUnit) + ".service", "replace"},
             &said) == 0)
    return true;
  if (ManagerRefused(said)) {
    Refused(ManagerRefusal(verb, said), error);
    return false;
  }
  t_refusal = std::string("systemctl ") + (std::string(method) == "StartUnit" ? "start " : "stop ") + kUnit + ": " + said;
  SetError(error, failed);
  return false;
}

int StartThroughUnit(const char* groupId, uint32_t* error) {
  if (!LeaveGroupForUnit(groupId, error)) return 0;
  const std::string path = UnitPath();
  if (!AskManager("StartUnit", "起動", KORV_SVC_ERROR_PROCESS_ABORTED, error)) return 0;
  // Type=notify: activating until the service says it runs.
  const std::string state = WaitUnit(path, {"activating", "inactive", ""}, std::max<uint32_t>(g_controlTimeoutMs.load(), 120000));
  if (state == "active") {
    SetError(error, 0);
    return 1;
  }
  t_refusal = "systemctl start " + std::string(kUnit) + ": " + (state.empty() ? std::string("?") : state) +
              " (systemctl status " + kUnit + " が理由を示します)";
  SetError(error, state == "activating" ? static_cast<uint32_t>(KORV_SVC_ERROR_REQUEST_TIMEOUT)
                                        : static_cast<uint32_t>(KORV_SVC_ERROR_PROCESS_ABORTED));
  return 0;
}

int StopThroughUnit(KorvServiceStatus* status, uint32_t* error) {
  const std::string path = UnitPath();
  if (!AskManager("StopUnit", "停止", KORV_SVC_ERROR_REQUEST_TIMEOUT, error)) return 0;
  const std::string state = WaitUnit(path, {"active", "deactivating"}, g_controlTimeoutMs.load());
  if (state == "inactive" || state == "failed") {
    if (status != nullptr) {
      Snapshot stopped;
      Fill(status, stopped);
    }
    SetError(error, 0);
    return 1;
  }
  t_refusal = "systemctl stop " + std::string(kUnit) + ": " + state;
  SetError(error, KORV_SVC_ERROR_REQUEST_TIMEOUT);
  return 0;
}

}  // namespace

extern "C" {

void KorvSrvcSetControlTimeout(uint32_t milliseconds) { g_controlTimeoutMs = milliseconds; }

int KorvGetSrvcStatus(KorvServiceStatus* status, uint32_t* error) {
  return KorvGetSrvcStatusNamed(kProgram, status, error);
}

int KorvGetSrvcStatusNamed(const char* service, KorvServiceStatus* status, uint32_t* error) {
  ReapChildren();
  Snapshot snap;
  uint32_t err = 0;
  if (!Query(NamesOf(service), &snap, &err)) {
    SetError(error, err);
    return 0;
  }
  Fill(status, snap);
  SetError(error, 0);
  return 1;
}

int KorvSrvcStart(const char* groupId, uint32_t* error, uint32_t argc, const char* const* argv) {
  return korv::svcctl::StartServiceProgram(kProgram, groupId, error, argc, argv);
}

const char* KorvSrvcRefusal(void) { return t_refusal.c_str(); }

int KorvSrvcStartNamed(const char* service, const char* program, uint32_t* error, uint32_t argc,
                       const char* const* argv) {
  return korv::svcctl::StartServiceProgram(program, nullptr, error, argc, argv, service);
}

}  // extern "C"

namespace korv::svcctl {

int StartServiceProgram(const std::string& name, const char* groupId, uint32_t* error, uint32_t argc,
                        const char* const* argv, const std::string& service) {
  const Names names = NamesOf(service);
  ReapChildren();
  t_refusal.clear();
  if (groupId != nullptr && groupId[0] != '\0' && !IsGroupId(groupId)) {
    SetError(error, KORV_SVC_ERROR_INVALID_NAME);
    return 0;
  }
  Snapshot snap;
  uint32_t err = 0;
  if (!Query(names, &snap, &err)) {
    SetError(error, err);
    return 0;
  }
  if (snap.state != KORV_SERVICE_STOPPED) {
    SetError(error, KORV_SVC_ERROR_ALREADY_RUNNING);
    return 0;
  }
  // The product service is started by the system's service manager where
  // its unit is installed: the unit runs it as its account, whoever asks.
  const bool product = service == kProgram && name == kProgram;
  if (product && UnitRoad()) return StartThroughUnit(groupId, error);
  // Without the unit only root and the service account start it (as
  // themselves); another account's service could not write the service's
  // files, and would end at once.
  const long svcUid = korv::KorvaneUid();
  if (product && ::geteuid() != 0 && (svcUid < 0 || ::geteuid() != static_cast<uid_t>(svcUid)))
    return Refused("アカウント " + AccountName(::geteuid()) +
                       " はサービスを起動できません: サービスのユニット(" + std::string(kUnit) +
                       ".service)がなく、ユニットなしで起動できるのは root と korvane だけです",
                   error);
  std::string program = FindServiceProgram(name);
  if (program.empty()) {
    SetError(error, KORV_SVC_ERROR_DOES_NOT_EXIST);
    return 0;
  }
  std::vector<std::string> args{program};
  if (groupId != nullptr && groupId[0] != '\0') args.emplace_back(groupId);
  for (uint32_t i = 0; argv != nullptr && i < argc; ++i)
    if (argv[i] != nullptr) args.emplace_back(argv[i]);

  korv::SpawnOptions opt;
  opt.group = korv::SpawnOptions::Group::NewSession;
  opt.stdinSpec = korv::StdioSpec::Null();
  opt.stdoutSpec = korv::StdioSpec::Null();
  opt.stderrSpec = korv::StdioSpec::Null();
  korv::SpawnError spawnError;
  std::unique_ptr<korv::Process> child = korv::Process::Spawn(args, opt, &spawnError);
  if (!child) {
    if (spawnError.code == ENOENT)
      SetError(error, KORV_SVC_ERROR_DOES_NOT_EXIST);
    else if (spawnError.code == EACCES || spawnError.code == EPERM)
      SetError(error, KORV_SVC_ERROR_ACCESS_DENIED);
    else
      SetError(error, KORV_SVC_ERROR_PROCESS_ABORTED);
    return 0;
  }

  // Wait until the new service runs (or ends, or the bound passes): the
  // control time-out to register, then the wait hint its start pending
  // gives (the product service waits for its daemons) beside it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_controlTimeoutMs.load());
  uint32_t hinted = 0;
  fs::path dir;
  RunDir(&dir, &err);
  for (;;) {
    Snapshot now;
    uint32_t qerr = 0;
    if (Query(names, &now, &qerr) && now.state != KORV_SERVICE_STOPPED) {
      // Success once it runs (the product service), or once it registered
      // (another service of the product, whose caller waits on its own).
      if (now.pid == child->Pid() && now.state == KORV_SERVICE_START_PENDING && now.waitHint > hinted) {
        hinted = now.waitHint;
        deadline = std::max(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(hinted) +
                                          std::chrono::milliseconds(g_controlTimeoutMs.load()));
      }
      if (now.pid == child->Pid() && (!product || now.state == KORV_SERVICE_RUNNING)) {
        std::lock_guard<std::mutex> lk(g_childMu);
        g_children->push_back(std::move(child));
        SetError(error, 0);
        return 1;
      }
      if (now.pid != child->Pid() && !child->IsRunning()) {
        SetError(error, KORV_SVC_ERROR_ALREADY_RUNNING);  // another start won the race
        return 0;
      }
    }
    if (!child->IsRunning()) {
      StatusLine s = ReadStatusLine(dir, names);
      if (s.valid && s.pid == child->Pid() && s.exitCode == 0) {
        // It registered and has already ended by itself without an error:
        // it did start (its status, stopped, tells the rest), as when a
        // poll saw it pending before it ended.
        SetError(error, 0);
        return 1;
      }
      // Ended on an error of its own (its exit code, as its status gives
      // it), or before it registered.
      SetError(error, s.valid && s.pid == child->Pid() && s.exitCode != 0 ? s.exitCode
                                                                        : static_cast<uint32_t>(KORV_SVC_ERROR_PROCESS_ABORTED));
      return 0;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      child->Terminate(2000, SIGTERM);
      SetError(error, KORV_SVC_ERROR_REQUEST_TIMEOUT);
      return 0;
    }
    child->Wait(10);
  }
}

}  // namespace korv::svcctl

extern "C" {

int KorvSrvcStop(KorvServiceStatus* status, uint32_t* error) {
  return KorvSrvcStopNamed(kProgram, status, error);
}

int KorvSrvcStopNamed(const char* service, KorvServiceStatus* status, uint32_t* error) {
  const Names names = NamesOf(service);
  ReapChildren();
  t_refusal.clear();
  Snapshot snap;
  uint32_t err = 0;
  if (!Query(names, &snap, &err)) {
    SetError(error, err);
    return 0;
  }
  Fill(status, snap);
  if (snap.state == KORV_SERVICE_STOPPED) {
    SetError(error, KORV_SVC_ERROR_NOT_ACTIVE);
    return 0;
  }
  if (snap.state != KORV_SERVICE_RUNNING) {
    SetError(error, KORV_SVC_ERROR_CANNOT_ACCEPT_CTRL);
    return 0;
  }
  // A service its unit started is stopped by the manager, which would
  // otherwise restart it (Restart=on-failure) or keep it as failed.
  if (std::string(service) == kProgram && UnitRoad()) return StopThroughUnit(status, error);
  try {
    auto ev = korv::NamedEvent::Create(names.stopEvent, true, false);
    if (!ev || !ev->Set()) {
      SetError(error, KORV_SVC_ERROR_ACCESS_DENIED);
      return 0;
    }
  } catch (const fs::filesystem_error& e) {
    SetError(error, ErrnoToError(e.code().value()));
    return 0;
  } catch (const std::exception&) {
    SetError(error, KORV_SVC_ERROR_ACCESS_DENIED);
    return 0;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_controlTimeoutMs.load());
  for (;;) {
    Snapshot now;
    if (Query(names, &now, &err) &&
        (now.state == KORV_SERVICE_STOP_PENDING || now.state == KORV_SERVICE_STOPPED)) {
      Fill(status, now);
      SetError(error, 0);
      return 1;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      SetError(error, KORV_SVC_ERROR_REQUEST_TIMEOUT);
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// ---- the service's side

struct KorvSvcRegistration {
  Registration reg;
};

KorvSvcHandle KorvSvcRegister(uint32_t* error) { return KorvSvcRegisterNamed(kProgram, error); }

const char* KorvSvcRegisterFailure(void) { return t_registerFailure.c_str(); }

int KorvChildSayReady(const char* name) {
  if (!name || !*name) {
    errno = EINVAL;
    return 0;
  }
  std::unique_ptr<korv::NamedEvent> ev;
  try {
    ev = korv::NamedEvent::Create(std::string(KORV_CHILD_READY_EVENT_PREFIX) + name, true, false);
  } catch (const std::exception&) {
  }
  if (!ev) return 0;
  ev->Set();
  return 1;
}

void KorvSvcStopEventName(const char* service, char* out, uint32_t size) {
  if (out == nullptr || size == 0) return;
  const std::string n = NamesOf(service).stopEvent;
  std::snprintf(out, size, "%s", n.c_str());
}

KorvSvcHandle KorvSvcRegisterNamed(const char* service, uint32_t* error) {
  const Names names = NamesOf(service);
  fs::path dir;
  uint32_t err = 0;
  if (!RunDir(&dir, &err)) {
    SetError(error, err);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lk(g_regMu);
    if (g_reg != nullptr) {
      SetError(error, KORV_SVC_ERROR_ALREADY_RUNNING);
      return nullptr;
    }
  }
  t_registerFailure.clear();
  int fd = korv::files::OpenOrCreate(LockPath(dir, names).c_str(), korv::files::Kind::File, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    NoteFailure(LockPath(dir, names).string(), errno);
    SetError(error, ErrnoToError(errno));
    return nullptr;
  }
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (::fcntl(fd, F_SETLK, &fl) != 0) {
    int e = errno;
    ::close(fd);
    SetError(error, (e == EAGAIN || e == EACCES) ? static_cast<uint32_t>(KORV_SVC_ERROR_ALREADY_RUNNING) : ErrnoToError(e));
    return nullptr;
  }
  auto handle = std::make_unique<KorvSvcRegistration>();
  handle->reg.names = names;
  handle->reg.lockFd = fd;
  handle->reg.dir = dir;
  try {
    handle->reg.stopEvent = korv::NamedEvent::Create(names.stopEvent, true, false);
    if (handle->reg.stopEvent) handle->reg.stopEvent->Reset();
  } catch (const std::exception& e) {
    t_registerFailure = korv::NamedEventFile(names.stopEvent) + " (the stop event): " + e.what();
  }
  if (!handle->reg.stopEvent && t_registerFailure.empty())
    NoteFailure(korv::NamedEventFile(names.stopEvent) + " (the stop event)", errno);
  if (!handle->reg.stopEvent || !WriteStatusLine(dir, names, KORV_SERVICE_START_PENDING, 0, 0, 0)) {
    ::close(fd);
    SetError(error, KORV_SVC_ERROR_ACCESS_DENIED);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lk(g_regMu);
    g_reg = &handle->reg;
  }
  SetError(error, 0);
  return handle.release();
}

int KorvSvcSetStatus(KorvSvcHandle handle, uint32_t state, uint32_t waitHint) {
  if (handle == nullptr || state < KORV_SERVICE_START_PENDING || state > KORV_SERVICE_RUNNING) return 0;
  std::lock_guard<std::mutex> lk(g_regMu);
  Registration& r = handle->reg;
  const bool changed = state != r.state;
  r.checkPoint = changed ? 0 : r.checkPoint + 1;
  r.state = state;
  r.waitHint = waitHint;
  const bool written = WriteStatusLine(r.dir, r.names, state, waitHint, 0, r.checkPoint);
  // A unit that waits for its service's readiness (Type=notify) learns it
  // here, where every service reports its state.
  if (changed && state == KORV_SERVICE_RUNNING) korv::sdnotify::Notify("READY=1");
  if (changed && state == KORV_SERVICE_STOP_PENDING) korv::sdnotify::Notify("STOPPING=1");
  return written ? 1 : 0;
}

void KorvSvcUnregister(KorvSvcHandle handle, uint32_t exitCode) {
  if (handle == nullptr) return;
  {
    std::lock_guard<std::mutex> lk(g_regMu);
    Registration& r = handle->reg;
    WriteStatusLine(r.dir, r.names, KORV_SERVICE_STOPPED, 0, exitCode, 0);
    if (g_reg == &r) g_reg = nullptr;
    ::close(r.lockFd);  // releases the lock
  }
  delete handle;
}

}  // extern "C"

std::string KorvPortHeldText(int port, bool udp) {
  const std::string holder = korv::PortHolders(port, udp ? korv::PortKind::Udp : korv::PortKind::Tcp);
  return "ポート[" + std::to_string(port) + "]はほかのプログラム(" + (holder.empty() ? std::string("見つけられません") : holder) +
         ")が使用中です。";
}
