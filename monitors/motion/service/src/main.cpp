// motionsvc: the motion detector service "korvanemd".
//
//   motionsvc /install | /uninstall | /update
//     writes, removes or rewrites the systemd unit "korvanemd.service" in the
//     unit folder (KORVANE_UNIT_DIR, else /etc/systemd/system) and reloads
//     systemd when it runs. Exit code 0, or 1 with "Error: ... - <code>".
//   motionsvc [<port>]
//     runs the service: registers as "korvanemd" (motionsvcctl), makes the
//     events "Korvane_MDetectMonitor_End_Event" and
//     "Korvane_MDetectMonitor_Start_Event", starts motionmon of its own
//     folder with the port, reports running once motionmon set the start
//     event, and on a stop request (motionsvcctl, SIGTERM, SIGINT) sets the
//     end event and waits for motionmon, killing it after the bound. The
//     service ends too when motionmon ends by itself. Exit code 0 after it
//     ran; 255 (-1) when another one runs on the system root (refused at
//     once, the line naming it) or it could not register.
//
// Bounds (seconds, settable for tests): MOTIONSVC_START_TRIES (300) and
// MOTIONSVC_STOP_TRIES (301), one second each.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "korv/front.h"
#include "eventlib.h"
#include "korv/process.h"
#include "korv/sync.h"
#include "korv/sysroot.h"
#include "motionsvcctl.h"

namespace fs = std::filesystem;

