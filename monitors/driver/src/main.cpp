// drvmonsvc: the driver monitor service. Started by the notification
// service; ends when the service stop event is set.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "korv/front.h"
#include "korv/sync.h"
#include "korvdrvmon/drvmon.h"
#include "korvhelpers/korvhelpers.h"

// Brings the monitor up in a fixed order: logs, install path, groups, stop event, start wait,
// first driver list, then one check per interval until the stop event ends the loop. The logs come
// first because every later step reports to them; a step that fails before monitoring logs 1061
// and returns 1. The first driver list is what the first cycle compares with, so drivers already
// running then are not reported. Once monitoring has begun, the process leaves through _exit and
// the groups are not destroyed.
int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {.name = "drvmonsvc", .usage = "usage: drvmonsvc\n"
    "The driver monitor: started by the notification service, takes no arguments,\n"
    "runs until the service stops.", .noInstallation = 1, .strayArgument = 2, .alreadyRunning = korv::front::kAnotherRuns})) return *end;
  using namespace korv::drvmon;
  // An interrupt from the terminal does not end the monitor; the stop event does. With SIGPIPE
  // ignored, writing to a closed pipe or socket returns an error instead of killing the process.
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  CKorvLogFile debugLog("System", "drvmndbg.log", false);
  CKorvLogFile operationLog("Drvcmon", nullptr, false);
  CKorvLogFile traceLog("DrvmonTrace", nullptr, false);
  // Holds the addresses of the three logs, which must therefore outlive whatever logs through it.
  DrvMonLogs logs{&debugLog, &operationLog, &traceLog};
  logs.Message(1050);
  logs.Debug("---------- drvmonsvc.exe Start! ----------");
  logs.Trace("*** drvmontrace start ***");
  std::string install;
  try {
    install = korv::helpers::GetInstallPath();
  } catch (const korv::helpers::CKorvRegException& e) {
    logs.Debug("Get Install Path Error.[%s]", e.what());
    logs.Message(1061);
    return 1;
  }
  logs.Debug("Get Install Path : [%s]", install.c_str());
  auto list = std::make_unique<CKorvDrvmonGrpList>(logs, install);
  logs.Debug("DrvmonGroup Load Start. : [%08x]", static_cast<unsigned>(reinterpret_cast<uintptr_t>(list.get())));
  try {
    list->Load();
  } catch (const std::exception& e) {
    logs.Debug("DrvMonGroup Load Error.");
    logs.Debug("Get DrvmonGroup Error.[%.1024s]", e.what());
    // The operator reads the public log: it names what the start lacked.
    if (auto* missing = dynamic_cast<const korv::helpers::CKorvMissingValue*>(&e))
      logs.MessageNote(1061, korv::helpers::MissingValueNote(missing->Name()));
    else
      logs.Message(1061);
    return 1;
  }
  logs.Debug("DrvMonGroup Loaded.[%d]", static_cast<int>(list->m_groups.size()));
  auto stop = korv::NamedEvent::Open("KorvaneServiceStopEvent");
  if (!stop) {
    logs.Debug("Open Event Error Occured. Code[%d], Event[%s]", errno, "KorvaneServiceStopEvent");
    logs.Message(1061);
    return 1;
  }
  // A first wait of up to a second shows whether the event can be waited on at all. Only a failure
  // ends the start here.
  if (korv::WaitOne(*stop, 1000) == korv::WaitResult::Failed) {
    logs.Debug("Wait Event Error Occured. Code[%d]", errno);
    logs.Message(1061);
    return 1;
  }
  bool stopped = false;
  if (list->PrvCmdRun) {
    logs.Debug("PrvCmdRun = 1");
  } else {
    logs.Debug("PrvCmdRun  = 0. We will wait %d second", list->MonWaitTime);
    logs.Message(1069, list->MonWaitTime);
    // Any result but a timeout counts as a stop, a failed wait included. The default of 300
    // seconds becomes 300000 ms.
    if (korv::WaitOne(*stop, static_cast<uint32_t>(std::max(list->MonWaitTime, 0)) * 1000u) !=
        korv::WaitResult::Timeout) {
      logs.Debug("EndEvent Signaled");
      stopped = true;
    } else {
      logs.Debug("resume monitoring");
      logs.Message(1070);
    }
  }
  if (!stopped) {
    // Read after the wait, so drivers that start during it belong to the starting point and are
    // not reported.
    LoadDriverList(list->m_pre);
    logs.Debug("Now Driver Count = %d", static_cast<int>(list->m_pre.size()));
    // An interval under one second would check without a pause.
    const uint32_t ms = static_cast<uint32_t>(std::max(list->MonitorInterval, 1)) * 1000u;
    for (;;) {
      if (!list->RunCycle()) {
        // _exit runs no destructors and flushes no streams, so this has to be done by hand first.
        std::fflush(nullptr);
        korv::front::Ended(1);
        ::_exit(1);
      }
      logs.Trace("We wait %u Second.", ms / 1000);
      // This wait is both the pause between checks and the test for a stop, so a stop takes effect
      // at once instead of after the interval. The interval counts from the end of a cycle.
      const korv::WaitResult w = korv::WaitOne(*stop, ms);
      if (w == korv::WaitResult::Timeout) continue;
      if (w == korv::WaitResult::Failed)
        logs.Debug("Wait Event Error Occured. Code[%d]", errno);
      else
        logs.Debug("Korvane Service Stoped.");
      break;
    }
  }
  logs.Debug("Ending Start.");
  logs.Message(1051);
  logs.Debug("End Driver Monitor.");
  logs.Trace("*** drvmontrace end ***");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Command threads may still log through the groups: end without freeing them.
  std::fflush(nullptr);
  ::_exit(0);
}
