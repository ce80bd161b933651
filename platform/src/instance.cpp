/*
 * Lets one process at a time hold a name, by an exclusive flock on the file "instance.<name>" in
 * the objects folder. The lock alone decides who holds the name; the pid and parent written in the
 * file only tell others about the holder. Take keeps the locked descriptor open, so the kernel
 * frees the name however the process ends, and the file stays behind with its old text. HolderOf
 * and ChildHeldReason therefore test the lock before they read that text.
 */
#include "korv/instance.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <mutex>
#include <thread>
#include <vector>

#include "korv/filemode.h"
#include "korv/sysroot.h"

namespace korv::instance {

namespace {

using Clock = std::chrono::steady_clock;

std::string PathOf(std::string_view name) { return (ObjectsDir() / ("instance." + std::string(name))).string(); }

// The instance file, made when missing: never through a link or a fifo
// planted in the group's folder.
int Open(const std::string& path) {
  // The lock belongs to the open file, so without O_CLOEXEC a program the holder starts would
  // inherit it and keep the name taken after the holder ends.
  const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = ::open(path.c_str(), flags);
    if (fd < 0 && errno == ENOENT) {
      fd = files::Create(path, files::Kind::File, flags);
      // Another process made the file between the open and the create: go round and open that one.
      if (fd < 0 && errno == EEXIST) continue;
    }
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      errno = EINVAL;
      return -1;
    }
    return fd;
  }
  errno = EAGAIN;
  return -1;
}

// Signal 0 only tests for existence, and EPERM still means the process is there. Zero and negative
// pids would address process groups, hence the guard.
bool Alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// "pid parent\n" as the holder wrote it; the holder writes it right after
// taking the lock, so an empty file is read again a moment later.
Holder Read(int fd) {
  Holder h;
  for (int i = 0; i < 20; ++i) {
    char buf[64] = {};
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    if (n > 0) {
      const char* p = buf;
      const char* end = buf + n;
      auto r = std::from_chars(p, end, h.pid);
      if (r.ec == std::errc() && r.ptr < end && *r.ptr == ' ') std::from_chars(r.ptr + 1, end, h.parent);
      if (h.pid > 0) return h;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

// The descriptors of the instances this process holds: open for its life.
std::mutex g_mu;
std::vector<int>& Held() {
  static auto* v = new std::vector<int>;
  return *v;
}

}  // namespace

Taken Take(std::string_view name, Holder* holder, std::chrono::milliseconds orphanWait) {
  const std::string path = PathOf(name);
  const int fd = Open(path);
  if (fd < 0) return Taken::Failed;
  const auto until = Clock::now() + orphanWait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      const std::string me = std::to_string(::getpid()) + " " + std::to_string(::getppid()) + "\n";
      // Truncated first, as a shorter text would leave the tail of a longer old one: "812 640\n"
      // over "10234 10200\n" leaves "200\n" behind.
      if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, me.data(), me.size(), 0) != static_cast<ssize_t>(me.size())) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return Taken::Failed;
      }
      std::lock_guard lock(g_mu);
      Held().push_back(fd);
      return Taken::Yes;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      const int e = errno;
      ::close(fd);
      errno = e;
      return Taken::Failed;
    }
    const Holder h = Read(fd);
    // A holder whose starter is gone is ending: its place comes free soon.
    const bool orphan = h.parent > 1 && !Alive(h.parent);
    // A holder whose starter lives is reported at once; for an orphan the lock is tried again
    // every 50 ms until orphanWait has passed.
    if (!orphan || Clock::now() >= until) {
      if (holder) *holder = h;
      ::close(fd);
      return Taken::Held;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::optional<Holder> HolderOf(std::string_view name) {
  const std::string path = PathOf(name);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<Holder> out;
  // A shared lock granted means nobody holds the name, so the text in the file is stale and is not
  // read.
  if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
    ::flock(fd, LOCK_UN);
  } else if (errno == EWOULDBLOCK) {
    out = Read(fd);
  }
  ::close(fd);
  return out;
}

std::string HeldText(std::string_view name, const Holder& h) {
  std::string t = "another " + std::string(name) + " runs on this system root";
  if (h.pid > 0) {
    t += " (pid " + std::to_string(h.pid);
    if (h.parent > 1) t += ", started by pid " + std::to_string(h.parent);
    t += ")";
  }
  return t;
}

std::optional<std::string> ChildHeldReason(std::string_view name, int code, int heldCode) {
  // The name must still be held now: if the holder has ended since the child's exit, no reason is
  // given.
  if (code != heldCode) return std::nullopt;
  const auto h = HolderOf(name);
  if (!h) return std::nullopt;
  return std::string(name) + " cannot start: " + HeldText(name, *h);
}

}  // namespace korv::instance
