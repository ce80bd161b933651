/*
 * Runs the monitor process from start to end. DevMonMain opens the logs, finds the install path,
 * creates the stop event, starts the sockets and then gives each of the four kinds its own thread.
 * The main thread afterwards only waits, for the stop event or for the restart time from
 * Calculate_WaitEndEventTime. A stop ends the process at once without telling the kind threads,
 * while a restart signals them through the shared StopSignal and gives them a limited time to end.
 * Proc() carries the logs and the restart flags between the threads.
 */
#include "korv/front.h"
#include "korvdevmon/devmon.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "iplib.h"
#include "korv/profile.h"
#include "korv/sync.h"
#include "korvdevmon/common.h"
#include "korvdevmon/kind.h"
#include "korvdevmon/kinds.h"
#include "korvdevmon/statusfile.h"
#include "logcore.h"

namespace korv::devmon {

namespace {
constexpr const char* kMain = "devmonsvc_Main";
constexpr const char* kStopEventName = "KorvaneServiceStopEvent";
// How long the daily restart waits for the kind threads to save their
// states and end: a check stuck in a call must not keep the process.
constexpr std::chrono::seconds kKindStopBound(10);
}  // namespace

// Takes the arguments without the program name; only an exact "-R" counts.
bool Analyze_CommandLine(const std::vector<std::string>& args) {
  bool found = false;
  for (const auto& a : args) {
    if (a == "-R") {
      DevmonDebugLog("%s: Find Restart Parm. [%s]", "Analyze_CommandLine", a.c_str());
      found = true;
    }
  }
  return found;
}

// Gives the local midnight at which the process restarts, or no value when it only waits for the
// stop event. A MonitorType of 1 in one section is enough for a restart time; 2 in all four, also
// the default, gives none. The midnight must be more than 600 seconds away: at 15:00 the next one
// is 32400 seconds off and is taken, at 23:55 it is only 300 off, so the one after it is used.
std::optional<std::time_t> Calculate_WaitEndEventTime(const std::string& dat, std::time_t now) {
  static const char* const kMe = "Calculate_WaitEndEventTime";
  int type = 2;
  for (const char* s : {"SERVICE", "PLAMP", "MSERV", "MODEM"}) {
    type = korv::profile::ReadInt(dat, s, "MonitorType", 2);
    if (type == 1) break;
  }
  if (type == 2) {
    DevmonDebugLog("%s: End Event Wait Time = [INFINITE]. MonType[Parallel]", kMe);
    return std::nullopt;
  }
  std::tm t{};
  ::localtime_r(&now, &t);
  t.tm_hour = t.tm_min = t.tm_sec = 0;
  // Lets mktime work out whether summer time applies on the target day, so days of 23 or 25 hours
  // are counted correctly.
  t.tm_isdst = -1;
  for (;;) {
    // May run past the end of the month; mktime turns January 32 into February 1.
    t.tm_mday += 1;
    // mktime works on a copy, so the date that was asked for is still there for the error line.
    std::tm probe = t;
    const std::time_t target = std::mktime(&probe);
    if (target == static_cast<std::time_t>(-1)) {
      DevmonDebugLog("%s: Fail in mktime(). errno[%d] tm[%04d/%02d/%02d %02d:%02d:%02d]", kMe, errno,
                     t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
      return std::nullopt;
    }
    t = probe;
    // mktime has filled in the summer time flag of the day just tried; the next round must not
    // inherit it.
    t.tm_isdst = -1;
    if (target - now > 600) {
      DevmonDebugLog("%s: End Event Wait Time = %lld[msec]. tm[%04d/%02d/%02d %02d:%02d:%02d]", kMe,
                     static_cast<long long>(target - now) * 1000, probe.tm_year + 1900, probe.tm_mon + 1,
                     probe.tm_mday, probe.tm_hour, probe.tm_min, probe.tm_sec);
      return target;
    }
  }
}

namespace {

// Owns the kind, while its thread works with a plain pointer to it. The label is used in the line
// for a failed start, the name in the line for a successful one.
struct KindThread {
  std::unique_ptr<DevKind> kind;
  const char* label;
  const char* name;
};

// The debug log is closed last because the closing line still goes there.
void EndLogs() {
  DevMonProcess& p = Proc();
  LogClose(p.messageLog);
  p.messageLog = nullptr;
  DevmonDebugLog("********************** devmonsvc ended **********************");
  LogClose(p.debugLog);
  p.debugLog = nullptr;
}

}  // namespace

// Returns -1 when the setup fails and 1 for the daily restart. A stop leaves through _Exit with 0,
// a failed wait or thread start with 255.
int DevMonMain(int argc, char** argv) {
  DevMonProcess& p = Proc();
  p.debugLog = LogOpen("System", "DevMonDbg.log");
  std::string cmdline;
  for (int i = 0; i < argc; ++i) {
    if (i) cmdline += ' ';
    cmdline += argv[i];
  }
  DevmonDebugLog("********************** devmonsvc start **********************");
  DevmonDebugLog("%s: CommandLine = [%s]", kMain, cmdline.c_str());
  p.messageLog = LogOpen("DevMon", nullptr);
  p.restartStart = false;
  p.restartRequest = false;
  p.ipv6 = KorvIP_IsIPvSix() != 0;
  if (!GetKorvInstPath(p.installPath)) {
    EndLogs();
    return -1;
  }
  auto stop = korv::NamedEvent::Create(kStopEventName, true, false);
  if (!stop) {
    DevmonDebugLog("%s: Fail in Create End Event(%s). Code = %d", kMain, kStopEventName, errno);
    EndLogs();
    return -1;
  }
  StopSignal term;
  if (!KorvIP_SOCK_Startup(0, nullptr)) {
    DevmonDebugLog("%s: Fail in Initialize Winsock", kMain);
    EndLogs();
    return -1;
  }
  DevmonDebugLog("%s: KorvIP_SOCK_Startup() Completed.", "WinSock_StartUp");
  // With an argc of 0 the range is empty instead of starting beyond the end.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  p.restartStart = Analyze_CommandLine(args);
  // A normal start forgets the states of the last run. A start with "-R" keeps them, but if the
  // file has no section there is nothing to take over and it counts as a normal start. This is
  // settled before the kind threads run.
  if (!p.restartStart) StatusDelete();
  else if (StatusSections().empty()) p.restartStart = false;

  std::vector<KindThread> kinds;
  kinds.push_back({std::make_unique<ServiceKind>(), "Service", "Service"});
  kinds.push_back({std::make_unique<PlampKind>(), "Plamp", "Plamp"});
  kinds.push_back({std::make_unique<MServKind>(), "MServ", "Mail Server"});
  kinds.push_back({std::make_unique<ModemKind>(), "Modem", "Modem"});
  // Declared after term and kinds, both of which the threads use, so it is destroyed before them.
  korv::mon::WorkerThreads threads;
  for (auto& k : kinds) {
    // Copied out of the loop variable, which refers to another element in the next round.
    DevKind* kind = k.kind.get();
    std::promise<long> started;
    auto tid = started.get_future();
    try {
      threads.Start([kind, &term, &started] {
        started.set_value(static_cast<long>(::gettid()));
        RunKindThread(*kind, term);
      });
    } catch (const std::system_error& e) {
      DevmonDebugLog("%s: Fail in _beginthreadex(%s) error. Code = %d", kMain, k.label, e.code().value());
      EndLogs();
      korv::front::Ended(255);
      std::_Exit(255);
    }
    // tid.get() waits until the new thread has reported its own number, so the kinds are started
    // one after the other.
    DevmonDebugLog("%s: Begin Monitoring %s Thread. ID[%ld]", kMain, k.name, tid.get());
  }

  const auto target = Calculate_WaitEndEventTime(DevMonDat(), std::time(nullptr));
  // The wait follows the wall clock in slices: a clock set forward (or run
  // faster) reaches the restart time as it would.
  enum { kStop, kRestart, kFailed } why = kStop;
  for (;;) {
    uint32_t slice = 1000;
    if (target) {
      const std::time_t now = std::time(nullptr);
      if (now >= *target) {
        why = kRestart;
        break;
      }
      slice = static_cast<uint32_t>(std::min<std::time_t>(*target - now, 1) * 1000);
    }
    const korv::WaitResult r = korv::WaitOne(*stop, slice);
    // The reason is still kStop from its initial value, so a signalled event needs no assignment.
    if (r == korv::WaitResult::Signaled) break;
    if (r == korv::WaitResult::Failed) {
      why = kFailed;
      break;
    }
  }
  int code = 0;
  if (why == kStop) {
    DevmonDebugLog("%s: End Event Signaled.", kMain);
    // The kind threads are not saved: hold the debug lock so none is cut
    // in the middle of a line, and end the process with them still there.
    p.debugLock.lock();
    LogClose(p.messageLog);
    // Written directly because DevmonDebugLog would wait for debugLock, which this thread already
    // holds.
    LogPrintfDbg(p.debugLog, "[%ld] %s", static_cast<long>(::gettid()),
                 "********************** devmonsvc ended **********************");
    LogClose(p.debugLog);
    std::_Exit(0);
  }
  if (why == kFailed) {
    DevmonDebugLog("%s: Fail in Wait End Event(%s). Code = %d", kMain, kStopEventName, errno);
    p.debugLock.lock();
    LogClose(p.debugLog);
    korv::front::Ended(255);
    std::_Exit(255);
  }
  DevmonDebugLog("%s: Wait End Event Timeout. Restart!", kMain);
  // Set before the signal, so that a kind thread woken by it finds the request already there.
  p.restartRequest = true;
  term.Set();
  code = 1;
  if (!threads.JoinWithin(kKindStopBound)) {
    // The threads still running use the kinds and the logs: end the
    // process under the debug lock, without freeing what they hold.
    DevmonDebugLog("%s: %lu kind thread(s) did not end within %d s; the process ends without them.", kMain,
                   static_cast<unsigned long>(threads.Running()), static_cast<int>(kKindStopBound.count()));
    // Both locks stay held until _Exit: a thread still running stops at its next DevmonMessageLog
    // or DevmonDebugLog instead of writing to a closed log. The debug line above has to come
    // first, as it takes debugLock itself.
    p.messageLock.lock();
    LogClose(p.messageLog);
    p.debugLock.lock();
    LogPrintfDbg(p.debugLog, "[%ld] %s", static_cast<long>(::gettid()),
                 "********************** devmonsvc ended **********************");
    LogClose(p.debugLog);
    korv::front::Ended(code);
    std::_Exit(code);
  }
  // Reached only when all kind threads have ended, so nothing else uses the sockets or the logs
  // and no lock is needed.
  KorvIP_SOCK_Cleanup();
  EndLogs();
  return code;
}

}  // namespace korv::devmon
