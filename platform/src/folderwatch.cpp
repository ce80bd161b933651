// Folder change notification over inotify (see korv/folderwatch.h).

#include "korv/folderwatch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace korv {

namespace {
constexpr uint32_t kNameEvents = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE;
constexpr uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF;
}  // namespace

std::unique_ptr<FolderWatch> FolderWatch::Create(const std::filesystem::path& folder, int* error) {
  auto fail = [&](int e) -> std::unique_ptr<FolderWatch> {
    if (error != nullptr) *error = e;
    return nullptr;
  };
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return fail(errno);
  if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return fail(errno);
  int wd = ::inotify_add_watch(fd, folder.c_str(), kNameEvents | kSelfEvents | IN_ONLYDIR);
  if (wd < 0) {
    int e = errno;
    ::close(fd);
    return fail(e);
  }
  std::unique_ptr<FolderWatch> w(new FolderWatch());
  w->folder_ = folder;
  w->fd_ = fd;
  w->wd_ = wd;
  if (error != nullptr) *error = 0;
  return w;
}

FolderWatch::~FolderWatch() {
  if (fd_ >= 0) ::close(fd_);
}

int FolderWatch::ReadEvents() {
  if (fd_ < 0) return -1;
  int count = 0;
  alignas(inotify_event) char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return -1;
    }
    if (n == 0) break;
    for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      if (ev->mask & IN_Q_OVERFLOW) {
        ++pending_;
      } else if (ev->mask & (kSelfEvents | IN_IGNORED)) {
        // The folder itself went away: one last signal, then never again.
        if (!gone_) ++pending_;
        gone_ = true;
      } else if (!gone_ && (ev->mask & kNameEvents)) {
        ++pending_;
      }
      ++count;
    }
  }
  return count;
}

bool FolderWatch::Rearm() {
  if (fd_ < 0) return false;
  if (ReadEvents() < 0) return false;
  return !gone_;
}

WaitResult FolderWatch::TryAcquire() {
  if (ReadEvents() < 0) return WaitResult::Failed;
  if (pending_ == 0) return WaitResult::Timeout;
  pending_ = 0;
  return WaitResult::Signaled;
}

}  // namespace korv
