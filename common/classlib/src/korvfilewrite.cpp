#include "korvfilewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace korv::classlib {

FileWriteResult ReplaceFileDurably(const std::string& path, std::string_view bytes, mode_t newMode, bool keepMode,
                                   bool syncFolder) {
  namespace fs = std::filesystem;
  FileWriteResult r;
  const fs::path target(path);
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string tmpl = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) {
    r.err = errno;
    r.createFailed = true;
    return r;
  }
  auto fail = [&](int err, bool closed) {
    if (!closed) ::close(fd);
    ::unlink(tmpl.c_str());
    r.err = err ? err : EIO;
    return r;
  };
  struct stat st {};
  const mode_t mode = keepMode && ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : newMode;
  if (::fchmod(fd, mode) != 0) return fail(errno, false);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n < 0 ? errno : EIO, false);
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno, false);
  if (::close(fd) != 0) return fail(errno, true);
  if (::rename(tmpl.c_str(), path.c_str()) != 0) return fail(errno, true);
  const int dfd = syncFolder ? ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return r;
}

}  // namespace korv::classlib
