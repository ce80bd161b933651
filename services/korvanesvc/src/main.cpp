// korvanesvc: the service wrapper of the product. Creates the stop and start
// events, starts the notification service alertcore, waits (bounded) until
// it has started, runs in the foreground and stops it through the stop
// event on SIGINT, SIGTERM or SIGHUP (or when svcctllib asks), killing it
// only when it does not end within the bound.
//
//   korvanesvc [group ID] [alertcore options...]
//
// Every argument is handed to alertcore as it is. Exit code 0 after a
// requested stop, 1 when alertcore could not be started, ended on its own
// or ended with a non-zero code (a fatal error).
//
// Before alertcore reads any setting, a restore that was broken off is put
// back (as the next restore would) and Message.log says so; while a
// restore runs, or when one cannot be put back, the service does not start.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "korv/diskspace.h"
#include "korv/filemode.h"
#include "korv/front.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/resident.h"
#include "korv/restorepending.h"
#include "eventlib.h"
#include "korv/startcheck.h"
#include "korv/sync.h"
#include "korv/sysroot.h"
#include "logcore.h"
#include "svcctllib.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kStartEvent = "KorvaneServiceStartEvent";
// The journal entry of a start that cannot go on.
constexpr uint32_t kStartRefusedEvent = 0xC0000310;
// How long alertcore may take to open its pipes, and to end after the stop
// event (its own bound for its children is 240 s, for its request thread 60 s).
constexpr uint32_t kDefaultStartBoundMs = 120000;
constexpr uint32_t kDefaultStopBoundMs = 310000;

// The scheduling priority (nice value) of the service tree.
constexpr int kServiceNice = -10;
// The scheduler slice the service tree asks for (the least a kernel takes):
// with every CPU busy, a woken thread of the service (a request read, a
// block for a line) runs at once instead of after a neighbour's whole
// slice; the nice value alone does not buy that.
constexpr uint64_t kServiceSliceNs = 100000;

int g_sigPipe[2] = {-1, -1};

void OnSignal(int sig) {
  const unsigned char b = static_cast<unsigned char>(sig);
  const int saved = errno;
  (void)!::write(g_sigPipe[1], &b, 1);
  errno = saved;
}

uint32_t BoundFromEnv(const char* name, uint32_t def) {
  const char* v = std::getenv(name);
  if (!v || !*v) return def;
  char* end = nullptr;
  unsigned long ms = std::strtoul(v, &end, 10);
  return (end && *end == '\0' && ms > 0 && ms < 0xFFFFFFFFul) ? static_cast<uint32_t>(ms) : def;
}

// The wrapper's own lines are its front line: nothing is added at its end
// (a failed start of alertcore says why on the same output, just before).
void Say(const char* format, const std::string& text = {}) {
  std::fprintf(stderr, "korvanesvc: ");
  std::fprintf(stderr, format, text.c_str());
  std::fprintf(stderr, "\n");
  korv::front::Told();
}

// Which of the objects woke us.
enum class Woke { Event, Process, Signal, Timeout, Failed };

Woke WaitFor(korv::NamedEvent& event, korv::Process& proc, korv::FdWaitable& sig, uint32_t ms) {
  std::array<korv::Waitable*, 3> objs = {&sig, &proc, &event};
  size_t index = 0;
  switch (korv::WaitAny(objs, ms, &index)) {
    case korv::WaitResult::Signaled:
    case korv::WaitResult::Abandoned:
      return index == 0 ? Woke::Signal : index == 1 ? Woke::Process : Woke::Event;
    case korv::WaitResult::Timeout:
      return Woke::Timeout;
    default:
      return Woke::Failed;
  }
}

enum class Earlier { None, Signal, Running };

