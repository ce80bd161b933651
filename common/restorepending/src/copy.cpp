/*
 * Copies one plain file with its times and a bounded mode and returns an errno, which the file
 * plan's folder rollback uses to put changed files back.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "korv/filemode.h"
#include "korv/restorepending.h"

namespace korv::pending {

int CopyFileKeepingTimes(const std::string& from, const std::string& to) {
  const RestoreTurn turn;  // the restore's own stores
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  struct stat st{};
  ::fstat(in, &st);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0660);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    return e;
  }
  int err = 0;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    // A short write counts as a failure too and may leave errno at 0; EIO then keeps the result
    // from reading as success.
    if (n < 0 || ::write(out, buf, static_cast<size_t>(n)) != n) {
      err = errno ? errno : EIO;
      break;
    }
  }
  // Set after the last write, since a write moves the modification time again.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::futimens(out, times);
  GiveFileMode(out, st.st_mode);
  // Closing can report a late write error.
  if (::close(out) != 0 && !err) err = errno;
  ::close(in);
  return err;
}

void GiveFileMode(int fd, mode_t sourceMode) {
  (void)korv::files::Adopt(fd, korv::files::Kind::File);
  (void)::fchmod(fd, korv::files::ReplacedMode(sourceMode, korv::files::Kind::File));
}

}  // namespace korv::pending
