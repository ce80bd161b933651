/*
 * Sets a cancel flag once and makes an eventfd readable with it; further triggers return before
 * the write.
 */
#include "korvcmd/cancel.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace korvcmd {

Cancel::Cancel() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
Cancel::~Cancel() {
  if (fd_ >= 0) ::close(fd_);
}
void Cancel::Trigger() {
  if (cancelled_.exchange(true)) return;
  const uint64_t one = 1;
  if (fd_ >= 0) [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
}

}  // namespace korvcmd
