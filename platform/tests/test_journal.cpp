// The journal sender against a socket bound where the journal's is, in a
// mount namespace of its own (a fresh /run), so no real journal is touched
// and none is needed.
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "korv/journal.h"

namespace {

constexpr char kSocket[] = "/run/systemd/journal/socket";

// A journal's listening end; -1 when it could not be made.
int Listen() {
  ::mkdir("/run/systemd", 0755);
  ::mkdir("/run/systemd/journal", 0755);
  ::unlink(kSocket);
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, kSocket, sizeof kSocket);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return -1;
  return fd;
}

// The entries waiting at the listener, each as received.
std::vector<std::string> Taken(int fd) {
  std::vector<std::string> out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) return out;
    out.emplace_back(buf, static_cast<size_t>(n));
  }
}

bool SendLine(const char* text) { return korv::journal::Send({{"MESSAGE", text}}); }

// Runs the steps in a child with a private /run; the child's exit code
// names the first step that failed (0: all held).
int InPrivateRun(int (*steps)()) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", "/run", "tmpfs", 0, nullptr) != 0)
      ::_exit(100);
    ::_exit(steps());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int JournalComingLate() {
  // None listening: missed, and noted.
  if (SendLine("one")) return 1;
  const int fd = Listen();
  if (fd < 0) return 2;
  // Within the bound the socket is not tried for each line.
  if (SendLine("two")) return 3;
  if (!Taken(fd).empty()) return 4;
  std::this_thread::sleep_for(korv::journal::kAbsentRetry + std::chrono::milliseconds(300));
  // Then it is, and while the journal listens each line reaches it.
  for (const char* line : {"three", "four", "five"})
    if (!SendLine(line)) return 5;
  const auto got = Taken(fd);
  if (got.size() != 3 || got[0].find("MESSAGE=three\n") == std::string::npos ||
      got[2].find("MESSAGE=five\n") == std::string::npos)
    return 6;
  // Its socket gone (a journal stopped): noted again at the next line.
  ::close(fd);
  ::unlink(kSocket);
  if (SendLine("six")) return 7;
  const int again = Listen();
  if (again < 0) return 8;
  if (SendLine("seven") || !Taken(again).empty()) return 9;
  return 0;
}

int BoundButNotListening() {
  // A socket file left by a journal that ended: nobody bound to it.
  const int fd = Listen();
  if (fd < 0) return 1;
  ::close(fd);
  if (SendLine("one")) return 2;
  const int again = Listen();
  if (again < 0) return 3;
  if (SendLine("two") || !Taken(again).empty()) return 4;
  return 0;
}

TEST(Journal, AJournalNotListeningIsNotedAndTriedAgainAfterItsBound) {
  EXPECT_EQ(0, InPrivateRun(JournalComingLate));
}

TEST(Journal, ASocketNobodyHoldsCountsAsNoJournal) {
  EXPECT_EQ(0, InPrivateRun(BoundButNotListening));
}

}  // namespace
