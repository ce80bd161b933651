// diskmonsvc: the disk capacity monitor service. Started by the
// notification service, it runs one worker per group of DiskcapMon.dat and
// ends when the service stop event is set.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "korv/front.h"
#include "korv/sync.h"
#include "korvdiskmon/diskmon.h"
#include "korvmon/frame.h"
#include "korvmon/notifygroup.h"

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {.name = "diskmonsvc", .usage = "usage: diskmonsvc\n"
    "The disk capacity monitor: started by the notification service, takes no\n"
    "arguments, runs until the service stops.", .noInstallation = 1, .strayArgument = 2, .alreadyRunning = korv::front::kAnotherRuns})) return *end;
  using namespace korv::diskmon;
  std::printf("Monitoring disks...\n");
  std::fflush(stdout);
  // The console control event of the service's group is not our stop.
  std::signal(SIGINT, SIG_IGN);

  CKorvLogFile debugLog("System", "diskmondbg.log", true);
  CKorvLogFile operationLog("DiskcapMon", nullptr, false);
  DiskMonLogs logs{&debugLog, &operationLog};
  debugLog.Printf("******** Diskcapturing Monitor Start(PID:%d) ********", static_cast<int>(::getpid()));
  logs.Message(1);

  auto list = std::make_unique<CKorvDiskcapmonGrpList>(logs);
  int result = 0;
  try {
    if (list->InitInstance() == 1) {
      debugLog.Printf("InitInstance succeed.");
      auto stopEvent = korv::mon::OpenServiceStopEvent();
      if (!stopEvent) {
        debugLog.Printf("%s:Open Event Error Occured. Code[%d], Event[%s]", "WaitEvent", errno,
                        "KorvaneServiceStopEvent");
      } else {
        list->Run();
        const bool ok = korv::mon::WaitServiceStop(*stopEvent);
        debugLog.Printf("%s:WaitForMultipleObjects() Release.[RetCode=%d,Code=%d]", "WaitEvent", ok ? 0 : -1,
                        ok ? 0 : errno);
      }
    }
    result = list->m_result;
  } catch (const korv::helpers::CKorvRegException& e) {
    debugLog.Printf("GetInstallPath() error. code=%d", static_cast<int>(e.m_lRegError));
    result = 1;
  }
  korv::mon::ProcessStop().Set();
  logs.Message(result != 0 ? 12 : 2);
  debugLog.Printf("disk capture monitoring end. Result=[%d]", result);
  debugLog.Printf("********  Diskcapturing Monitor End  ********");
  // Workers end at their next wait; one still measuring after the bound is
  // left to the end of the process.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool clean = korv::mon::WaitCommandThreads(std::chrono::seconds(10));
  for (auto& g : list->m_groups) {
    while (g->m_thread.joinable() && !g->m_ended && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (g->m_thread.joinable() && !g->m_ended) clean = false;
  }
  if (!clean) {
    std::fflush(nullptr);
    korv::front::Ended(result);
    ::_exit(result);
  }
  list.reset();
  return result;
}