// Waits (bounded) until no alertcore holds the service's instance mutex,
// setting the stop event for one that still does.
Earlier EndEarlierService(korv::NamedEvent& stop, korv::FdWaitable& sig, uint32_t boundMs) {
  std::unique_ptr<korv::NamedMutex> instance;
  try {
    instance = korv::NamedMutex::Create(KORV_SERVICE_INSTANCE_MUTEX);
  } catch (const std::exception&) {
  }
  if (!instance) return Earlier::None;
  auto taken = [](korv::WaitResult r) { return r == korv::WaitResult::Signaled || r == korv::WaitResult::Abandoned; };
  if (taken(instance->Lock(0))) {
    instance->Unlock();
    return Earlier::None;
  }
  Say("an earlier alertcore still runs; it is stopped first");
  stop.Set();
  std::array<korv::Waitable*, 2> objs = {&sig, instance.get()};
  size_t index = 0;
  const korv::WaitResult r = korv::WaitAny(objs, boundMs, &index);
  if (taken(r) && index == 1) {
    instance->Unlock();
    return Earlier::None;
  }
  return r == korv::WaitResult::Signaled && index == 0 ? Earlier::Signal : Earlier::Running;
}

// A supervisor starts the wrapper again as soon as it ends: by then nothing
// of the service may run, since the next start's copies need the ports,
// pipe names and files the old ones hold. Children of a killed service end
// on its death, its line daemons after the blocks in hand.
void AwaitServiceProcesses(korv::Process& proc, uint32_t boundMs) {
  if (proc.WaitGroupEnd(0)) return;
  Say("waiting for the processes of the service to end");
  if (!proc.WaitGroupEnd(boundMs)) Say("processes of the service still run; ending without them");
}

// The steps of the put-back into the service's log.
class ServiceLog : public korv::pending::DebugLog {
 public:
  explicit ServiceLog(KorvLogHandle log) : log_(log) {}
  void Debug(const std::string& text, int) override {
    if (log_) LogPrintf(log_, "korvanesvc:%s", text.c_str());
  }

 private:
  KorvLogHandle log_;
};

// False: the service must not start (a restore runs, or the one broken
// off cannot be put back); Message.log and the service's log say why.
bool SettlePendingRestore() {
  const std::string inst = korv::reg::InstallPath();
  if (!korv::pending::HasPendingFolder(inst)) return true;
  KorvLogHandle smain = LogOpen("smain", nullptr);
  KorvLogHandle message = LogOpen("Message", nullptr);
  ServiceLog log(smain);
  std::string line;
  const auto outcome = korv::pending::SettleAtStart(inst, &log, &line);
  if (!line.empty()) {
    if (message) LogPrintf(message, "%s", line.c_str());
    if (smain) LogPrintf(smain, "korvanesvc:%s", line.c_str());
    Say("%s", line);
  }
  LogClose(message);
  LogClose(smain);
  return outcome != korv::pending::StartOutcome::Running && outcome != korv::pending::StartOutcome::Failed;
}

// The mount point, type and source of the file system holding path (the
// longest mount point it lies under).
struct Mount {
  std::string point, type, source;
};
Mount MountOf(const std::string& path) {
  Mount best;
  std::error_code ec;
  const std::string real = fs::weakly_canonical(path, ec).string();
  std::ifstream mounts("/proc/self/mounts");
  std::string source, point, type, rest;
  while (mounts >> source >> point >> type && std::getline(mounts, rest)) {
    const bool under = real == point || point == "/" || real.rfind(point + "/", 0) == 0;
    if (under && point.size() >= best.point.size()) best = Mount{point, type, source};
  }
  return best;
}

// The file system of a folder, as the operator finds it: its mount point,
// type, source and free space.
std::string FileSystemOf(const std::string& folder) {
  korv::disk::Space s;
  int err = 0;
  std::string space = "free space unknown";
  if (korv::disk::Measure(folder, s, err))
    space = std::to_string(s.freeBytes) + " bytes free of " + std::to_string(s.totalBytes) + ", " +
            std::to_string(s.freeInodes) + " inodes free";
  const Mount m = MountOf(folder);
  return "file system " + (m.point.empty() ? std::string("?") : m.point) + " (" + m.type + " " + m.source + "): " + space;
}

