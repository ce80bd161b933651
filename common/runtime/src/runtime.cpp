/*
 * Supplies log writing, named mutexes, a stop signal, joinable threads and locked lists, all built
 * on the kobj and Korv calls. A log line passes from LogPrintf to WriteLogLine, which takes a
 * process-local mutex and then a named one before it opens the log. Lists take their two locks the
 * other way round, named first. A thread stores its exit code, then its done flag, then raises its
 * own stop signal, and Wait_EndThread sleeps on that signal before it joins and empties the slot.
 */
#include "mailxfer/runtime.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <map>

namespace korv::mxfer {

// ---- logs ------------------------------------------------------------------

void InitLogTarget(LogTarget& target) { target = LogTarget{}; }

// One LogLock is kept per full name and none is ever erased, so the raw pointer handed out stays
// good while the process runs. A mutex that could not be created is not cached, so the next call
// tries again.
LogLock* LogMutex(const std::string& fullName) {
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<LogLock>> locks;
  std::lock_guard lk(mu);
  auto it = locks.find(fullName);
  if (it != locks.end()) return it->second.get();
  auto l = std::make_unique<LogLock>();
  l->named = kobj::CreateMutex(fullName.c_str());
  if (!l->named) return nullptr;
  LogLock* raw = l.get();
  locks.emplace(fullName, std::move(l));
  return raw;
}

// Logging fails silently: without a file name, a lock or an open log the line is dropped and the
// caller is not told.
void WriteLogLine(const LogTarget* target, std::string_view text) {
  if (target == nullptr || target->fileName.empty()) return;
  LogLock* mutex = nullptr;
  if (target->shared && !target->mutexName.empty()) {
    mutex = LogMutex(GlobalName(target->mutexName));
    if (mutex == nullptr) return;
  }
  // Declared before lock, so it is released after it: the named mutex is given up first, then the
  // local one. The log is closed before either goes.
  std::unique_lock<std::mutex> local;
  std::unique_ptr<kobj::MutexLock> lock;
  if (mutex != nullptr) {
    local = std::unique_lock(mutex->local);
    lock = std::make_unique<kobj::MutexLock>(mutex->named.get());
    if (!lock->Locked()) return;
  }
  KorvLogHandle h = LogOpenEx(target->root, target->keyPath.c_str(),
                              target->valueName.empty() ? "System" : target->valueName.c_str(),
                              target->fileName.c_str());
  if (h == nullptr) return;
  // Only the literal name "System" gets the process, thread and millisecond stamps. An empty
  // valueName opens the log under "System" too, but its lines carry no stamps.
  if (target->valueName == "System") {
    LogOutPID(h);
    LogOutTID(h);
    LogOutMSec(h);
  }
  // The view need not end in a NUL, so it is copied for "%s"; a percent sign in the text is then
  // printed and not read as a format.
  std::string line(text);
  LogPrintfDbg(h, "%s", line.c_str());
  LogClose(h);
}

void LogPrintf(const LogTarget* target, const char* format, ...) {
  if (target == nullptr || format == nullptr || target->fileName.empty()) return;
  // Longer text is cut to 4095 characters and the closing NUL.
  char buf[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  WriteLogLine(target, buf);
}

// ---- named objects ---------------------------------------------------------

std::string GlobalName(std::string_view name) {
  // An empty name stays empty, which CreateGlobalMutex turns into a null name instead of a bare
  // "Global\" prefix.
  if (name.empty()) return {};
  return "Global\\" + std::string(name);
}

kobj::UniqueHandle CreateGlobalMutex(bool initialOwner, std::string_view name, uint32_t* lastError) {
  std::string full = GlobalName(name);
  kobj::UniqueHandle h(KorvXPCreateMutex(nullptr, initialOwner ? 1 : 0, full.empty() ? nullptr : full.c_str()));
  // Read straight after the create, before another call can replace the error; it is stored on
  // success as well.
  if (lastError != nullptr) *lastError = KorvGetLastError();
  return h;
}

// When the mutex cannot be created, lock_ stays empty and nothing is waited for.
NamedLock::NamedLock(std::string_view name, uint32_t timeoutMs) : handle_(CreateGlobalMutex(false, name)) {
  if (handle_) lock_ = std::make_unique<kobj::MutexLock>(handle_.get(), timeoutMs);
}

// ---- stop signal -----------------------------------------------------------

StopSignal::StopSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), waitable_(fd_) {}

StopSignal::~StopSignal() {
  if (fd_ >= 0) ::close(fd_);
}

void StopSignal::Set() {
  // Only the first Set after a Reset writes, so repeated calls do not pile up in the eventfd
  // counter.
  if (set_.exchange(true)) return;
  uint64_t one = 1;
  (void)!::write(fd_, &one, sizeof one);
}

void StopSignal::Reset() {
  uint64_t v;
  // The descriptor is non-blocking: the read that finds the counter at zero fails, and that ends
  // the loop.
  while (::read(fd_, &v, sizeof v) > 0) {
  }
  set_.store(false);
}

// Returns true as soon as the stop is set and false once the time has passed. It polls without
// reading, so one Set wakes every sleeper and stays visible until Reset.
bool StopSignal::SleepFor(uint32_t ms) const {
  if (set_.load()) return true;
  pollfd p{fd_, POLLIN, 0};
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // Worked out anew on each turn, so a poll broken off by a signal does not lengthen the sleep.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return set_.load();
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0 || set_.load()) return true;
    if (n < 0 && errno != EINTR) return set_.load();
  }
}

