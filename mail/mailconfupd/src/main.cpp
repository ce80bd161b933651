// The viewers' updater: holds "Korvane_MailExchager_Notify_Mutex_Exists",
// serves the pipe "MailViewer" to any number of viewers and counters (each
// registers with {6, pid}) and passes every notice of the four mailslots,
// unchanged and in arrival order, to every connected client, the writer
// included. A client whose socket stays full for a second is dropped; it
// reconnects and reloads. Bulk notices {7, n} of the viewers are opened
// here into their {1, id} notices, since the file can be read only once.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "korv/front.h"
#include "korv/filemode.h"
#include "korv/mailconfvw/env.h"
#include "korv/mailconfvw/helpers.h"
#include "korv/mailslot.h"
#include "korv/pipe.h"
#include "korv/sync.h"
#include "korv/sysroot.h"

namespace mcv = korv::mailconfvw;

namespace {

int g_stopPipe[2] = {-1, -1};

void OnSignal(int) {
  const char b = 1;
  [[maybe_unused]] ssize_t w = ::write(g_stopPipe[1], &b, 1);
}

struct Client {
  std::unique_ptr<korv::PipeConnection> conn;
  int pid = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {"mailconfupd", "usage: mailconfupd\n"
    "The updater of the mail confirmation viewers: started by the viewers, takes no\n"
    "arguments, runs while they run.", 1, 2})) return *end;
  mcv::TKorvVwMngInfo env;
  env.ReadEnvironment();
  mcv::TKorvVGUILog log;
  if (!env.LogFolder.empty()) {
    log.LogFile = env.LogFolder + "/mailconfupd.log";
    log.MutexName = "Korvane_mailconfupd_Log_Mutex";
  }

  auto held = korv::NamedMutex::Create(mcv::kUpdaterMutex);
  if (!held) return 1;
  const auto lr = held->Lock(2000);
  if (lr != korv::WaitResult::Signaled && lr != korv::WaitResult::Abandoned) {
    log.Printf("main:another mailconfupd runs.");
    return 0;
  }
  // Two starters may both find the mutex of a killed updater abandoned; a
  // lock on a file, dropped by the kernel with its holder, leaves one.
  const std::string lockPath = (korv::ObjectsDir() / "mailconfupd.lock").string();
  const int lockFd = korv::files::OpenOrCreate(lockPath.c_str(), korv::files::Kind::File, O_RDWR | O_CLOEXEC);
  bool sole = false;
  for (int i = 0; lockFd >= 0 && i < 20 && !(sole = ::flock(lockFd, LOCK_EX | LOCK_NB) == 0); ++i) ::usleep(100000);
  if (!sole) {
    log.Printf("main:another mailconfupd runs.");
    return 0;
  }

  if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  korv::SetPipeLogHook([&log](const std::string& line) { log.Printf("peer:%s", line.c_str()); });
  korv::PipeError err;
  auto server = korv::PipeServer::Create(mcv::kUpdaterPipe, sizeof(MailConfNotice), &err);
  if (!server) {
    log.Printf("main:Fail in CreateNamedPipe().[Code=%d]", err.code);
    return 1;
  }
  const char* slotNames[] = {mcv::kServiceSlot, mcv::kSendCmdSlot, mcv::kWatcherSlot, mcv::kViewerSlot};
  std::vector<std::unique_ptr<korv::MailslotServer>> slots;
  for (const char* name : slotNames) {
    auto s = korv::MailslotServer::Create(name, 64, &err);
    if (!s) {
      log.Printf("main:Fail in CreateMailslot(%s).[Code=%d]", name, err.code);
      return 1;
    }
    slots.push_back(std::move(s));
  }
  log.Printf("main:Start.");

  std::vector<Client> clients;
  auto broadcast = [&](const MailConfNotice& n) {
    for (auto it = clients.begin(); it != clients.end();) {
      const auto st = it->conn->Send(&n, sizeof n, 1000);
      if (st != korv::PipeStatus::Ok) {
        log.Printf("main:client dropped.[PID=%d][%s]", it->pid, korv::PipeStatusName(st));
        it = clients.erase(it);
      } else {
        ++it;
      }
    }
  };

  for (;;) {
    std::vector<pollfd> fds;
    fds.push_back({g_stopPipe[0], POLLIN, 0});
    fds.push_back({server->ListenFd(), POLLIN, 0});
    for (const auto& s : slots) fds.push_back({s->Fd(), POLLIN, 0});
    const size_t pendingAt = fds.size();
    for (int fd : server->PendingFds()) fds.push_back({fd, POLLIN, 0});
    const size_t clientsAt = fds.size();
    for (const auto& c : clients) fds.push_back({c.conn->Fd(), POLLIN, 0});
    int timeout = -1;
    if (const int64_t deadline = server->PendingDeadlineNs()) {
      const int64_t left = (deadline - korv::detail::MonotonicNs()) / 1000000 + 1;
      timeout = left < 0 ? 0 : static_cast<int>(left);
    }
    const int n = ::poll(fds.data(), fds.size(), timeout);
    if (n < 0 && errno != EINTR) break;
    if (fds[0].revents) break;
    bool accept = fds[1].revents != 0 || timeout >= 0;
    for (size_t i = pendingAt; i < clientsAt; ++i) accept = accept || fds[i].revents;
    if (accept)
      for (auto& c : server->AcceptReady()) clients.push_back({std::move(c), 0});
    // Registrations and departures.
    std::vector<bool> gone(clients.size(), false);
    for (size_t i = clientsAt; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      Client& c = clients[i - clientsAt];
      for (;;) {
        MailConfNotice r{};
        size_t size = 0;
        const auto st = c.conn->Recv(&r, sizeof r, &size, 0);
        if (st == korv::PipeStatus::Timeout) break;
        if (st != korv::PipeStatus::Ok && st != korv::PipeStatus::Truncated) {
          log.Printf("main:client closed.[PID=%d]", c.pid);
          gone[i - clientsAt] = true;
          break;
        }
        if (st == korv::PipeStatus::Ok && size == sizeof r && r.dwRequest == mcv::kNoticeRegister) {
          c.pid = r.dwID;
          log.Printf("main:registered.[PID=%d]", c.pid);
        }
      }
    }
    for (size_t i = gone.size(); i-- > 0;)
      if (gone[i]) clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
    // Notices, in arrival order per mailslot.
    for (size_t s = 0; s < slots.size(); ++s) {
      if (!fds[2 + s].revents) continue;
      for (;;) {
        MailConfNotice m{};
        size_t size = 0;
        const auto st = slots[s]->Read(&m, sizeof m, &size, 0);
        if (st == korv::PipeStatus::Timeout) break;
        if (st != korv::PipeStatus::Ok || size != sizeof m) continue;
        if (m.dwRequest == mcv::kNoticeBulkFile && !env.TempFolder.empty()) {
          std::vector<uint32_t> ids;
          if (mcv::ReadBulkNoticeFile(env.TempFolder, m.dwID, ids)) {
            log.Printf("main:bulk notice[%s][n=%d][IDs=%d]", slotNames[s], m.dwID, static_cast<int>(ids.size()));
            for (uint32_t id : ids) broadcast({mcv::kNoticeChanged, static_cast<int32_t>(id)});
            continue;
          }
        }
        broadcast(m);
      }
    }
  }
  log.Printf("main:End.");
  return 0;
}