// Why nothing can be written where a start writes (the system root's run
// and objects folders, the installation's log folder): the first of them
// that takes no file, with its error and its file system's free space;
// empty when every one takes one.
std::string WriteTrouble() {
  std::vector<std::string> folders = {(korv::SysRoot() / "run").string(), (korv::SysRoot() / "objects").string()};
  if (const std::string inst = korv::reg::InstallPath(); !inst.empty()) folders.push_back(inst + "/log");
  for (const std::string& folder : folders) {
    std::string probe = folder + "/.korvanesvc-write-XXXXXX";
    int err = 0;
    const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) {
      err = errno;
    } else {
      // A block's worth, synced: a full file system may still make an empty file.
      const std::string block(4096, '\0');
      if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()) || ::fsync(fd) != 0)
        err = errno ? errno : ENOSPC;
      ::close(fd);
      ::unlink(probe.c_str());
    }
    if (err == 0 || err == ENOENT) continue;
    return folder + ": " + std::strerror(err) + "; " + FileSystemOf(folder);
  }
  return {};
}

// A start that cannot go on: said on the terminal and in the system
// journal, with what keeps it from writing when that is the cause.
void Refuse(const std::string& what, bool probe = true) {
  const std::string trouble = probe ? WriteTrouble() : std::string();
  const std::string text = trouble.empty() ? what : what + ": " + trouble;
  Say("%s", text);
  EventLog_SetSource("korvanesvc");
  const char* texts[] = {text.c_str()};
  (void)EventLog_Report(EVENTLOG_TYPE_ERROR, kStartRefusedEvent, 1, texts);
}

// The registry is the first file every program reads, and it holds where
// the installation (and so Message.log) is: what stands in place of its side
// files goes aside, and a registry that does not read whole ends the start,
// said on the terminal and in the journal.
bool CheckRegistry() {
  namespace sc = korv::startcheck;
  const fs::path root = korv::SysRoot();
  for (const char* side : {"registry.db-wal", "registry.db-shm"}) {
    const std::string p = (root / side).string();
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || S_ISREG(st.st_mode)) continue;
    const std::string aside = sc::KeepAsideBeside(p);
    const std::string what = p + (S_ISDIR(st.st_mode) ? " was a folder" : " was not a file");
    if (aside.empty()) {
      Refuse(what + " and could not be moved aside: " + std::strerror(errno));
      return false;
    }
    // Its pages were never in a folder: nothing of the registry is lost.
    Say("%s", what + "; moved to " + aside + ", the registry makes it anew");
  }
  const std::string db = (root / "registry.db").string();
  sc::Finding f = sc::Examine(db, sc::Form::Store);
  if (f.damage == sc::Damage::Missing) return true;  // the front line said it: no installation
  std::string detail;
  if (!f) {
    struct stat st {};
    if (::stat(db.c_str(), &st) == 0 && st.st_size == 0) {
      f.damage = sc::Damage::Empty;
    } else if (detail = korv::reg::CheckDatabase(); !detail.empty()) {
      f.damage = sc::Damage::Layout;
    }
  }
  if (!f) return true;
  const sc::Row* row = sc::RowOf(sc::Base::SysRoot, "registry.db");
  std::string text = sc::RefusalText(db, f, row ? row->means : std::string_view());
  if (!detail.empty()) text += " (" + detail + ")";
  Refuse(text);
  return false;
}

// What the service's start left out although the installation configures
// it (run/korvanesvc.parts, written by alertcore before its start event), as
// the running line's end: "; not running: agentsvc: ...".
std::string PartsNotRunning() {
  std::ifstream in(korv::SysRoot() / "run" / "korvanesvc.parts");
  std::string line, out;
  while (std::getline(in, line))
    if (!line.empty()) out += (out.empty() ? "; not running: " : "; ") + line;
  return out;
}

