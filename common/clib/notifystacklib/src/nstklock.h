// The writers' lock of a stack file kept in a shared page: a robust mutex
// that every process mapping the page takes and gives without a system call
// when nobody else holds it (a flock costs two per hold).
#pragma once
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "nstkfile.h"

namespace korv::nstk {

// The page holds, at these offsets, a mark that says the mutex is made, the
// ID of the boot it was made in and the mutex. Until it is made the writers
// take the flock of flockFd, and it is made once under that flock. It counts
// only for the boot it was made in: a power cut may leave it taken by a
// process that is gone without the kernel's word of its end, and the first
// writer after the start makes it anew.
class PageLock {
 public:
  static constexpr size_t kMarkAt = 64;
  static constexpr size_t kBootAt = 72;  // the boot's ID, 36 characters
  static constexpr size_t kBootSize = 40;
  static constexpr size_t kMutexAt = 128;
  static constexpr size_t kEnd = kMutexAt + sizeof(pthread_mutex_t);

  // page: a shared writable mapping of at least kEnd bytes, or null (the
  // flock only).
  void Attach(int flockFd, void* page) {
    fd_ = flockFd;
    page_ = static_cast<char*>(page);
  }
  void Detach() {
    fd_ = -1;
    page_ = nullptr;
  }
  // The mutex made for this boot, when it is not yet.
  void Make();
  bool Ready() const;

  // The lock for a scope (errno when not held).
  class Hold {
   public:
    explicit Hold(PageLock& l);
    ~Hold() { Release(); }
    void Release();
    bool Held() const { return held_; }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    PageLock& l_;
    std::optional<Flock> flock_;
    bool held_ = false;
    bool mutex_ = false;
  };

 private:
  pthread_mutex_t* Mutex() const { return reinterpret_cast<pthread_mutex_t*>(page_ + kMutexAt); }
  // 0 taken (also from a holder that died), else the error.
  int Take();
  int fd_ = -1;
  char* page_ = nullptr;
};

}  // namespace korv::nstk