// ---- threads ---------------------------------------------------------------

TransferThread::TransferThread() : ended_(endFlag_.AsWaitable()) {}

std::unique_ptr<TransferThread> TransferThread::Start(std::function<int()> body) {
  std::unique_ptr<TransferThread> t(new TransferThread());
  // The thread keeps this raw pointer. It holds because the object stays at its heap address when
  // the unique_ptr moves, and because the destructor joins before the members go.
  TransferThread* self = t.get();
  try {
    t->thread_ = std::thread([self, body = std::move(body)] {
      self->tid_.store(CurrentTid());
      // An exception that leaves body ends as exit code 99 and does not terminate the process.
      int code = 99;
      try {
        code = body();
      } catch (...) {
        code = 99;
      }
      // The code goes first, so whoever sees done_ or the end flag finds the final exit code
      // already stored.
      self->code_.store(code);
      self->done_.store(true);
      self->endFlag_.Set();
    });
  } catch (...) {
    return nullptr;
  }
  return t;
}

TransferThread::~TransferThread() { Join(); }

void TransferThread::Join() {
  if (thread_.joinable()) thread_.join();
}

// A null thread counts as active, and the failure is logged with code 6.
bool Is_ActiveThread(const TransferThread* thread, const LogTarget* log) {
  if (thread == nullptr) {
    LogPrintf(log, "%s: GetExitCodeThread() Failed. ErrCode=%d.", "Is_ActiveThread", 6);
    return true;
  }
  return thread->IsActive();
}

int Wait_EndThread(ThreadSlots& slots, size_t count, uint32_t timeoutMs, const LogTarget* log) {
  // At most the first 64 slots are looked at, and never more than the vector holds.
  count = std::min({count, slots.size(), size_t{64}});
  std::vector<Waitable*> running;
  for (size_t i = 0; i < count; ++i) {
    if (!slots[i]) continue;
    if (!Is_ActiveThread(slots[i].get(), log)) {
      slots[i]->Join();
      slots[i].reset();
    }
  }
  // One deadline serves all the slots: with 100 ms given and 70 spent on the first thread, the
  // second gets about 30. Once it has passed, the wait is 0 ms, which still notices a thread that
  // has ended.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (size_t i = 0; i < count; ++i) {
    if (!slots[i]) continue;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (WaitOne(slots[i]->Ended(), static_cast<uint32_t>(std::max<int64_t>(left, 0))) != WaitResult::Signaled) {
      LogPrintf(log, "%s :WaitForMultipleObjects() TimeOut. Thread[%d] still running.", "Wait_EndThread",
                static_cast<int>(slots[i]->Tid()));
      // Threads that ended during this wait keep their slots too; the next call clears them.
      return -1;
    }
  }
  for (size_t i = 0; i < count; ++i) {
    if (slots[i]) {
      slots[i]->Join();
      slots[i].reset();
    }
  }
  return 0;
}

void JoinAll(ThreadSlots& slots) {
  for (auto& s : slots) {
    if (s) {
      s->Join();
      s.reset();
    }
  }
}

uint32_t NowSeconds() { return static_cast<uint32_t>(std::time(nullptr)); }

pid_t CurrentTid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// ---- lists -----------------------------------------------------------------

LockedList::LockedList(std::string mutexName) : mutexName_(std::move(mutexName)) {
  if (!mutexName_.empty()) named_ = CreateGlobalMutex(false, mutexName_);
}

// The return type is deduced, so this definition must stand above the methods that call it. f runs
// under both locks and is told false when the named mutex was not obtained; a list without a named
// mutex relies on mu_ alone.
template <typename F>
auto LockedList::Locked(F&& f) const {
  std::unique_ptr<kobj::MutexLock> lock;
  if (named_) lock = std::make_unique<kobj::MutexLock>(named_.get());
  std::lock_guard lk(mu_);
  return f(lock == nullptr || lock->Locked());
}

bool LockedList::Add(std::string_view text1, std::string_view text2, std::optional<std::string_view> text3,
                     int number) {
  return Locked([&](bool ok) {
    if (!ok) return false;
    ListEntry e;
    e.number = number;
    e.text1 = text1;
    e.text2 = text2;
    // Keeps an absent third text apart from an empty one.
    e.hasText3 = text3.has_value();
    if (text3) e.text3 = *text3;
    const_cast<LockedList*>(this)->entries_.push_back(std::move(e));
    return true;
  });
}

std::optional<ListEntry> LockedList::Get(size_t index) const {
  return Locked([&](bool ok) -> std::optional<ListEntry> {
    if (!ok || index >= entries_.size()) return std::nullopt;
    return entries_[index];
  });
}

size_t LockedList::Count() const {
  // A count of 0 can also mean that the named mutex was not obtained.
  return Locked([&](bool ok) { return ok ? entries_.size() : size_t{0}; });
}

std::vector<ListEntry> LockedList::Snapshot() const {
  // The copy is made while the locks are held, so the caller can walk it freely afterwards.
  return Locked([&](bool ok) { return ok ? entries_ : std::vector<ListEntry>{}; });
}

void LockedList::Replace(std::vector<ListEntry> entries) {
  Locked([&](bool ok) {
    if (ok) const_cast<LockedList*>(this)->entries_ = std::move(entries);
    return ok;
  });
}

}  // namespace korv::mxfer
