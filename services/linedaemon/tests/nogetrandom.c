/* Preloaded into a program under test: the kernel has no random bytes. */
#include <errno.h>
#include <stddef.h>
#include <sys/types.h>

ssize_t getrandom(void* buf, size_t len, unsigned int flags) {
  (void)buf;
  (void)len;
  (void)flags;
  errno = ENOSYS;
  return -1;
}
