// filemonsvc: the file monitor service. Started by the notification
// service, it runs one worker per group of FileMon.dat and ends when the
// service stop event is set (exit code 0), or after a failed start (1).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>

#include "korv/front.h"
#include "korv/path.h"
#include "korv/sync.h"
#include "korvfilemon/filemon.h"
#include "korvhelpers/korvhelpers.h"
#include "korvmon/frame.h"
#include "korvmon/notifygroup.h"

namespace {

// How long the end waits for the workers and command threads.
constexpr auto kJoinBound = std::chrono::seconds(30);

}  // namespace

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {.name = "filemonsvc", .usage = "usage: filemonsvc\n"
    "The file monitor: started by the notification service, takes no arguments,\n"
    "runs until the service stops.", .noInstallation = 1, .strayArgument = 2, .alreadyRunning = korv::front::kAnotherRuns})) return *end;
  using namespace korv::filemon;
  CKorvLogFile debugLog("System", "fmondbg.log", true);
  CKorvLogFile operationLog("FlMon", nullptr, false);
  CKorvLogFile backupLog("FlMonBackup", nullptr, false);
  const int pid = static_cast<int>(::getpid());
  debugLog.Printf("filemonsvc.exe :main process started. PID=%d(0x%x)", pid, pid);

  FileMonContext ctx;
  ctx.debugLog = &debugLog;
  ctx.operationLog = &operationLog;
  ctx.backupLog = &backupLog;
  ctx.Message(400);

  // The console control event of the service's group is not our stop.
  std::signal(SIGINT, SIG_IGN);

  int exitCode = 1;
  bool clean = true;
  std::unique_ptr<CKorvFMonGroupList> list;
  do {
    try {
      ctx.installPath = korv::helpers::GetInstallPath();
    } catch (const korv::helpers::CKorvRegException& e) {
      ctx.Debug("GetInstallPath() error. code=%d", static_cast<int>(e.m_lRegError));
      ctx.Message(412);
      break;
    }
    ctx.systemDrive = korv::mon::SystemDrive();
    ctx.computerName = korv::mon::ComputerName();
    const auto endpoint = korv::mon::ReadAgentEndpoint(
        korv::path::Join(ctx.installPath, "service/lib/Network/network.dat"), &debugLog);
    ctx.ownAddress = endpoint.ownAddress;
    ctx.agentPort = endpoint.agentPort;

    list = std::make_unique<CKorvFMonGroupList>(ctx);
    list->Load();

    bool started = true;
    for (auto& group : list->m_groups) {
      CKorvFMonGroup* g = group.get();
      try {
        std::promise<long> tid;
        auto tidFuture = tid.get_future();
        g->m_thread = std::thread([g, &tid] {
          tid.set_value(static_cast<long>(::gettid()));
          FileMonGroupThread(*g);
          g->m_ended = true;
        });
        ctx.Debug("GroupID=[%s] ThreadId=[%ld] started.", g->m_strId.c_str(), tidFuture.get());
      } catch (const std::system_error& e) {
        ctx.Debug("AfxBeginThread() error. code=%d", e.code().value());
        started = false;
        break;
      }
    }
    if (!started) break;

    auto stopEvent = korv::mon::OpenServiceStopEvent();
    if (!stopEvent) {
      ctx.Message(412);
      break;
    }
    if (korv::mon::WaitServiceStop(*stopEvent)) exitCode = 0;
  } while (false);

  // Workers end at their next wait; a worker still busy after the bound is
  // left to the end of the process.
  korv::mon::ProcessStop().Set();
  const auto until = std::chrono::steady_clock::now() + kJoinBound;
  if (list) {
    for (auto& group : list->m_groups) {
      if (!group->m_thread.joinable()) continue;
      while (!group->m_ended && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (group->m_ended) {
        group->m_thread.join();
      } else {
        ctx.Debug("GroupID=[%s] did not end in time.", group->m_strId.c_str());
        clean = false;
      }
    }
  }
  if (!korv::mon::WaitCommandThreads(std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now() > std::chrono::seconds(1) ? until - std::chrono::steady_clock::now()
                                                                             : std::chrono::seconds(1))))
    clean = false;
  ctx.Message(401);
  debugLog.Printf("filemonsvc.exe: main process ended. PID=%d(0x%x)", pid, pid);
  if (!clean) {
    // Something still uses the groups: end without freeing them.
    std::fflush(nullptr);
    korv::front::Ended(exitCode);
    ::_exit(exitCode);
  }
  list.reset();
  return exitCode;
}
