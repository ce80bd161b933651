// trapmonsvc: the SNMP trap monitor service. Started by the notification
// service, it receives traps until the service stop event is set; its exit
// code says why it ended (1 or 2: the trap session stopped or could not be
// opened).
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <thread>

#include "korv/front.h"
#include "korv/sync.h"
#include "korvhelpers/korvhelpers.h"
#include "korvmon/frame.h"
#include "korvtrapmon/trapmon.h"
#include "svcctllib.h"

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {.name = "trapmonsvc", .usage = "usage: trapmonsvc\n"
    "The SNMP trap monitor: started by the notification service, takes no\n"
    "arguments, runs until the service stops.", .noInstallation = 1, .strayArgument = 2, .alreadyRunning = korv::front::kAnotherRuns})) return *end;
  using namespace korv::trapmon;
  // The console control event of the service's group is not our stop.
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  CKorvLogFile debugLog("System", "snmpdbg.log", true, 2);
  CKorvLogFile operationLog("snmpMon", nullptr, false);
  TrapMonLogs logs{&debugLog, &operationLog};
  logs.Debug(2, "snmptrap monitor start.");
  logs.Message(1);

  int result = 0;
  std::string install;
  try {
    install = korv::helpers::GetInstallPath();
  } catch (const korv::helpers::CKorvRegException& e) {
    // Without the installation folder there are no settings: reception
    // still runs with the defaults and no groups.
    logs.Debug(0, "GetInstallPath() error. Code=%d", static_cast<int>(e.m_lRegError));
  }
  auto list = std::make_unique<CKorvTrapmonGrpList>(logs, install);
  auto stopEvent = korv::mon::OpenServiceStopEvent();
  std::thread stopWatcher;
  if (!stopEvent) {
    logs.Debug(0, "OpenEvent(KORV_EVENT_STOPSRVC) error. Code=%d", errno);
  } else {
    stopWatcher = std::thread([&] { korv::mon::WaitServiceStop(*stopEvent); });
    stopWatcher.detach();
    if (list->Init() == 1) {
      // The trap port is held: the service's start waits for this.
      if (!KorvChildSayReady("trapmonsvc")) logs.Debug(0, "the ready event cannot be set. Code=%d", errno);
      list->Run();
    }
  }
  result = list->m_exitCode;
  if (korv::mon::ProcessStop().IsSet()) logs.Debug(2, "shutdown event received.");
  logs.Message(result != 0 ? 15 : 2);
  logs.Debug(2, "snmptrap monitor end. Result=[%d]", result);
  // Group threads may be notifying: the process ends under them.
  std::fflush(nullptr);
  korv::front::Ended(result);
  ::_exit(result);
}
