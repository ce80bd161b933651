// What both mail transfer programs stand on: log targets written line by
// line through logcore under a named mutex, global named objects, server
// lists, threads with exit codes, and the in-process stop that every thread
// of a program polls.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kobjlib.h"
#include "korv/sync.h"
#include "logcore.h"

namespace korv::mxfer {

// ---- logs ------------------------------------------------------------------

// One log file of a program: opened through logcore entry 10 with these values.
struct LogTarget {
  KorvLogRoot root = LOGCORE_HKEY_LOCAL_MACHINE;
  std::string keyPath;    // e.g. "SOFTWARE\\Vantora soft\\Korvane\\Korvane"
  std::string valueName;  // the log kind, "System"
  std::string fileName;
  std::string mutexName;
  // Written by both programs (the DNS and settings logs): each line is
  // taken under the named mutex. A log of one program alone needs no lock:
  // logcore appends every line in one write, so lines never mix.
  bool shared = false;
};

// The named mutex of a log (its full object name), opened once per process
// and kept: one line costs a lock, not the creation of the object. Threads
// of this process queue on the ordinary mutex first, so the named one
// (which also speaks to the other processes) is only ever taken by one of
// them at a time. Null when the object cannot be made.
struct LogLock {
  kobj::UniqueHandle named;
  std::mutex local;
};
LogLock* LogMutex(const std::string& fullName);

void InitLogTarget(LogTarget& target);
// One line: opens the log, writes, closes (under the target's mutex when
// the log is shared). Nothing when target is null or its file name is
// empty; a line that cannot be written is dropped.
void WriteLogLine(const LogTarget* target, std::string_view text);
void LogPrintf(const LogTarget* target, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ---- named objects ---------------------------------------------------------

// "Global\<name>": every process of every account reaches the object.
std::string GlobalName(std::string_view name);
// Creates or opens a named mutex (empty name: a private one). lastError gets
// kobjlib's last error of the creation (183 when it already existed).
kobj::UniqueHandle CreateGlobalMutex(bool initialOwner, std::string_view name, uint32_t* lastError = nullptr);
// Holds a named mutex (created or opened by name) for its lifetime.
class NamedLock {
 public:
  NamedLock(std::string_view name, uint32_t timeoutMs);
  ~NamedLock() = default;
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;
  bool Locked() const { return lock_ && lock_->Locked(); }
  bool Created() const { return handle_ != nullptr; }

 private:
  kobj::UniqueHandle handle_;
  std::unique_ptr<kobj::MutexLock> lock_;
};

// ---- the in-process stop ---------------------------------------------------

// A flag every thread of a program can poll (descriptor readable once set).
class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;
  void Set();
  void Reset();
  bool IsSet() const { return set_.load(); }
  int Fd() const { return fd_; }
  Waitable& AsWaitable() { return waitable_; }
  // Sleeps up to ms; true when the signal was set meanwhile.
  bool SleepFor(uint32_t ms) const;

 private:
  int fd_ = -1;
  std::atomic<bool> set_{false};
  FdWaitable waitable_{-1};
};

// The two steps of ending a program's threads: `stop` asks them to take no
// new work and end; `abort` (after the wait bounds) breaks their blocking
// socket, DNS and pause waits so that they end at once.
struct RunControl {
  StopSignal stop;
  StopSignal abort;
  // Why the program stops (the exit code its threads report), set before stop.
  std::atomic<int> reason{0};
  void Stop(int why) {
    reason.store(why);
    stop.Set();
  }
  void Reset() {
    stop.Reset();
    abort.Reset();
    reason.store(0);
  }
};

// ---- threads ---------------------------------------------------------------

inline constexpr int kStillActive = 259;

// A thread whose body's result is its exit code; Ended() is signalled when
// the body has returned.
class TransferThread {
 public:
  static std::unique_ptr<TransferThread> Start(std::function<int()> body);
  ~TransferThread();
  TransferThread(const TransferThread&) = delete;
  TransferThread& operator=(const TransferThread&) = delete;

  bool IsActive() const { return !done_.load(); }
  int ExitCode() const { return done_.load() ? code_.load() : kStillActive; }
  pid_t Tid() const { return tid_.load(); }
  Waitable& Ended() { return ended_; }
  void Join();

 private:
  TransferThread();
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::atomic<int> code_{kStillActive};
  std::atomic<pid_t> tid_{0};
  StopSignal endFlag_;
  Waitable& ended_;
};

using ThreadSlots = std::vector<std::unique_ptr<TransferThread>>;

// True while the thread runs; a missing thread counts as running, as an
// unreadable exit code does.
bool Is_ActiveThread(const TransferThread* thread, const LogTarget* log);
// Clears ended slots among the first count; waits up to timeoutMs for the
// rest. 0 when every slot is clear afterwards, -1 when some still run (they
// stay in their slots).
int Wait_EndThread(ThreadSlots& slots, size_t count, uint32_t timeoutMs, const LogTarget* log);
// Joins and clears every slot (after an abort, threads end at once).
void JoinAll(ThreadSlots& slots);

// The current time in seconds (used for durations and record ages).
uint32_t NowSeconds();
// The calling thread's id as the file names and logs show it.
pid_t CurrentTid();

// ---- lists -----------------------------------------------------------------

struct ListEntry {
  int number = 0;
  std::string text1;  // host name
  std::string text2;  // address
  std::string text3;  // domain (may be absent)
  bool hasText3 = false;
};

// Server lists: entries (port, name, address, domain) in order. With a mutex
// name every operation holds that named mutex.
class LockedList {
 public:
  explicit LockedList(std::string mutexName = {});
  bool Add(std::string_view text1, std::string_view text2, std::optional<std::string_view> text3, int number);
  std::optional<ListEntry> Get(size_t index) const;
  size_t Count() const;
  std::vector<ListEntry> Snapshot() const;
  // Replaces every entry at once (readers see the old or the new entries).
  void Replace(std::vector<ListEntry> entries);
  const std::string& MutexName() const { return mutexName_; }

 private:
  template <typename F>
  auto Locked(F&& f) const;
  std::string mutexName_;
  kobj::UniqueHandle named_;
  mutable std::mutex mu_;
  std::vector<ListEntry> entries_;
};

using StringList = std::vector<std::string>;

}  // namespace korv::mxfer
