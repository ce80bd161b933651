#include "korvfilewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>

namespace korv::files {

namespace {

// Writes every piece in order; false with errno set on a failed write.
bool WriteAll(int fd, const std::vector<std::string_view>& pieces) {
  std::vector<iovec> iov;
  iov.reserve(std::min<size_t>(pieces.size(), IOV_MAX));
  size_t next = 0;  // first piece not yet in iov
  while (next < pieces.size() || !iov.empty()) {
    while (next < pieces.size() && iov.size() < IOV_MAX) {
      if (!pieces[next].empty())
        iov.push_back({const_cast<char*>(pieces[next].data()), pieces[next].size()});
      ++next;
    }
    if (iov.empty()) break;
    const ssize_t n = ::writev(fd, iov.data(), static_cast<int>(iov.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    // Drop what went out; a piece written in part stays at the front.
    size_t done = static_cast<size_t>(n), drop = 0;
    while (drop < iov.size() && done >= iov[drop].iov_len) done -= iov[drop++].iov_len;
    iov.erase(iov.begin(), iov.begin() + static_cast<std::ptrdiff_t>(drop));
    if (!iov.empty()) {
      iov.front().iov_base = static_cast<char*>(iov.front().iov_base) + done;
      iov.front().iov_len -= done;
    }
  }
  return true;
}

}  // namespace

FileWriteResult ReplaceFileDurably(const std::string& path, std::string_view bytes, korv::files::Kind kind,
                                   bool syncFolder) {
  return ReplaceFileDurably(path, std::vector<std::string_view>{bytes}, kind, syncFolder);
}

FileWriteResult ReplaceFileDurably(const std::string& path, const std::vector<std::string_view>& pieces,
                                   korv::files::Kind kind, bool syncFolder) {
  FileWriteResult r;
  // The temporary is made first: its failure is told apart from a later one.
  const std::filesystem::path target(path);
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    r.err = errno;
    r.createFailed = true;
    return r;
  }
  r.err = korv::files::Replace(target, std::span<const std::string_view>(pieces), kind, syncFolder);
  return r;
}

FileWriteResult WriteFileInPlace(const std::string& path, const std::vector<std::string_view>& pieces,
                                 korv::files::Kind kind) {
  FileWriteResult r;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, korv::files::ModeOf(kind));
  if (fd < 0) {
    r.err = errno;
    r.createFailed = true;
    return r;
  }
  auto fail = [&](int err) {
    ::close(fd);
    r.err = err ? err : EIO;
    return r;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return fail(EINVAL);
  if (::ftruncate(fd, 0) != 0) return fail(errno);
  if (const int e = korv::files::Adopt(fd, kind); e != 0) return fail(e);
  if (!WriteAll(fd, pieces)) return fail(errno);
  // Starts the write-out (blocks allocated now, so the data go ahead of a
  // later rename); only a failure to start it is an error.
  if (::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0 && errno != ESPIPE && errno != EINVAL &&
      errno != ENOSYS)
    return fail(errno);
  if (::close(fd) != 0) r.err = errno;
  return r;
}

}  // namespace korv::files