void DrainSignals() {
  unsigned char buf[32];
  while (::read(g_sigPipe[0], buf, sizeof buf) > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {"korvanesvc", "usage: korvanesvc [<group ID>] [/PrvCmdRun] [/CanAllStack]\n"
    "The service wrapper: starts the notification service alertcore with these\n"
    "arguments and runs in the foreground until SIGINT, SIGTERM or SIGHUP.\n"
    "Exit code 0 after a requested stop, 1 when the service could not start or\n"
    "ended on an error.", 1})) return *end;
  korv::resident::Begin();
  // alertcore passes over what it does not know: a mistyped option would
  // start the whole service.
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] == '-') {
      Say("\"%s\" is not an argument of the service (korvanesvc --help)", argv[i]);
      return 1;
    }
  // The service tree runs above the machine's ordinary work where it may
  // (root, or the unit's Nice=): an alarm must not wait for the CPU behind
  // batch jobs. Taken before any thread or child, which all inherit it.
  errno = 0;
  if (const int nice = ::getpriority(PRIO_PROCESS, 0); errno == 0 && nice > kServiceNice)
    (void)::setpriority(PRIO_PROCESS, 0, kServiceNice);
  (void)korv::AskSchedulerSlice(kServiceSliceNs);
  if (::pipe2(g_sigPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    Say("cannot make the signal pipe");
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  // A closed terminal stops the service too, rather than leaving it without
  // its wrapper.
  ::sigaction(SIGHUP, &sa, nullptr);
  korv::FdWaitable sig(g_sigPipe[0]);

  const uint32_t startBound = BoundFromEnv("KORVANESVC_START_TIMEOUT_MS", kDefaultStartBoundMs);
  const uint32_t stopBound = BoundFromEnv("KORVANESVC_STOP_TIMEOUT_MS", kDefaultStopBoundMs);

  if (!CheckRegistry()) return 1;

  uint32_t err = 0;
  KorvSvcHandle svc = KorvSvcRegister(&err);
  if (!svc) {
    if (err == KORV_SVC_ERROR_ALREADY_RUNNING) {
      Say("the service already runs");
    } else {
      // The file it could not write, and the file system that holds it.
      const std::string failed = KorvSvcRegisterFailure();
      const std::string what = "cannot register the service (" + std::to_string(err) + ")";
      if (!failed.empty() && failed[0] == '/')
        Refuse(what + ": " + failed + "; " + FileSystemOf(fs::path(failed.substr(0, failed.find(": "))).parent_path().string()),
               false);
      else
        Refuse(failed.empty() ? what : what + ": " + failed);
    }
    return 1;
  }

  // Both events live while we hold them: alertcore only opens them.
  std::unique_ptr<korv::NamedEvent> stop, start;
  try {
    stop = korv::NamedEvent::Create(KORV_SERVICE_STOP_EVENT, true, false);
    start = korv::NamedEvent::Create(kStartEvent, true, false);
  } catch (const std::exception& e) {
    Refuse(std::string("cannot create the service events: ") + e.what());
  }
  if (!stop || !start) {
    KorvSvcUnregister(svc, KORV_SVC_ERROR_ACCESS_DENIED);
    return 1;
  }

  // An alertcore left by a wrapper that died is stopped (it stops on its
  // own when its wrapper's death reached it) and awaited before ours starts:
  // two would share the pipes and the stop event.
  switch (EndEarlierService(*stop, sig, stopBound)) {
    case Earlier::None:
      break;
    case Earlier::Signal:
      Say("stopped");
      KorvSvcUnregister(svc, 0);
      return 0;
    case Earlier::Running:
      Say("an earlier alertcore did not end within the bound; not started");
      KorvSvcUnregister(svc, KORV_SVC_ERROR_ALREADY_RUNNING);
      return 1;
  }
  stop->Reset();
  start->Reset();

  if (!SettlePendingRestore()) {
    KorvSvcUnregister(svc, KORV_SVC_ERROR_ACCESS_DENIED);
    return 1;
  }

  std::string program = korv::FindProgram("alertcore");
  if (program.empty()) {
    Say("alertcore not found");
    KorvSvcUnregister(svc, KORV_SVC_ERROR_DOES_NOT_EXIST);
    return 1;
  }
  std::vector<std::string> args = {program};
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // Started by its unit (no arguments): the group a start through the
  // service manager asked for, left by svcctllib; taken once.
  if (argc == 1) {
    const fs::path asked = korv::SysRoot() / "run" / "korvanesvc.group";
    std::ifstream in(asked);
    std::string group;
    if (in && std::getline(in, group) && group.size() == 3 &&
        std::all_of(group.begin(), group.end(), [](char c) { return c >= '0' && c <= '9'; }))
      args.push_back(group);
    (void)korv::files::Remove(asked);
  }
  korv::SpawnOptions opt;
  // A group of its own: alertcore sends its console control event to its
  // group, and a Ctrl+C at our terminal reaches only us.
  opt.group = korv::SpawnOptions::Group::NewGroup;
  // alertcore stops when we die (and does not start when we are gone).
  opt.env = {{KORV_SERVICE_WRAPPER_PID_ENV, std::to_string(::getpid())}};
  korv::SpawnError spawnErr;
  auto proc = korv::Process::Spawn(args, opt, &spawnErr);
  if (!proc) {
    Say("cannot start alertcore: %s", spawnErr.Message());
    KorvSvcUnregister(svc, KORV_SVC_ERROR_PROCESS_ABORTED);
    return 1;
  }
  KorvSvcSetStatus(svc, KORV_SERVICE_START_PENDING, startBound);

  bool stopRequested = false;
  switch (WaitFor(*start, *proc, sig, startBound)) {
    case Woke::Event:
      break;
    case Woke::Signal:
      DrainSignals();
      stopRequested = true;
      break;
    case Woke::Process: {
      auto st = proc->Wait(0);
      Refuse("alertcore ended during its start (exit " + std::to_string(st ? st->ShellCode() : -1) + ")");
      AwaitServiceProcesses(*proc, stopBound);
      KorvSvcUnregister(svc, KORV_SVC_ERROR_PROCESS_ABORTED);
      return 1;
    }
    default:
      Say("alertcore did not start in time");
      stop->Set();
      proc->Terminate(stopBound < 10000 ? stopBound : 10000, SIGINT);
      KorvSvcUnregister(svc, KORV_SVC_ERROR_REQUEST_TIMEOUT);
      return 1;
  }

  if (!stopRequested) {
    KorvSvcSetStatus(svc, KORV_SERVICE_RUNNING, 0);
    Say("running (alertcore pid %s)", std::to_string(proc->Pid()) + PartsNotRunning());
    korv::resident::Settle();
    for (;;) {
      Woke w = WaitFor(*stop, *proc, sig, korv::kInfinite);
      if (w == Woke::Signal) {
        DrainSignals();
        stopRequested = true;
        break;
      }
      if (w == Woke::Event) {
        stopRequested = true;
        break;
      }
      if (w == Woke::Process) break;
      if (w == Woke::Failed) {
        Say("wait failed");
        stopRequested = true;
        break;
      }
    }
  }

  int exitCode = 0;
  if (stopRequested) {
    KorvSvcSetStatus(svc, KORV_SERVICE_STOP_PENDING, stopBound);
    stop->Set();
    auto st = proc->Wait(stopBound);
    if (!st) {
      Say("alertcore did not stop in time; killing it");
      proc->Terminate(2000, SIGKILL);
      exitCode = 1;
    } else if (st->ShellCode() != 0) {
      // alertcore sets the stop event itself when it ends on a fatal error.
      Say("alertcore ended on an error (exit %s)", std::to_string(st->ShellCode()));
      exitCode = 1;
    }
  } else {
    // alertcore may end on its error before we see the stop event it set:
    // the same failure, told the same way.
    auto st = proc->Wait(0);
    if (st && st->ShellCode() != 0)
      Say("alertcore ended on an error (exit %s)", std::to_string(st->ShellCode()));
    else
      Say("alertcore ended on its own (exit %s)", std::to_string(st ? st->ShellCode() : -1));
    exitCode = 1;
  }
  AwaitServiceProcesses(*proc, stopBound);
  Say("stopped");
  KorvSvcUnregister(svc, exitCode == 0 ? 0 : KORV_SVC_ERROR_PROCESS_ABORTED);
  return exitCode;
}
