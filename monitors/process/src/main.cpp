// procmonsvc: the process monitor service. Started by the notification
// service; ends when the service stop event is set.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "korv/front.h"
#include "korv/sync.h"
#include "korvhelpers/korvhelpers.h"
#include "korvmon/frame.h"
#include "korvprocmon/procmon.h"

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {.name = "procmonsvc", .usage = "usage: procmonsvc\n"
    "The process monitor: started by the notification service, takes no arguments,\n"
    "runs until the service stops.", .noInstallation = 1, .strayArgument = 2, .alreadyRunning = korv::front::kAnotherRuns})) return *end;
  using namespace korv::procmon;
  std::signal(SIGINT, SIG_IGN);
  CKorvLogFile debugLog("System", "prmondbg.log", false);
  CKorvLogFile operationLog("Procmon", nullptr, false);
  ProcMonLogs logs{&debugLog, &operationLog};
  logs.Message(750);
  debugLog.Printf("---------- Procmonsvc.exe Start! ----------");

  std::string install;
  try {
    install = korv::helpers::GetInstallPath();
  } catch (const korv::helpers::CKorvRegException& e) {
    debugLog.Printf("Get Install Path Error.[%s]", e.what());
    logs.Message(759);
    return 1;
  }
  debugLog.Printf("Get Install Path : [%s]", install.c_str());

  auto list = std::make_unique<CKorvPrmonGrpList>(logs, install);
  debugLog.Printf("PrmonGroup Load Start. : [%08x]", static_cast<unsigned>(reinterpret_cast<uintptr_t>(list.get())));
  try {
    list->Load();
  } catch (const std::exception& e) {
    debugLog.Printf("PrMonGroup Load Error.");
    debugLog.Printf("Get PrmonGroup Error.[%s]", e.what());
    // The operator reads the public log: it names what the start lacked.
    if (auto* missing = dynamic_cast<const korv::helpers::CKorvMissingValue*>(&e))
      logs.MessageNote(759, korv::helpers::MissingValueNote(missing->Name()));
    else
      logs.Message(759);
    return 1;
  }
  debugLog.Printf("PrMonGroup Loaded.[%d]", static_cast<int>(list->m_groups.size()));

  auto stop = korv::NamedEvent::Open("KorvaneServiceStopEvent");
  if (!stop) {
    debugLog.Printf("Open Event Error Occured. Code[%d], Event[%s]", errno, "KorvaneServiceStopEvent");
    logs.Message(759);
    return 1;
  }
  // An interval under one second would check without a pause.
  const uint32_t intervalMs = static_cast<uint32_t>(std::max(1, list->MonitorInterval)) * 1000u;
  auto waitStop = [&](uint32_t ms) { return korv::WaitOne(*stop, ms); };
  if (waitStop(1000) == korv::WaitResult::Failed) {
    debugLog.Printf("Wait Event Error Occured. Code[%d]", errno);
    logs.Message(759);
    return 1;
  }

  // The first list: the state the changes are measured from.
  while (!list->LoadFirstList()) {
    debugLog.Printf("%s: Failed to load process list. (LE:%d)", "main", errno);
    logs.Message(765);
    if (waitStop(intervalMs) != korv::WaitResult::Timeout) {
      debugLog.Printf("%s: Korvane service stopped.", "main");
      logs.Message(751);
      return 0;
    }
  }
  debugLog.Printf("Now Process Count = %d", static_cast<int>(list->m_previous.size()));

  int result = 0;
  for (;;) {
    if (!list->RunCycle()) {
      result = 1;
      break;
    }
    const korv::WaitResult w = waitStop(intervalMs);
    if (w == korv::WaitResult::Timeout) continue;
    if (w == korv::WaitResult::Failed)
      debugLog.Printf("Wait Event Error Occured. Code[%d]", errno);
    else
      debugLog.Printf("Korvane Service Stoped.");
    break;
  }
  logs.Message(751);
  debugLog.Printf("End Process Monitor.");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Command threads may still log through the groups: end without freeing them.
  std::fflush(nullptr);
  korv::front::Ended(result);
  ::_exit(result);
}
