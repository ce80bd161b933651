#include "korv/test/readwatch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace korv::test {

ReadWatch::ReadWatch(const std::filesystem::path& path) {
  fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd_ < 0) return;
  // A close after reading only: the test's own writes close with IN_CLOSE_WRITE.
  if (::inotify_add_watch(fd_, path.c_str(), IN_CLOSE_NOWRITE) < 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

ReadWatch::~ReadWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool ReadWatch::WaitRead(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return false;
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    alignas(inotify_event) char buf[4096];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      for (ssize_t at = 0; at < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
        // Events of entries inside a watched folder carry their name; the folder's own do not.
        if ((ev->mask & IN_CLOSE_NOWRITE) && ev->len == 0) return true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left.count()));
  }
}

}  // namespace korv::test
