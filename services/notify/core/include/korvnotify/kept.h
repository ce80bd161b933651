// A large record (a net's property, an item, a request's contents: 17-31 KB
// each, past the allocator's per-thread cache) that the dispatch needs for
// one step of every request. Each thread keeps the few it gave back and
// hands them out again, so a request's road takes no arena lock and merges
// no free chunks for them.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace korv::notify {

template <class T>
class KeptRecord {
  static_assert(std::is_trivially_copyable_v<T>, "a kept record is plain data");

 public:
  enum class Start { AsLeft, Cleared };
  // AsLeft: what the last user left, for a record the next call writes
  // whole; Cleared: zeroed, as a new value-initialised one.
  explicit KeptRecord(Start start = Start::AsLeft) : p_(Take()) {
    if (start == Start::Cleared) std::memset(static_cast<void*>(p_), 0, sizeof(T));
  }
  ~KeptRecord() { Give(p_); }
  KeptRecord(const KeptRecord&) = delete;
  KeptRecord& operator=(const KeptRecord&) = delete;

  T* get() const { return p_; }
  T& operator*() const { return *p_; }
  T* operator->() const { return p_; }

 private:
  // Nested users (a walk inside a dispatch step) each take one of their own.
  static constexpr size_t kKept = 4;
  struct Pool {
    std::array<T*, kKept> free{};
    size_t count = 0;
    ~Pool() {
      gone() = true;
      for (size_t i = 0; i < count; ++i) delete free[i];
    }
  };
  // Set once the thread's pool is destroyed (a record given back later,
  // from another thread-local's destructor, is simply freed).
  static bool& gone() {
    thread_local bool g = false;
    return g;
  }
  static Pool* Mine() {
    if (gone()) return nullptr;
    thread_local Pool pool;
    return &pool;
  }
  static T* Take() {
    Pool* p = Mine();
    if (p && p->count > 0) return p->free[--p->count];
    return new T;
  }
  static void Give(T* t) {
    Pool* p = Mine();
    if (p && p->count < kKept) {
      p->free[p->count++] = t;
      return;
    }
    delete t;
  }

  T* p_;
};

}  // namespace korv::notify
