// mncmdsvc: the receiver of the command queue (outside/cmdqueue): takes each
// command record from the pipe "korvane_cmdqueue", answers whether it was
// queued, and starts the command as its argument vector (never through a
// shell). Commands run side by side; their ends are logged. It stops on the
// service stop event, on SIGINT or SIGTERM, and when the program that
// started it (the notification service) has ended.
#include <unistd.h>

#include <csignal>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "cmdqueue.h"
#include "korv/pipe.h"
#include "korv/process.h"
#include "korv/sync.h"
#include "logcore.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

std::string Joined(const std::vector<std::string>& argv) {
  std::string s;
  for (const auto& a : argv) {
    if (!s.empty()) s += ' ';
    s += a.find_first_of(" \"") == std::string::npos ? a : "\"" + a + "\"";
  }
  return s;
}

}  // namespace

int main() {
  std::signal(SIGINT, [](int) { g_stop = 1; });
  std::signal(SIGTERM, [](int) { g_stop = 1; });
  std::signal(SIGPIPE, SIG_IGN);
  korv::logcore::Log log("Command", "mncmdsvc.log");
  const pid_t parent = ::getppid();
  auto stopEvent = korv::NamedEvent::Open("KorvaneServiceStopEvent");
  korv::PipeError err;
  auto server = korv::PipeServer::Create(korv::cmdqueue::kPipeName, korv::cmdqueue::kMaxRecord, &err);
  if (!server) {
    LogPrintf(log.Handle(), "mncmdsvc: cannot serve %s. code=%d", std::string(korv::cmdqueue::kPipeName).c_str(),
              err.code);
    return 1;
  }
  LogPrintf(log.Handle(), "mncmdsvc started. PID=[%d]", static_cast<int>(::getpid()));
  std::list<std::unique_ptr<korv::Process>> running;
  std::vector<std::byte> buf(korv::cmdqueue::kMaxRecord);
  while (!g_stop && ::getppid() == parent && !(stopEvent && stopEvent->IsSet())) {
    for (auto it = running.begin(); it != running.end();) {
      if ((*it)->IsRunning()) {
        ++it;
        continue;
      }
      const auto st = (*it)->Status();
      LogPrintf(log.Handle(), "mncmdsvc: command ended. PID=[%d] code=%d", static_cast<int>((*it)->Pid()),
                st ? st->ShellCode() : -1);
      it = running.erase(it);
    }
    auto c = server->Accept(500);
    if (!c) continue;
    size_t n = 0;
    if (c->Recv(buf, &n, 2000) != korv::PipeStatus::Ok) continue;
    const auto cmd = korv::cmdqueue::DecodeRequest(std::string_view(reinterpret_cast<const char*>(buf.data()), n));
    bool queued = false;
    if (!cmd) {
      LogPrintf(log.Handle(), "mncmdsvc: malformed record refused. size=%zu", n);
    } else {
      korv::SpawnOptions o;
      o.stdoutSpec = korv::StdioSpec::Null();
      o.stderrSpec = korv::StdioSpec::Null();
      korv::SpawnError se;
      auto p = korv::Process::Spawn(cmd->argv, o, &se);
      if (p) {
        queued = true;
        LogPrintf(log.Handle(), "mncmdsvc: %s command started. PID=[%d] Cmd[%s]", cmd->tag.c_str(),
                  static_cast<int>(p->Pid()), Joined(cmd->argv).c_str());
        running.push_back(std::move(p));
      } else {
        LogPrintf(log.Handle(), "mncmdsvc: %s command not started. %s Cmd[%s]", cmd->tag.c_str(),
                  se.Message().c_str(), Joined(cmd->argv).c_str());
      }
    }
    const std::string answer = korv::cmdqueue::EncodeAnswer(queued);
    c->Send(answer.data(), answer.size(), 2000);
  }
  // Commands started keep running.
  for (auto& p : running) p->Detach();
  LogPrintf(log.Handle(), "mncmdsvc stopped. PID=[%d]", static_cast<int>(::getpid()));
  return 0;
}
