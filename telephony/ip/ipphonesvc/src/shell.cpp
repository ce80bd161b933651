// The command runner of the call scripts.
#include <poll.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include "ipphonesvc/script.h"
#include "ipphonesvc/service.h"
#include "korv/path.h"
#include "korv/process.h"
#include "korv/sync.h"
#include "korvnotify/shellcmd.h"
#include "logcore.h"
#include "msglib.h"

namespace korv::ipphone {

namespace {

constexpr const char* kCommandLogMutex = "KorvaneSrvExecCommandLogMutex";

// Commands started without waiting: collected when they have ended.
std::mutex g_runningMu;
std::vector<std::unique_ptr<korv::Process>> g_running;

void Reap() {
  std::lock_guard<std::mutex> lk(g_runningMu);
  for (auto it = g_running.begin(); it != g_running.end();)
    it = (*it)->IsRunning() ? it + 1 : g_running.erase(it);
}

void KeepRunning(std::unique_ptr<korv::Process> p) {
  Reap();
  p->Detach();  // left running when the service ends
  std::lock_guard<std::mutex> lk(g_runningMu);
  g_running.push_back(std::move(p));
}

std::string Msg(int n) {
  const char* t = KorvMsgText(n);
  return t ? t : "";
}

}  // namespace

bool bel_shell_exec3(const std::string& folder, const std::vector<std::string>& args, int* status, bool wait) {
  static const char* const me = "bel_shell_exec3";
  int dummy = 0;
  int& out = status ? *status : dummy;
  if (args.empty() || args[0].empty()) {
    out = 1;
    return false;
  }
  Log("%s:start. exec shell=[%s]", me, args[0].c_str());
  std::vector<std::string> argv = args;
  if (argv[0].find('\\') != std::string::npos) argv[0] = korv::path::MapWindowsPath(argv[0]);
  if (!folder.empty()) argv[0] = korv::path::Join(korv::path::MapWindowsPath(folder), argv[0]);
  const std::string cmdline = korv::notify::GetCommandLineBuffer({}, argv);
  Log("%s:CmdLine=[%s]", me, cmdline.c_str());

  std::unique_ptr<korv::Process> proc;
  {
    std::unique_ptr<korv::NamedMutex> mutex = korv::NamedMutex::Create(kCommandLogMutex);
    bool owned = false;
    if (!mutex) {
      Log("%s:CreateMutex(%s) error.%d", me, kCommandLogMutex, errno);
    } else {
      const korv::WaitResult r = mutex->Lock(korv::kInfinite);
      owned = r == korv::WaitResult::Signaled || r == korv::WaitResult::Abandoned;
    }
    KorvLogHandle cmdlog = LogOpen("Command", nullptr);
    if (!cmdlog) Log("%s:LogOpen(%s) error.%d", me, "Command", errno);
    korv::SpawnOptions opt;
    opt.group = korv::SpawnOptions::Group::NewGroup;
    opt.stdinSpec = korv::StdioSpec::Null();
    opt.stdoutSpec = korv::StdioSpec::Null();
    opt.stderrSpec = korv::StdioSpec::Null();
    korv::SpawnError err;
    proc = korv::Process::Spawn(argv, opt, &err);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    if (!proc) {
      Log("%s:CreateProcess(%s) error.code=%d", me, cmdline.c_str(), err.code);
      if (cmdlog) {
        LogPrintf(cmdlog, Msg(612).c_str(), err.code);
        LogPrintf(cmdlog, Msg(629).c_str(), cmdline.c_str());
      }
    } else if (cmdlog) {
      LogPrintf(cmdlog, "%s", Msg(613).c_str());
      LogPrintf(cmdlog, Msg(629).c_str(), cmdline.c_str());
    }
#pragma GCC diagnostic pop
    if (cmdlog) LogClose(cmdlog);
    if (owned) mutex->Unlock();
    if (!proc) {
      errno = err.code;
      out = 1;
      return false;
    }
  }
  if (!wait) {
    out = 0;
    KeepRunning(std::move(proc));
    return true;
  }
  pollfd fds[2] = {{Svc().stop.Fd(), POLLIN, 0}, {proc->PidFd(), POLLIN, 0}};
  for (;;) {
    const int r = ::poll(fds, proc->PidFd() >= 0 ? 2 : 1, proc->PidFd() >= 0 ? -1 : 200);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      Log("%s:WaitForMultipleObjects(CLD) error.code=%d", me, errno);
      KeepRunning(std::move(proc));
      out = 2;
      return false;
    }
    if (fds[0].fd >= 0 && (fds[0].revents & POLLIN)) {
      // The service stops: the command runs on.
      KeepRunning(std::move(proc));
      out = 0;
      return true;
    }
    if (!proc->IsRunning()) break;
  }
  const std::optional<korv::ExitStatus> es = proc->Wait(0);
  if (!es || es->kind == korv::ExitStatus::Kind::Unknown) {
    Log("%s:GetExitCodeProcess() error.code=%d", me, ECHILD);
    out = 3;
    return false;
  }
  out = es->ShellCode();
  Log("%s:ended [%s] exit status=%d", me, args[0].c_str(), out);
  return true;
}

}  // namespace korv::ipphone
