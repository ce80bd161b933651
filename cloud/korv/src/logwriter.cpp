/*
 * Appends text to a log file and, at a size limit, moves the content into a single ".1" backup.
 * NewLogWriter opens the file and hands the descriptor to a FileLogWriter, which owns it until
 * Close. Write finds the current end, lets Rotate copy and empty the file if the limit would be
 * reached, then writes and syncs. Nothing here locks, so writers that share a file have to take
 * turns.
 */
#include "korvcloud/logwriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include "korv/filemode.h"

namespace korv::cloud {

namespace {

std::string Reason(int err) { return std::strerror(err); }

class FileLogWriter final : public LogWriter {
 public:
  FileLogWriter(int fd, std::string path, int64_t limit) : fd_(fd), path_(std::move(path)), limit_(limit) {}
  ~FileLogWriter() override { Close(); }

  Status Close() override {
    if (fd_ < 0) return std::nullopt;
    const int fd = fd_;
    // Cleared before the close, so a second Close, or the destructor after an explicit one,
    // returns at once and cannot close a descriptor number that has since been reused.
    fd_ = -1;
    if (::close(fd) != 0) return Error::Plain("closing log file: " + Reason(errno));
    return std::nullopt;
  }

  std::pair<size_t, Status> Write(std::string_view p) override {
    // Looked up anew for each write, because another writer may have grown or emptied the file
    // since the last one.
    const off_t size = ::lseek(fd_, 0, SEEK_END);
    if (size < 0) return {0, Error::Plain("seeking file: " + Reason(errno))};
    // Reaching the limit is enough: with a limit of 1024 and 1000 bytes in the file, 24 more
    // rotate first and 23 do not.
    if (static_cast<int64_t>(size) + static_cast<int64_t>(p.size()) >= limit_)
      if (Status s = Rotate()) return {0, s};
    size_t done = 0;
    while (done < p.size()) {
      const ssize_t n = ::write(fd_, p.data() + done, p.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return {done, Error::Plain("writing log msg: " + Reason(errno))};
      }
      done += static_cast<size_t>(n);
    }
    if (::fsync(fd_) != 0) return {done, Error::Plain("syncing file: " + Reason(errno))};
    return {done, std::nullopt};
  }

 private:
  // Copies instead of renaming, so the path and the open descriptor keep naming the same file. The
  // log is emptied only after the whole copy succeeded; an earlier failure leaves its content in
  // place and makes Write return without writing.
  Status Rotate() {
    const std::string backup = path_ + ".1";
    const int dst = korv::files::OpenOrCreate(backup, korv::files::Kind::File, O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (dst < 0) return Error::Plain("opening destination file: " + Reason(errno));
    const int src = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (src < 0) {
      const int err = errno;
      ::close(dst);
      return Error::Plain("opening source file: " + Reason(err));
    }
    char buf[65536];
    Status result;
    for (;;) {
      const ssize_t n = ::read(src, buf, sizeof buf);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        result = Error::Plain("copying file content: " + Reason(errno));
        break;
      }
      ssize_t off = 0;
      while (off < n) {
        const ssize_t w = ::write(dst, buf + off, static_cast<size_t>(n - off));
        if (w < 0) {
          if (errno == EINTR) continue;
          result = Error::Plain("copying file content: " + Reason(errno));
          break;
        }
        off += w;
      }
      if (result) break;
    }
    // The backup has to be on disk before the truncation below removes the other copy.
    if (!result && ::fsync(dst) != 0) result = Error::Plain("copying file content: " + Reason(errno));
    ::close(src);
    ::close(dst);
    if (result) return result;
    if (::ftruncate(fd_, 0) != 0) return Error::Plain("truncating log file: " + Reason(errno));
    // Truncating does not move the offset; left at the old end, the next write would put a gap of
    // zero bytes before its text.
    if (::lseek(fd_, 0, SEEK_SET) < 0) return Error::Plain("seeking file: " + Reason(errno));
    return std::nullopt;
  }

  int fd_;
  std::string path_;
  int64_t limit_;
};

class NullWriter final : public LogWriter {
 public:
  Status Close() override { return std::nullopt; }
  std::pair<size_t, Status> Write(std::string_view p) override { return {p.size(), std::nullopt}; }
};

class SystemClock final : public Nower {
 public:
  std::chrono::system_clock::time_point Now() const override { return std::chrono::system_clock::now(); }
};

}  // namespace

std::pair<std::unique_ptr<LogWriter>, Status> NewLogWriter(const std::string& baseFileName, int64_t rotationSize) {
  if (rotationSize < 1) return {nullptr, Error::Plain("rotationSize must be greater than 0")};
  const int fd = korv::files::OpenOrCreate(baseFileName, korv::files::Kind::File, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return {nullptr, Error::Plain("opening log file: " + Reason(errno))};
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return {nullptr, Error::Plain("opening log file: " + Reason(EISDIR))};
  }
  if (::lseek(fd, 0, SEEK_END) < 0) {
    const int err = errno;
    ::close(fd);
    return {nullptr, Error::Plain("seeking file: " + Reason(err))};
  }
  return {std::make_unique<FileLogWriter>(fd, baseFileName, rotationSize), std::nullopt};
}

std::unique_ptr<LogWriter> NewNullWriter() { return std::make_unique<NullWriter>(); }

const Nower& SystemNower() {
  static const SystemClock clock;
  return clock;
}

}  // namespace korv::cloud
