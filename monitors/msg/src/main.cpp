// msgmonsvc: the message monitor service. Started by the notification
// service; one worker per text-log group, one journal watch when event-log
// groups exist; ends when the service stop event is set.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "korv/front.h"
#include "korv/sync.h"
#include "korvmsgmon/msgmon.h"

namespace {
// One bound for the whole shutdown: the workers and then the command threads draw on the same 10
// seconds.
constexpr std::chrono::seconds kStopBound(10);
}

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {.name = "msgmonsvc", .usage = "usage: msgmonsvc\n"
    "The message monitor: started by the notification service, takes no arguments,\n"
    "runs until the service stops.", .noInstallation = 1, .strayArgument = 2, .alreadyRunning = korv::front::kAnotherRuns})) return *end;
  using namespace korv::msgmon;
  CKorvLogFile debugLog("System", "mmondbg.log", true);
  CKorvLogFile operationLog("MsgMon", nullptr, false);
  const int pid = static_cast<int>(::getpid());
  debugLog.Printf("msgmonsvc.exe :main process started. PID=%d(0x%x)", pid, pid);
  MsgMonContext ctx;
  ctx.debugLog = &debugLog;
  ctx.operationLog = &operationLog;
  ctx.Message(420);
  // An interrupt from the terminal is ignored; the end comes through the service stop event.
  std::signal(SIGINT, SIG_IGN);
  try {
    ctx.installPath = korv::helpers::GetInstallPath();
  } catch (const korv::helpers::CKorvRegException&) {
    ctx.installPath.clear();
  }
  auto settings = std::make_unique<CKorvMsgMonSetting>(ctx);
  // Without an install path no settings are read and no workers start, but the process still waits
  // for the service to stop.
  if (!ctx.installPath.empty()) settings->Load();

  // Stays 1 on all paths but a normal wait for the stop, so a failed start shows in the exit code.
  int exitCode = 1;
  korv::mon::WorkerThreads threads;
  // The loop runs once; it gives the failures a common way out by break to the shutdown below.
  do {
    bool started = true;
    for (auto& g : settings->m_textGroups) {
      // The threads get plain pointers into settings, which must therefore outlive them; the end
      // of main takes care of that.
      CKorvMsgMonGroup* grp = g.get();
      const CKorvMsgMonSetting* s = settings.get();
      try {
        threads.Start([grp, s] { MsgMonGroupThread(*grp, *s); });
        debugLog.Printf("GroupID=[%s] ThreadId=[%lu] started.", grp->Id.c_str(),
                        static_cast<unsigned long>(threads.size()));
      } catch (const std::system_error& e) {
        debugLog.Printf("AfxBeginThread() error. code=%d", e.code().value());
        // The break leaves just the inner loop, so the flag carries the failure to the outer one.
        started = false;
        break;
      }
    }
    if (!started) break;
    if (!settings->m_eventGroups.empty()) {
      // A directory of journal files in place of the system journal.
      const char* dir = std::getenv("KORVANE_JOURNAL_DIR");
      const CKorvMsgMonSetting* s = settings.get();
      const std::string journalDir = dir ? dir : "";
      try {
        threads.Start([s, journalDir] { JournalWatch(*s, journalDir); });
        debugLog.Printf("EventLog=[%s] ThreadId=[%lu] started.", "journal", static_cast<unsigned long>(threads.size()));
      } catch (const std::system_error& e) {
        debugLog.Printf("AfxBeginThread() error. code=%d", e.code().value());
        break;
      }
    }
    auto stopEvent = korv::mon::OpenServiceStopEvent();
    if (!stopEvent) {
      ctx.Message(429);
      break;
    }
    if (korv::mon::WaitServiceStop(*stopEvent)) exitCode = 0;
  } while (false);

  // Set on the failure paths as well, because workers started before the failure must be told to
  // end.
  korv::mon::ProcessStop().Set();
  // Workers end at their next wait; one still busy after the bound is left
  // to the end of the process.
  const auto until = std::chrono::steady_clock::now() + kStopBound;
  const bool workersDone = threads.JoinWithin(kStopBound);
  if (!workersDone)
    debugLog.Printf("%lu worker thread(s) did not end within %d s; the process ends without them.",
                    static_cast<unsigned long>(threads.Running()), static_cast<int>(kStopBound.count()));
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  // Commands get what the workers left of the bound, but at least a second: after 4 seconds of
  // joining about 6 remain, after the full 10 just 1.
  const bool commandsDone = korv::mon::WaitCommandThreads(std::max(left, std::chrono::milliseconds(1000)));
  ctx.Message(421);
  debugLog.Printf("msgmonsvc.exe: main process ended. PID=%d(0x%x)", pid, pid);
  // _exit does not flush open streams, so it is done here for both ways out.
  std::fflush(nullptr);
  // Returning from main would destroy settings and logs that a running thread still uses, so in
  // that case the process ends without running destructors.
  if (!commandsDone || !workersDone) {
    korv::front::Ended(exitCode);
    ::_exit(exitCode);
  }
  return exitCode;
}