namespace {

constexpr char kStartEvent[] = "Korvane_MDetectMonitor_Start_Event";
constexpr char kEndEvent[] = "Korvane_MDetectMonitor_End_Event";
constexpr char kUnitName[] = "korvanemd.service";

int Tries(const char* env, int def) {
  const char* v = std::getenv(env);
  if (!v || !*v) return def;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  return (end && *end == '\0' && n > 0 && n < 100000) ? static_cast<int>(n) : def;
}

void Event(int type, uint32_t id, const std::string& text = {}) {
  const char* strings[1] = {text.c_str()};
  EventLog_Report(type, id, text.empty() ? 0 : 1, strings);
}

fs::path UnitDir() {
  const char* d = std::getenv("KORVANE_UNIT_DIR");
  return d && *d ? fs::path(d) : fs::path("/etc/systemd/system");
}

std::string OwnPath(int* error) {
  std::error_code ec;
  const fs::path p = fs::read_symlink("/proc/self/exe", ec);
  *error = ec.value();
  return ec ? std::string() : p.string();
}

std::string UnitText(const std::string& program) {
  return "[Unit]\n"
         "Description=Korvane Sentrova\n"
         "After=network.target\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" + program + "\n"
         "Environment=KORVANE_SYSROOT=" + korv::SysRoot().string() + "\n"
         "User=korvane\n"
         "Group=korvane\n"
         "SupplementaryGroups=dialout video\n"
         "KillMode=mixed\n"
         "TimeoutStartSec=310\n"
         "TimeoutStopSec=320\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

// Synced and renamed into place: systemd never reads half a unit.
int WriteUnit(const fs::path& file, const std::string& text) {
  const fs::path tmp = file.string() + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return errno;
  int err = 0;
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(fd) != 0) err = errno ? errno : EIO;
  ::close(fd);
  if (!err && ::rename(tmp.c_str(), file.c_str()) != 0) err = errno;
  if (err) ::unlink(tmp.c_str());
  return err;
}

void ReloadSystemd() {
  if (::access("/run/systemd/system", F_OK) != 0) return;  // systemd does not run here
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::Null();
  o.stderrSpec = korv::StdioSpec::Null();
  auto p = korv::Process::Spawn({"systemctl", "daemon-reload"}, o);
  if (p) p->Wait(30000);
}

bool OpenManager() {
  struct stat st {};
  if (::stat(UnitDir().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || ::access(UnitDir().c_str(), W_OK) != 0) {
    std::printf("Error: OpenSCManager - %d\n", errno ? errno : ENOTDIR);
    korv::front::Told();
    return false;
  }
  return true;
}

int InstallService() {
  if (!OpenManager()) return 1;
  int err = 0;
  const std::string self = OwnPath(&err);
  if (self.empty()) {
    std::printf("Error: GetModuleFileName - %d\n", err);
    korv::front::Told();
    return 1;
  }
  const fs::path unit = UnitDir() / kUnitName;
  if (::access(unit.c_str(), F_OK) == 0) {
    std::printf("Error: CreateService - %d\n", EEXIST);
    korv::front::Told();
    return 1;
  }
  if ((err = WriteUnit(unit, UnitText(self))) != 0) {
    std::printf("Error: CreateService - %d\n", err);
    korv::front::Told();
    return 1;
  }
  ReloadSystemd();
  return 0;
}

int UninstallService() {
  if (!OpenManager()) return 1;
  const fs::path unit = UnitDir() / kUnitName;
  if (::access(unit.c_str(), F_OK) != 0) {
    std::printf("Error: OpenService - %d\n", errno);
    korv::front::Told();
    return 1;
  }
  if (::unlink(unit.c_str()) != 0) {
    std::printf("Error: DeleteService - %d\n", errno);
    korv::front::Told();
    return 1;
  }
  ReloadSystemd();
  return 0;
}

int UpdateService() {
  int err = 0;
  const std::string self = OwnPath(&err);
  if (self.empty()) {
    std::printf("Error: GetModuleFileName - %d\n", err);
    korv::front::Told();
    return 1;
  }
  if (!OpenManager()) return 1;
  const fs::path unit = UnitDir() / kUnitName;
  if (::access(unit.c_str(), F_OK) != 0) return InstallService();
  if ((err = WriteUnit(unit, UnitText(self))) != 0) {
    std::printf("Error: ChangeServiceConfig - %d\n", err);
    korv::front::Told();
    return 1;
  }
  ReloadSystemd();
  return 0;
}

int g_sigPipe[2] = {-1, -1};
void OnSignal(int sig) {
  const unsigned char b = static_cast<unsigned char>(sig);
  const int saved = errno;
  (void)!::write(g_sigPipe[1], &b, 1);
  errno = saved;
}

int RunService(int argc, char** argv) {
  if (::pipe2(g_sigPipe, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  korv::FdWaitable sig(g_sigPipe[0]);

  int err = 0;
  const std::string self = OwnPath(&err);
  if (self.empty()) {
    std::printf("Error: GetModuleFileName - %d", err);
    korv::front::Told();
    return -1;
  }
  const fs::path folder = fs::path(self).parent_path();

  uint32_t regErr = 0;
  KorvSvcHandle svc = KorvSvcRegisterNamed(KORV_MD_SERVICE_NAME, &regErr);
  if (!svc) {
    std::fprintf(stderr, "motionsvc: cannot run as the service (%u)\n", regErr);
    return -1;
  }
  char stopName[128];
  KorvSvcStopEventName(KORV_MD_SERVICE_NAME, stopName, sizeof stopName);
  auto stopRequest = korv::NamedEvent::Create(stopName, true, false);
  auto endEvent = korv::NamedEvent::Create(kEndEvent, true, false);
  auto startEvent = korv::NamedEvent::Create(kStartEvent, true, false);
  if (!KorvSvcSetStatus(svc, KORV_SERVICE_START_PENDING, 3000) || !stopRequest || !endEvent || !startEvent) {
    Event(EVENTLOG_TYPE_ERROR, 0xC0000012);
    KorvSvcUnregister(svc, KORV_SVC_ERROR_ACCESS_DENIED);
    return 0;
  }
  endEvent->Reset();
  startEvent->Reset();

  std::vector<std::string> args{(folder / "motionmon").string()};
  if (argc > 1) args.emplace_back(argv[1]);
  korv::SpawnOptions o;
  o.group = korv::SpawnOptions::Group::NewGroup;
  o.stdinSpec = korv::StdioSpec::Null();
  korv::SpawnError spawnErr;
  auto monitor = korv::Process::Spawn(args, o, &spawnErr);
  if (!monitor) {
    Event(EVENTLOG_TYPE_ERROR, 0xC0000007, std::to_string(spawnErr.code));
    Event(EVENTLOG_TYPE_ERROR, 0xC0000012);
    KorvSvcUnregister(svc, KORV_SVC_ERROR_PROCESS_ABORTED);
    return 0;
  }

  // Until motionmon has set the start event: a fresh report each second.
  const int startTries = Tries("MOTIONSVC_START_TRIES", 300);
  bool started = false;
  bool stopEarly = false;
  for (int i = 0; i < startTries && !started; ++i) {
    korv::Waitable* objs[3] = {startEvent.get(), monitor.get(), &sig};
    size_t idx = 0;
    const auto r = korv::WaitAny(objs, 1000, &idx);
    if (r == korv::WaitResult::Signaled && idx == 0) {
      started = true;
    } else if (r == korv::WaitResult::Timeout) {
      KorvSvcSetStatus(svc, KORV_SERVICE_START_PENDING, 3000);
    } else if (r == korv::WaitResult::Signaled && idx == 2) {
      stopEarly = true;
      break;
    } else {
      break;  // motionmon ended, or the wait failed
    }
  }
  if (!started) {
    if (monitor->IsRunning()) {
      endEvent->Set();
      monitor->Terminate(stopEarly ? 10000 : 0, stopEarly ? SIGTERM : SIGKILL);
    }
    if (!stopEarly) Event(EVENTLOG_TYPE_ERROR, 0xC0000012);
    KorvSvcUnregister(svc, stopEarly ? 0 : KORV_SVC_ERROR_PROCESS_ABORTED);
    return 0;
  }
  KorvSvcSetStatus(svc, KORV_SERVICE_RUNNING, 0);
  Event(EVENTLOG_TYPE_INFORMATION, 0x4000000E);

  korv::Waitable* objs[3] = {stopRequest.get(), &sig, monitor.get()};
  size_t idx = 0;
  const auto r = korv::WaitAny(objs, korv::kInfinite, &idx);
  endEvent->Set();
  bool ok = false;
  if (r == korv::WaitResult::Signaled && idx < 2) {
    const int stopTries = Tries("MOTIONSVC_STOP_TRIES", 301);
    bool ended = false;
    for (int i = 0; i < stopTries && !ended; ++i) {
      KorvSvcSetStatus(svc, KORV_SERVICE_STOP_PENDING, 3000);
      ended = monitor->Wait(1000).has_value();
    }
    if (!ended) {
      monitor->Terminate(0, SIGKILL);
      Event(3, 0xC0000011);
    }
    ok = ended;
  }
  Event(ok ? EVENTLOG_TYPE_INFORMATION : EVENTLOG_TYPE_ERROR, ok ? 0x4000000F : 0xC0000010);
  KorvSvcUnregister(svc, 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  static constexpr char kFrontUsage[] =
      "usage: motionsvc /install | /uninstall | /update\n"
      "       motionsvc [<port>]\n"
      "Writes, removes or rewrites the systemd unit korvanemd.service, or runs the\n"
      "motion detector service.\n";
  const std::string a = argc > 1 && argv[1] ? argv[1] : "";
  // The unit's set-up runs beside the service; the service itself once.
  const bool unitSetUp = a == "/install" || a == "/uninstall" || a == "/update";
  if (auto end = korv::front::Begin(argc, argv, {.name = "motionsvc", .usage = kFrontUsage, .noInstallation = 1, .strayArgument = -1,
                                                 .alreadyRunning = unitSetUp ? -1 : 255})) return *end;
  if (argc > 1) {
    if (a == "/install") return InstallService();
    if (a == "/uninstall") return UninstallService();
    if (a == "/update") return UpdateService();
  }
  return RunService(argc, argv);
}
