// svcmonsvc: the service monitor service. Started by the notification
// service; its end watcher ends the process when the service stop event is
// set. A system shutdown (SIGTERM) only stops the reporting of changes; a
// SIGTERM after the notification service died (its parent-death signal)
// ends the process as the stop event does.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "korv/front.h"
#include "korv/filemode.h"
#include "korv/sync.h"
#include "svcctllib.h"
#include "korvhelpers/korvhelpers.h"
#include "korvmon/frame.h"
#include "korvsrvmon/srvmon.h"
#include "korvstats/recordwriter.h"

using namespace korv::srvmon;

namespace {

[[noreturn]] void Idle() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// The end of the process: a status write in progress is finished first, so
// the file is never left torn.
[[noreturn]] void EndServiceMonitor(SrvMonLogs& logs, const char* fn, bool ok) {
  auto m = korv::NamedMutex::Create("KorvaneSrvMonMutex_ForStatusFile");
  if (m) m->Lock(10000);
  logs.Message(1251);
  logs.Debug("%s: End Service Monitor.", fn);
  std::fflush(nullptr);
  korv::front::Ended(ok ? 0 : 1);
  ::_exit(ok ? 0 : 1);
}

// Started by the notification service and that service is gone: we were
// given to another parent.
bool ServiceGone() {
  const char* v = std::getenv(KORV_SERVICE_PID_ENV);
  if (!v || !*v) return false;
  char* end = nullptr;
  const long pid = std::strtol(v, &end, 10);
  return end && *end == '\0' && pid > 1 && ::getppid() != static_cast<pid_t>(pid);
}

}  // namespace

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {.name = "svcmonsvc", .usage = "usage: svcmonsvc\n"
    "The service monitor: started by the notification service, takes no arguments,\n"
    "runs until the service stops.", .noInstallation = 1, .strayArgument = 2, .alreadyRunning = korv::front::kAnotherRuns})) return *end;
  // SIGTERM is taken by a thread of its own (the shutdown of the system).
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  CKorvLogFile debugLog("System", "srvmndbg.log", true);
  CKorvLogFile operationLog("SrvcMon", nullptr, false);
  SrvMonLogs logs{&debugLog, &operationLog};
  std::unique_ptr<korv::NamedEvent> shutdownEvent;
  std::thread([&] {
    int sig = 0;
    while (sigwait(&term, &sig) == 0) {
      if (ServiceGone()) {
        logs.Debug("the notification service ended");
        EndServiceMonitor(logs, "MoniterEndService", true);
      }
      logs.Debug("ShutDownEvent occured");
      ShutdownSignalled() = true;
      if (shutdownEvent) shutdownEvent->Set();
    }
  }).detach();

  logs.Message(1250);
  logs.Debug("---------- svcmonsvc.exe Start! ----------");
  std::string install;
  try {
    install = korv::helpers::GetInstallPath();
  } catch (const korv::helpers::CKorvRegException& e) {
    logs.Debug("Get Install Path Error.[%s]", e.what());
    logs.Message(1258, 1);
    return 1;
  }
  logs.Debug("Get Install Path : [%s]", install.c_str());

  auto list = std::make_unique<CKorvSrvmonGrpList>(logs, install);
  logs.Debug("SrvmonGroup Load Start. : [%08x]", static_cast<unsigned>(reinterpret_cast<uintptr_t>(list.get())));
  bool loaded = true;
  try {
    list->Load();
    logs.Debug("SrvMonGroup Loaded.[%d]", static_cast<int>(list->m_groups.size()));
  } catch (const std::exception& e) {
    logs.Debug("SrvMonGroup Load Error.");
    logs.Debug("Get SrvmonGroup Error.[%.1024s]", e.what());
    // The operator reads the public log: it names what the start lacked.
    if (auto* missing = dynamic_cast<const korv::helpers::CKorvMissingValue*>(&e))
      logs.MessageNote(korv::helpers::MissingValueNote(missing->Name()), 1258, 2);
    else
      logs.Message(1258, 2);
    loaded = false;
  }
  list->m_status.Rewrite(list->MonSrv);

  auto stop = korv::NamedEvent::Open("KorvaneServiceStopEvent");
  if (!stop) {
    logs.Debug("Open Event Error Occured. Code[%d], Event[%s]", errno, "KorvaneServiceStopEvent");
    logs.Message(1258, 1);
    return 1;
  }
  std::thread([&] {
    const char* fn = "MoniterEndService";
    logs.Debug("%s: Start MoniterEndService.", fn);
    const bool ok = korv::mon::WaitServiceStop(*stop);
    logs.Debug(ok ? "%s: WaitForSingleObject returned WAIT_OBJECT_0" : "%s: WaitForSingleObject returned %u", fn,
               0xFFFFFFFFu);
    EndServiceMonitor(logs, fn, ok);
  }).detach();
  if (korv::WaitOne(*stop, 1000) == korv::WaitResult::Failed) {
    logs.Debug("Wait Event Error Occured. Code[%d]", errno);
    logs.Message(1258, 1);
    return 1;
  }
  shutdownEvent = korv::NamedEvent::Create("KorvaneServiceMonShutDownEvent", true, false);
  if (!shutdownEvent) {
    logs.Debug("Open Event Error Occured. Code[%d], Event[%s]", errno, "KorvaneServiceMonShutDownEvent");
    logs.Message(1258, 1);
  }
  const korv::mon::StopSignal& stopped = korv::mon::ProcessStop();
  if (!loaded || !shutdownEvent) {
    logs.Debug("waiting service stop…");
    while (!stopped.Sleep(std::chrono::seconds(3600))) {
    }
    logs.Debug("EndEvent Signaled");
    Idle();
  }
  if (list->PrvCmdRun) {
    logs.Debug("PrvCmdRun = 1");
  } else {
    logs.Debug("PrvCmdRun  = 0. We will wait %d second", list->MonWaitTime);
    logs.Message(1271, list->MonWaitTime);
    if (stopped.Sleep(std::chrono::seconds(std::max(list->MonWaitTime, 0)))) {
      logs.Debug("EndEvent Signaled");
      Idle();
    }
    logs.Message(1272);
  }
  const korv::stats::RecordSettings rs = korv::stats::ReadRecordSettingsFromRegistry("SrvcMon");
  if (rs.CycleType != 0) {
    // The records are the installation's: its rule of modes, not the umask.
    const std::error_code ec = korv::files::MakeFolder(rs.FolderPath)
                                   ? std::error_code()
                                   : std::error_code(errno, std::generic_category());
    if (!ec)
      logs.Debug("Succeeded in making dir(%s)", rs.FolderPath.c_str());
    else
      logs.Debug("Failure in making dir(%s)(%u)", rs.FolderPath.c_str(), static_cast<unsigned>(ec.value()));
  } else {
    logs.Debug("SrvList->iCycleType == KORV_RECORD_CYCLETYPE_NONE");
  }
  logs.Debug("Now Service Count = %d", 0);
  // An interval under one second would check without a pause.
  const auto interval = std::chrono::seconds(std::max(list->MonitorInterval, 1));
  for (bool first = true;; first = false) {
    list->RunCycle(first);
    if (stopped.Sleep(interval)) break;
  }
  logs.Debug("Korvane Service Stoped.");
  Idle();
}
