// The end of a foreign process through a pidfd (see korv/processwatch.h).

#include "korv/processwatch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace korv {

namespace {

int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

// Without a pidfd: a zombie still answers kill(), so look at its state too.
bool ProbeEnded(pid_t pid) {
  // Only ESRCH means gone; EPERM comes from a process that exists but may not be signalled.
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  // The process was there a moment ago, so a stat file that cannot be opened is taken as its end.
  if (fd < 0) return true;
  char buf[512];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return true;
  buf[n] = '\0';
  // The last ')' closes the command name, which may hold brackets itself; the state letter follows
  // after one blank.
  const char* close = std::strrchr(buf, ')');
  return close != nullptr && close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X');
}

}  // namespace

std::unique_ptr<ProcessWatch> ProcessWatch::Open(pid_t pid, int* error) {
  auto fail = [&](int e) -> std::unique_ptr<ProcessWatch> {
    if (error != nullptr) *error = e;
    return nullptr;
  };
  // kill() takes 0 and negative numbers for groups, so they must not get through.
  if (pid <= 0) return fail(EINVAL);
  int fd = PidfdOpen(pid);
  if (fd < 0) {
    int e = errno;
    // Only a kernel without the call leads to a watch without pidfd (pidfd_ is -1), which HasEnded
    // serves through ProbeEnded.
    if (e != ENOSYS) return fail(e);
    if (::kill(pid, 0) != 0 && errno == ESRCH) return fail(ESRCH);
  } else {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  std::unique_ptr<ProcessWatch> w(new ProcessWatch());
  w->pid_ = pid;
  w->pidfd_ = fd;
  if (error != nullptr) *error = 0;
  return w;
}

ProcessWatch::~ProcessWatch() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

bool ProcessWatch::HasEnded() const {
  if (pidfd_ < 0) return ProbeEnded(pid_);
  pollfd p{pidfd_, POLLIN, 0};
  // A time-out of 0 asks without waiting.
  int n = ::poll(&p, 1, 0);
  return n > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

bool ProcessWatch::WaitEnded(uint32_t timeoutMs) const {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Checked before the time left, so a time-out of 0 still reports an end.
    if (HasEnded()) return true;
    int waitMs = 10;
    if (timeoutMs != kInfinite) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) return false;
      waitMs = static_cast<int>(left);
    } else if (pidfd_ >= 0) {
      // No limit and a pidfd: poll may block until the process ends.
      waitMs = -1;
    }
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      ::poll(&p, 1, waitMs);
    } else {
      // Nothing wakes this sleep, so it is kept to 10 ms at most: 300 ms left sleeps 10, 4 ms left
      // sleeps 4.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(waitMs, 10)));
    }
  }
}

WaitResult ProcessWatch::TryAcquire() { return HasEnded() ? WaitResult::Signaled : WaitResult::Timeout; }

}  // namespace korv
