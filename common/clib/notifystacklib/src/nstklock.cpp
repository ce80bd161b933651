#include "nstklock.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

namespace korv::nstk {

namespace {

constexpr uint32_t kReady = 0x4B434F4C;  // "LOCK"

const std::string& Boot() {
  static const std::string id = [] {
    char buf[PageLock::kBootSize] = {};
    const int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      (void)!::read(fd, buf, PageLock::kBootSize - 1);
      ::close(fd);
    }
    std::string b(buf, ::strnlen(buf, sizeof buf));
    while (!b.empty() && (b.back() == '\n' || b.back() == ' ')) b.pop_back();
    return b;
  }();
  return id;
}

std::atomic_ref<uint32_t> Word(char* at) { return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(at)); }

bool InitMutex(pthread_mutex_t* m) {
  pthread_mutexattr_t a;
  if (::pthread_mutexattr_init(&a) != 0) return false;
  const bool ok = ::pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED) == 0 &&
                  ::pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST) == 0 && ::pthread_mutex_init(m, &a) == 0;
  ::pthread_mutexattr_destroy(&a);
  return ok;
}

}  // namespace

bool PageLock::Ready() const {
  if (!page_ || Boot().empty() || Word(page_ + kMarkAt).load(std::memory_order_acquire) != kReady) return false;
  const char* boot = page_ + kBootAt;
  return ::strnlen(boot, kBootSize) == Boot().size() && std::memcmp(boot, Boot().data(), Boot().size()) == 0;
}

void PageLock::Make() {
  if (!page_ || Boot().empty() || Ready()) return;
  Flock lock(fd_);
  if (!lock.Held() || Ready()) return;
  // Not ready while it is made (one of an earlier boot may be marked).
  Word(page_ + kMarkAt).store(0, std::memory_order_release);
  if (!InitMutex(Mutex())) return;
  char* boot = page_ + kBootAt;
  std::memset(boot, 0, kBootSize);
  std::memcpy(boot, Boot().data(), std::min(Boot().size(), kBootSize - 1));
  Word(page_ + kMarkAt).store(kReady, std::memory_order_release);
}

int PageLock::Take() {
  int r = 0;
  for (;;) {
    timespec until{};
    ::clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 2;
    r = ::pthread_mutex_timedlock(Mutex(), &until);
    if (r != ETIMEDOUT) break;
    // Held that long: by a live writer, or left taken by one the kernel
    // never saw end (the file copied back while taken, say): the owner's
    // thread ID leads the mutex.
    const uint32_t owner = Word(reinterpret_cast<char*>(Mutex())).load(std::memory_order_acquire) & 0x3FFFFFFFu;
    if (owner == 0 || ::kill(static_cast<pid_t>(owner), 0) == 0 || errno != ESRCH) continue;
    Flock lock(fd_);
    if (!lock.Held()) return errno;
    if ((Word(reinterpret_cast<char*>(Mutex())).load(std::memory_order_acquire) & 0x3FFFFFFFu) != owner) continue;
    // Made anew under the flock (every maker takes it first); a writer
    // still waiting on the old one looks again within its wait.
    if (!InitMutex(Mutex())) return EINVAL;
  }
  // Its holder died: what it was writing may be torn, which the caller's
  // look under the lock deals with.
  if (r == EOWNERDEAD) ::pthread_mutex_consistent(Mutex());
  return r == EOWNERDEAD ? 0 : r;
}

PageLock::Hold::Hold(PageLock& l) : l_(l) {
  if (l_.Ready()) {
    const int r = l_.Take();
    held_ = mutex_ = r == 0;
    if (!held_) errno = r;
    return;
  }
  flock_.emplace(l_.fd_);
  held_ = flock_->Held();
  // Made meanwhile (under the flock, so before this one was taken): the
  // mutex is what the others take now.
  if (held_ && l_.Ready()) {
    flock_.reset();
    const int r = l_.Take();
    held_ = mutex_ = r == 0;
    if (!held_) errno = r;
  }
}

void PageLock::Hold::Release() {
  if (mutex_) ::pthread_mutex_unlock(l_.Mutex());
  mutex_ = false;
  flock_.reset();
}

}  // namespace korv::nstk
