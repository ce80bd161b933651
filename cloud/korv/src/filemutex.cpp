/*
 * Holds an exclusive flock through one open descriptor and counts how often it was taken. New
 * opens the descriptor, LockWithTimeout polls for the lock, and Unlock and Close give it back. The
 * count and the descriptor must change together, since Close uses both to decide what is left to
 * release.
 */
#include "korvcloud/filemutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include "korv/filemode.h"

namespace korv::cloud {

FileMutex::FileMutex(FileMutex&& o) noexcept : fd_(o.fd_), lockCounter_(o.lockCounter_) {
  // The source is left without a descriptor, so its destructor neither unlocks nor closes what the
  // new object now owns.
  o.fd_ = -1;
  o.lockCounter_ = 0;
}

FileMutex::~FileMutex() { Close(); }

std::pair<std::unique_ptr<FileMutex>, Status> FileMutex::New(const std::string& path) {
  // c_str() would end at the NUL and a different file would be opened.
  if (path.find('\0') != std::string::npos) return {nullptr, Error::Plain("invalid path: contains NUL")};
  int fd = korv::files::OpenOrCreate(path, korv::files::Kind::File, O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  // A folder in the log's place still locks; opening it for writing then fails
  // with its own message.
  if (fd < 0 && errno == EISDIR) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
  if (fd < 0) return {nullptr, Error::File("open", path, errno)};
  return {std::unique_ptr<FileMutex>(new FileMutex(fd)), std::nullopt};
}

// Tries before it looks at the clock, so a zero wait still makes one attempt. A timeout returns
// {true, no error}, so callers must test both values.
std::pair<bool, Status> FileMutex::LockWithTimeout(std::chrono::nanoseconds wait) {
  if (fd_ < 0) return {false, Error::Plain("lock: file mutex closed")};
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait);
  const auto end = std::chrono::steady_clock::now() + ms;
  for (;;) {
    // Succeeds at once when this object already holds the lock; the count then goes from 1 to 2.
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      ++lockCounter_;
      return {false, std::nullopt};
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return {false, Error::Plain(std::string("flock: ") + std::strerror(errno))};
    if (std::chrono::steady_clock::now() >= end) return {true, std::nullopt};
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

Status FileMutex::Unlock() {
  if (fd_ < 0 || lockCounter_ <= 0) return Error::Plain("unlock: not locked");
  // flock does not nest: the file stays locked until the last counted unlock.
  if (lockCounter_ == 1 && ::flock(fd_, LOCK_UN) != 0)
    return Error::Plain(std::string("flock: ") + std::strerror(errno));
  --lockCounter_;
  return std::nullopt;
}

Status FileMutex::Close() {
  while (lockCounter_ > 0)
    if (Unlock()) break;
  if (fd_ < 0) return std::nullopt;
  const int fd = fd_;
  // Cleared before the close, so a second Close, or the destructor after one, returns early.
  fd_ = -1;
  lockCounter_ = 0;
  if (::close(fd) != 0) return Error::Plain(std::string("close: ") + std::strerror(errno));
  return std::nullopt;
}

}  // namespace korv::cloud
