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

// What the public lines call a call script's command.
const korv::notify::CommandName kName{"", "IP電話の通知スクリプトのコマンド"};

// Commands started without waiting: collected when they have ended, each
// one that ended with an error named then.
struct Running {
  std::unique_ptr<korv::Process> proc;
  std::string shown;
};
std::mutex g_runningMu;
std::vector<Running> g_running;

void Reap() {
  std::lock_guard<std::mutex> lk(g_runningMu);
  for (auto it = g_running.begin(); it != g_running.end();) {
    if (it->proc->IsRunning()) {
      ++it;
      continue;
    }
    if (const auto es = it->proc->Wait(0)) korv::notify::CommandEnded(kName, it->shown, *es);
    it = g_running.erase(it);
  }
}

void KeepRunning(std::unique_ptr<korv::Process> p, const std::string& shown) {
  Reap();
  p->Detach();  // left running when the service ends
  std::lock_guard<std::mutex> lk(g_runningMu);
  g_running.push_back({std::move(p), shown});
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
  if (!folder.empty()) argv[0] = korv::path::Join(korv::path::MapWindowsPath(folder), argv[0]);
  const std::string shown = korv::notify::GetCommandLineBuffer({}, args);
  std::string cmdline = shown;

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
    std::string why;
    int code = 0;
    proc = korv::notify::StartCommand(argv, opt, &why, &code);
    cmdline = korv::notify::GetCommandLineBuffer({}, argv);
    Log("%s:CmdLine=[%s]", me, cmdline.c_str());
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    if (!proc) {
      Log("%s:CreateProcess(%s) error.code=%d %s", me, cmdline.c_str(), code, why.c_str());
      if (cmdlog) {
        LogPrintf(cmdlog, Msg(612).c_str(), code);
        LogPrintf(cmdlog, "%s", why.c_str());
        LogPrintf(cmdlog, Msg(629).c_str(), cmdline.c_str());
      }
      korv::notify::CommandNotRun(kName, shown, why);
    } else if (cmdlog) {
      LogPrintf(cmdlog, "%s", Msg(613).c_str());
      LogPrintf(cmdlog, Msg(629).c_str(), cmdline.c_str());
    }
#pragma GCC diagnostic pop
    if (cmdlog) LogClose(cmdlog);
    if (owned) mutex->Unlock();
    if (!proc) {
      errno = code;
      out = 1;
      return false;
    }
  }
  if (!wait) {
    out = 0;
    KeepRunning(std::move(proc), shown);
    return true;
  }
  pollfd fds[2] = {{Svc().stop.Fd(), POLLIN, 0}, {proc->PidFd(), POLLIN, 0}};
  for (;;) {
    const int r = ::poll(fds, proc->PidFd() >= 0 ? 2 : 1, proc->PidFd() >= 0 ? -1 : 200);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      Log("%s:WaitForMultipleObjects(CLD) error.code=%d", me, errno);
      KeepRunning(std::move(proc), shown);
      out = 2;
      return false;
    }
    if (fds[0].fd >= 0 && (fds[0].revents & POLLIN)) {
      // The service stops: the command runs on.
      KeepRunning(std::move(proc), shown);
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
  korv::notify::CommandEnded(kName, shown, *es);
  return true;
}

}  // namespace korv::ipphone
