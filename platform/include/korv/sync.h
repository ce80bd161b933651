// Named kernel objects with the semantics of the original platform:
// mutexes owned by a thread (recursive for it, exclusive across threads and
// processes, abandoned when the owner dies), events with manual or automatic
// reset, and counting semaphores. One name gives one object for every process
// under the same system root. Object state lives in files under ObjectsDir(),
// one per object: the last handle's close removes it (the file of a last
// holder that was killed goes at the next look at the name), except a mutex
// file made by MakeFileThatStays.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace korv {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

enum class WaitResult {
  Signaled,   // the object was acquired / was signalled
  Abandoned,  // mutex acquired, but its previous owner died holding it
  Timeout,
  Failed,
};

// Something a caller can wait on, alone or among others (WaitAny).
class Waitable {
 public:
  virtual ~Waitable() = default;
  // A descriptor that becomes readable when the object may have changed state.
  // -1 when the object cannot be polled (then WaitAny re-checks it periodically).
  // The watch behind it starts on the first call (inotify instances are few),
  // so a caller polling on its own asks for it before its first TryAcquire.
  virtual int PollFd() const = 0;
  // Atomically takes the object when it is signalled: consumes an automatic
  // reset, takes a mutex or a semaphore count. Never blocks.
  virtual WaitResult TryAcquire() = 0;
  // Clears the readiness of PollFd after a wake-up (drains inotify and the like).
  virtual void DrainPollFd() {}
};

// Waits until one of the objects is signalled; index gets the lowest-numbered
// signalled one (the only one acquired). timeoutMs kInfinite waits for ever.
// An empty list or a null entry gives Failed.
WaitResult WaitAny(std::span<Waitable* const> objects, uint32_t timeoutMs, size_t* index);
// Wait on one object (for a mutex the same as Lock).
WaitResult WaitOne(Waitable& object, uint32_t timeoutMs);

// Ownership belongs to a thread; "abandoned" is noticed when the owning
// process ends (a thread that ends while owning it keeps it until then).
// An object lives while some process holds a handle to it: after the last
// handle is closed, the next Create makes a new one.
class NamedMutex final : public Waitable {
 public:
  // Creates or opens the mutex. alreadyExisted is set when some live process
  // (this one included) already held a handle to this name. An empty name
  // gives a private mutex. initialOwner takes it for the calling thread, as
  // one atomic step with the creation (see CreateExclusive for edit locks).
  static std::unique_ptr<NamedMutex> Create(std::string_view name, bool initialOwner = false,
                                            bool* alreadyExisted = nullptr);
  // Opens the mutex only when some live process holds a handle to it;
  // nullptr otherwise (the "exists" test of edit locks).
  static std::unique_ptr<NamedMutex> Open(std::string_view name);
  // True when some live process holds a handle to this name.
  static bool Exists(std::string_view name);
  // Test-and-take in one step: creates the mutex, owned by the calling thread,
  // only when no live process (this one included) holds a handle to the name;
  // nullptr when one does.
  static std::unique_ptr<NamedMutex> CreateExclusive(std::string_view name);
  // Makes the mutex's file when missing (the installation's mode and group)
  // and marks it to stay: no holder removes it afterwards, so the programs
  // taking a fixed name at every run find it made. Makes no mutex: a file
  // nobody holds a handle of is no existing mutex. False with errno on failure.
  static bool MakeFileThatStays(std::string_view name);

  ~NamedMutex() override;
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Blocks until the calling thread owns the mutex. Recursive for the owner.
  WaitResult Lock(uint32_t timeoutMs = kInfinite);
  // Releases one level of ownership; false when the calling thread is not the owner.
  bool Unlock();
  const std::string& Name() const;

  int PollFd() const override;
  WaitResult TryAcquire() override;
  void DrainPollFd() override;

  struct Impl;
 private:
  explicit NamedMutex(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Like a mutex, an event or semaphore lives while some process holds a handle:
// its state does not outlast the last handle.
class NamedEvent final : public Waitable {
 public:
  // Creates or opens. manualReset and initialState apply only when the event is new.
  static std::unique_ptr<NamedEvent> Create(std::string_view name, bool manualReset,
                                            bool initialState, bool* alreadyExisted = nullptr);
  // Opens an existing event; nullptr when no such event exists.
  static std::unique_ptr<NamedEvent> Open(std::string_view name);

  ~NamedEvent() override;
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  bool Set();
  bool Reset();
  // Sets and at once resets: wakes the current waiters of a manual event,
  // or at most one waiter of an automatic one.
  bool Pulse();
  bool IsSet() const;
  bool ManualReset() const;
  const std::string& Name() const;

  int PollFd() const override;
  WaitResult TryAcquire() override;
  void DrainPollFd() override;

  struct Impl;
 private:
  explicit NamedEvent(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class NamedSemaphore final : public Waitable {
 public:
  static std::unique_ptr<NamedSemaphore> Create(std::string_view name, long initialCount,
                                                long maximumCount, bool* alreadyExisted = nullptr);
  static std::unique_ptr<NamedSemaphore> Open(std::string_view name);

  ~NamedSemaphore() override;
  NamedSemaphore(const NamedSemaphore&) = delete;
  NamedSemaphore& operator=(const NamedSemaphore&) = delete;

  // Adds count; false (and no change) when that would pass the maximum.
  bool Release(long count = 1, long* previous = nullptr);
  const std::string& Name() const;

  int PollFd() const override;
  WaitResult TryAcquire() override;
  void DrainPollFd() override;

  struct Impl;
 private:
  explicit NamedSemaphore(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A Waitable over any descriptor (pipe, socket, pidfd): signalled while readable.
class FdWaitable final : public Waitable {
 public:
  explicit FdWaitable(int fd) : fd_(fd) {}
  int PollFd() const override { return fd_; }
  WaitResult TryAcquire() override;
 private:
  int fd_;
};

}  // namespace korv
