// The channel table, events, error queries, the select and the entries that
// dispatch by channel kind.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <unordered_map>

#include "channel.h"
#include "commiolib.h"
#include "logcore.h"

namespace commio {

// --- private events ---------------------------------------------------------

AnonEvent::AnonEvent() { fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }
// The eventfd is owned by this object alone, and the copy returned by PollFd stops being valid
// here.
AnonEvent::~AnonEvent() {
  if (fd_ >= 0) ::close(fd_);
}
bool AnonEvent::Set() {
  std::lock_guard<std::mutex> g(mu_);
  // The counter is written just on the change from clear to set, so it stays at 1 however often
  // Set is called and one read in Reset empties it. When the write fails, set_ stays false and a
  // later call tries again.
  if (!set_) {
    uint64_t one = 1;
    if (::write(fd_, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) return false;
    set_ = true;
  }
  return true;
}
bool AnonEvent::Reset() {
  std::lock_guard<std::mutex> g(mu_);
  if (set_) {
    uint64_t v;
    (void)::read(fd_, &v, sizeof v);
    set_ = false;
  }
  return true;
}
bool AnonEvent::IsSet() {
  std::lock_guard<std::mutex> g(mu_);
  return set_;
}
// Acquiring does not clear the event. It is manual-reset, so every waiter sees it as signaled
// until Reset is called.
korv::WaitResult AnonEvent::TryAcquire() {
  return IsSet() ? korv::WaitResult::Signaled : korv::WaitResult::Timeout;
}

EventPart::~EventPart() {
  // The waitable goes first because the one made by KORInitEvent is built on ownedFd, which must
  // stay open as long as that object exists.
  waitable.reset();
  if (ownedFd >= 0) ::close(ownedFd);
}

// --- table ------------------------------------------------------------------

namespace {

// Guards g_table and g_next. It is held for the table operation alone; closing a line or pipe,
// which can block, happens after it is released.
std::mutex g_tableMu;
std::unordered_map<int, ChannelPtr> g_table;
int g_next = 1;

std::mutex g_selMu;
std::string g_selFunc;
int g_selCode = 0;

// Null until KORSetKssLogHandle is called, and LogLine drops its messages as long as it is null.
// It is atomic because reader threads log too.
std::atomic<KorvLogHandle> g_log{nullptr};

}  // namespace

int Register(ChannelPtr ch) {
  std::lock_guard<std::mutex> g(g_tableMu);
  // Handles are not reused soon, so a stale handle does not reach a new channel.
  for (;;) {
    // Numbers run from 1 to 0x7FFFFFF0 and then start at 1 again, so neither 0 nor -1 is ever a
    // valid handle. After a wrap, numbers still in the table are skipped.
    int h = g_next;
    g_next = g_next >= 0x7FFFFFF0 ? 1 : g_next + 1;
    if (!g_table.count(h)) {
      ch->handle = h;
      g_table.emplace(h, std::move(ch));
      return h;
    }
  }
}

// The shared pointer keeps the record alive for the caller even when another thread unregisters
// the handle meanwhile.
ChannelPtr Lookup(int handle) {
  std::lock_guard<std::mutex> g(g_tableMu);
  auto it = g_table.find(handle);
  return it == g_table.end() ? nullptr : it->second;
}

ChannelPtr Unregister(int handle) {
  std::lock_guard<std::mutex> g(g_tableMu);
  auto it = g_table.find(handle);
  if (it == g_table.end()) return nullptr;
  ChannelPtr ch = std::move(it->second);
  g_table.erase(it);
  return ch;
}

void Channel::SetError(const char* func, int code) {
  std::lock_guard<std::mutex> g(errMu);
  failFunc = func;
  lastError = code;
}

void SetSelectError(const std::string& func, int code) {
  std::lock_guard<std::mutex> g(g_selMu);
  g_selFunc = func;
  g_selCode = code;
}

void ClearSelectError() { SetSelectError("", 0); }

// Callable from any thread, including the readers of TCP lines and the socklib log callback.
void LogLine(const char* format, ...) {
  KorvLogHandle h = g_log.load();
  if (!h) return;
  va_list ap;
  va_start(ap, format);
  LogVPrintf(h, format, ap);
  va_end(ap);
}

const char* ThreadText(const std::string& s) {
  // One buffer per thread serves names and function texts alike. A caller that needs the texts of
  // KORGetIOErrorName and KORGetIOErrorFunc together must copy the first before asking for the
  // second.
  thread_local std::string copy;
  copy = s;
  return copy.c_str();
}

namespace {

// Gives null both for an unknown handle and for a channel of another kind, so the event entries
// need a single test.
ChannelPtr EventChannel(int handle) {
  ChannelPtr ch = Lookup(handle);
  return ch && ch->kind == kKindEvent ? ch : nullptr;
}

// "Global\" and "Local\" name the same object: there is one namespace here.
std::string_view BareName(std::string_view name) {
  for (std::string_view prefix : {"Global\\", "Local\\"}) {
    // One prefix at most is removed, and the comparison is case-sensitive: "Global\Job" becomes
    // "Job", while "global\Job" stays as it is.
    if (name.substr(0, prefix.size()) == prefix) return name.substr(prefix.size());
  }
  return name;
}

int Fail(int err) {
  errno = err;
  return -1;
}

// --- the select -----------------------------------------------------------

using Clock = std::chrono::steady_clock;

// A fixed point in time rather than a duration, so the repeated polls of one select together do
// not exceed the time-out. A null timeval means no limit.
struct Deadline {
  bool infinite = true;
  Clock::time_point at;
  static Deadline From(const timeval* tv) {
    Deadline d;
    if (tv) {
      // Microseconds are cut to whole milliseconds: 1 s and 500900 us give 1500 ms, and anything
      // below 1 ms becomes 0, a look without waiting. Negative times count as 0.
      long long ms = static_cast<long long>(tv->tv_sec) * 1000 + tv->tv_usec / 1000;
      if (ms < 0) ms = 0;
      d.infinite = false;
      d.at = Clock::now() + std::chrono::milliseconds(ms);
    }
    return d;
  }
  static Deadline Now() {
    Deadline d;
    d.infinite = false;
    d.at = Clock::now();
    return d;
  }
  // Returns the value poll expects: -1 for no limit, otherwise the milliseconds left, rounded
  // down. With 0.6 ms left it returns 0 while Passed is still false, so the select looks again
  // without sleeping until the moment is reached.
  int RemainingMs() const {
    if (infinite) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at - Clock::now()).count();
    if (left <= 0) return 0;
    return static_cast<int>(std::min<long long>(left, 0x7FFFFFFF));
  }
  bool Passed() const { return !infinite && Clock::now() >= at; }
};

void SleepFor(const Deadline& d) {
  for (;;) {
    // Recomputed on each turn, so a poll cut short by a signal does not end the sleep early.
    // Without a limit this sleeps hour after hour and does not return.
    int ms = d.RemainingMs();
    if (ms == 0) return;
    ::poll(nullptr, 0, ms < 0 ? 3600000 : ms);
  }
}

// Marks made by the running select.
struct Marks {
  // One bit per position in the set, not per handle. It covers the marks of the running call,
  // whereas the set's own mask belongs to the caller.
  uint64_t bits = 0;
  bool any() const { return bits != 0; }
  bool has(int i) const { return (bits >> i) & 1u; }
};

void Mark(KorSimFdSet* set, int i, Marks* marks) {
  // Position 37, for example, is bit 5 of mask[1]. ready is overwritten by each mark, so it ends
  // up as the position marked last.
  set->mask[i / 32] |= 1u << (i % 32);
  set->ready = i;
  marks->bits |= uint64_t{1} << i;
}

bool IsMarked(const KorSimFdSet* set, int i) { return (set->mask[i / 32] >> (i % 32)) & 1u; }

Start StartRead(Channel& ch) {
  switch (ch.kind) {
    case kKindPipe:
      return PipeStartRead(ch);
    case kKindLine:
      return LineStartRead(ch);
    default:
      // Events have no read to start; they are looked at in the wait loop.
      return Start::Started;
  }
}

}  // namespace
}  // namespace commio

using namespace commio;

extern "C" {

// --- events -----------------------------------------------------------------

int KOROpenEvent(const char* name, int create) {
  // Each Channel contains a LinePart, whose AnonEvent opens an eventfd in its constructor. A
  // channel of any kind therefore costs at least that one descriptor.
  auto ch = std::make_shared<Channel>();
  ch->kind = kKindEvent;
  const bool named = name && *name;
  ch->event.name = named ? name : "No Name Event";
  try {
    if (!named) {
      // A private event cannot be found by name, so opening one without create has nothing to
      // refer to.
      if (!create) return Fail(EINVAL);
      auto ev = std::make_unique<AnonEvent>();
      if (!ev->Valid()) return -1;
      // The raw pointer is taken before the move. The object itself stays where it is, so the
      // pointer is valid as long as waitable holds it.
      ch->event.anon = ev.get();
      ch->event.waitable = std::move(ev);
    } else {
      // Cleared so that a failure which leaves errno alone is reported as ENOENT and not as some
      // older error.
      errno = 0;
      std::unique_ptr<korv::NamedEvent> ev =
          create ? korv::NamedEvent::Create(BareName(name), true, false) : korv::NamedEvent::Open(BareName(name));
      if (!ev) return Fail(errno ? errno : ENOENT);
      ch->event.named = ev.get();
      ch->event.waitable = std::move(ev);
    }
  } catch (const std::bad_alloc&) {
    return Fail(ENOMEM);
  } catch (...) {
    return Fail(EIO);
  }
  return Register(std::move(ch));
}

int KORInitEvent(int fd) {
  if (fd < 0) return Fail(EBADF);
  // The channel works on its own duplicate, so the caller may close fd at once. The duplicate is
  // numbered 3 or higher, which keeps it off the standard streams, and is not passed on across
  // exec.
  int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (dup < 0) return -1;
  auto ch = std::make_shared<Channel>();
  ch->kind = kKindEvent;
  ch->event.name = "No Name Event";
  ch->event.ownedFd = dup;
  // anon and named stay null for such a channel, so KORSetEvent and KORResetEvent return 0 for it;
  // it can be waited on but not set from here.
  ch->event.waitable = std::make_unique<korv::FdWaitable>(dup);
  return Register(std::move(ch));
}

void KORCloseEvent(int channel) {
  if (channel == -1) return;
  ChannelPtr ch = Lookup(channel);
  if (!ch || ch->kind != kKindEvent) return;
  Unregister(channel);  // the last holder closes it
}

int KORSetEvent(int channel) {
  ChannelPtr ch = EventChannel(channel);
  if (!ch) return 0;
  if (ch->event.anon) return ch->event.anon->Set() ? 1 : 0;
  if (ch->event.named) return ch->event.named->Set() ? 1 : 0;
  return 0;
}

int KORResetEvent(int channel) {
  ChannelPtr ch = EventChannel(channel);
  if (!ch) return 0;
  if (ch->event.anon) return ch->event.anon->Reset() ? 1 : 0;
  if (ch->event.named) return ch->event.named->Reset() ? 1 : 0;
  return 0;
}

int KORWaitEvent(int channel, uint32_t milliseconds) {
  ChannelPtr ch = EventChannel(channel);
  if (!ch || !ch->event.waitable) return -1;
  switch (korv::WaitOne(*ch->event.waitable, milliseconds)) {
    case korv::WaitResult::Signaled:
    // An abandoned object has been acquired just the same, so it counts as signaled here and in
    // the select.
    case korv::WaitResult::Abandoned:
      return 0;
    case korv::WaitResult::Timeout:
      return 258;
    default:
      return -1;
  }
}

// --- pipes and lines: closing and handles -------------------------------

int KORCloseCOM(int channel) {
  ChannelPtr ch = Lookup(channel);
  if (!ch || ch->kind != kKindLine) return 0;
  // Out of the table first, so that no later call finds the line while LineClose is stopping its
  // reader and freeing the socket.
  Unregister(channel);
  LineClose(*ch);
  return 0;
}

void KORClosePipe(int channel) {
  if (channel == 0 || channel == -1) return;
  ChannelPtr ch = Lookup(channel);
  if (!ch || ch->kind != kKindPipe) return;
  Unregister(channel);
  PipeClose(*ch);
}

int KORGetHandle(int channel) {
  ChannelPtr ch = Lookup(channel);
  if (!ch) return -1;
  switch (ch->kind) {
    case kKindEvent:
      return ch->event.waitable ? ch->event.waitable->PollFd() : -1;
    case kKindPipe:
      return PipeHandle(*ch);
    case kKindLine:
      return LineHandle(*ch);
  }
  return -1;
}

// --- select sets ----------------------------------------------------------

void KOR_SIM_FD_ZERO(KorSimFdSet* set) {
  if (!set) return;
  set->count = 0;
  // -1 means none, because 0 is a valid position in the set.
  set->ready = -1;
  set->error = -1;
  set->mask[0] = set->mask[1] = 0;
}

void KOR_SIM_FD_SET(int channel, KorSimFdSet* set) {
  // A channel beyond the capacity is dropped without notice. Duplicates are not filtered; each
  // takes a position of its own.
  if (!set || set->count < 0 || set->count >= KOR_SIM_SETSIZE) return;
  set->fds[set->count++] = channel;
}

int KOR_SIM_FD_ISSET(int channel, const KorSimFdSet* set) {
  if (!set || set->ready == -1) return 0;
  // The set lives in the caller's memory, so its count is clamped before it is used as a bound on
  // fds.
  int n = std::clamp(set->count, 0, KOR_SIM_SETSIZE);
  for (int i = 0; i < n; ++i)
    if (set->fds[i] == channel && IsMarked(set, i)) return 1;
  return 0;
}

int KOR_SIM_SELECT(int, KorSimFdSet* set, void*, void*, const struct timeval* timeout) {
  ClearSelectError();
  Deadline deadline = Deadline::From(timeout);
  const int count = set ? std::clamp(set->count, 0, KOR_SIM_SETSIZE) : 0;
  if (set) {
    set->ready = -1;
    set->error = -1;
  }
  if (count == 0) {
    SleepFor(deadline);
    return 0;
  }
  // These references hold the records for the whole select, so a channel closed by another thread
  // does not vanish under the loop.
  std::vector<ChannelPtr> chans(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    chans[i] = Lookup(set->fds[i]);
    if (!chans[i]) {
      // set->error stays -1 here, so the error queries name "SYSTEM" and answer from the
      // process-wide error instead of from a channel.
      SetSelectError("WaitForMultipleObjects", EBADF);
      return -1;
    }
  }
  // Declared ahead of the label so that marks survive a restart.
  Marks marks;

restart:
  // Start a read on every pipe and line that has none outstanding.
  for (int i = 0; i < count; ++i) {
    switch (StartRead(*chans[i])) {
      case Start::Restart:
        goto restart;
      case Start::Failed:
        // The position leads the KORGetSELECTError entries to the channel, whose own record holds
        // the function and code.
        set->error = i;
        return -1;
      case Start::Started:
        break;
    }
  }

  for (;;) {
    // What each channel waits on; channels that are ready already need no wait.
    std::vector<pollfd> pfds;
    // Maps a position in the set to its entry in pfds, -1 when it is not polled. With three
    // channels of which the middle one is ready already, the slots are 0, -1 and 1.
    std::vector<int> slot(static_cast<size_t>(count), -1);
    std::vector<char> readyNow(static_cast<size_t>(count), 0);
    bool anyNow = false, periodic = false;
    for (int i = 0; i < count; ++i) {
      // A marked channel is not looked at again, so an event is not acquired a second time by the
      // same select.
      if (marks.has(i)) continue;
      Channel& ch = *chans[i];
      bool now = false;
      int fd = -1;
      if (ch.kind == kKindEvent) {
        // The watch first, then the look: a change after the look then shows in the watch.
        fd = ch.event.waitable->PollFd();
        korv::WaitResult r = ch.event.waitable->TryAcquire();
        if (r == korv::WaitResult::Signaled || r == korv::WaitResult::Abandoned) {
          now = true;
        } else if (fd < 0) {
          // Without a descriptor the event cannot wake the poll, so it is looked at again at short
          // intervals.
          periodic = true;
        }
      } else if (ch.kind == kKindPipe) {
        PipeFlushHeld(ch);
        fd = PipePollFd(ch, &now);
      } else {
        fd = LinePollFd(ch, &now);
      }
      if (now) {
        readyNow[i] = 1;
        anyNow = true;
      } else if (fd >= 0) {
        slot[i] = static_cast<int>(pfds.size());
        // Held records go out as soon as the peer has room for them.
        const bool held = ch.kind == kKindPipe && PipeHasHeld(ch);
        pfds.push_back({fd, static_cast<short>(held ? POLLIN | POLLOUT : POLLIN), 0});
      }
    }

    // Once something is ready, the remaining channels get a look but no waiting time.
    int wait = marks.any() || anyNow ? 0 : deadline.RemainingMs();
    // Caps the wait at 50 ms: no limit or 2000 ms left becomes 50, while 20 ms left stays 20.
    if (periodic && (wait < 0 || wait > 50)) wait = 50;
    if (::poll(pfds.data(), pfds.size(), wait) < 0) {
      if (errno != EINTR) {
        SetSelectError("WaitForMultipleObjects", errno);
        // Channels marked in an earlier pass are still delivered; the error then stays in the
        // select error for whoever asks.
        return marks.any() ? 1 : -1;
      }
      for (auto& p : pfds) p.revents = 0;
    }
    // Mark in set order, so the ready index is the last ready channel.
    bool again = false;
    for (int i = 0; i < count && !again; ++i) {
      // An event was already acquired in the look above, so it must be marked without a second
      // TryAcquire.
      if (readyNow[i]) {
        Mark(set, i, &marks);
        continue;
      }
      if (slot[i] < 0 || !pfds[static_cast<size_t>(slot[i])].revents) continue;
      Channel& ch = *chans[i];
      short revents = pfds[static_cast<size_t>(slot[i])].revents;
      // POLLOUT was requested for held records alone. The bit is removed so that PipeOnWake sees
      // just what concerns reading, and a wake for writing alone ends here.
      if (ch.kind == kKindPipe && (revents & POLLOUT) != 0) {
        PipeFlushHeld(ch);
        revents = static_cast<short>(revents & ~POLLOUT);
        if (revents == 0) continue;
      }
      Wake w = Wake::Nothing;
      if (ch.kind == kKindEvent) {
        ch.event.waitable->DrainPollFd();
        // A readable descriptor is just a hint. Another thread may have taken or reset the event
        // since the poll, so TryAcquire decides whether it is marked.
        korv::WaitResult r = ch.event.waitable->TryAcquire();
        if (r == korv::WaitResult::Signaled || r == korv::WaitResult::Abandoned) w = Wake::Ready;
      } else if (ch.kind == kKindPipe) {
        w = PipeOnWake(ch, revents);
      } else {
        w = LineOnWake(ch, revents);
      }
      if (w == Wake::Ready) {
        Mark(set, i, &marks);
      } else if (w == Wake::Accepted || w == Wake::Restart) {
        // Accepting a client makes no mark: the select notes it in the set and goes on to wait for
        // a record.
        if (w == Wake::Accepted) {
          set->ready = i;
          set->accepted = 1;
        }
        again = true;
      }
    }
    // Without a mark the full time-out begins afresh: a select of 5 seconds in which a client
    // connects after 3 seconds can last 8 seconds.
    if (again) {
      // Start the reads again; with a channel marked, only look around once more.
      if (marks.any()) deadline = Deadline::Now();
      else deadline = Deadline::From(timeout);
      goto restart;
    }
    // The result is 1 however many channels are marked. A channel that wakes the poll after a real
    // wait is marked first, then one pass with wait 0 collects the others, and that pass returns
    // here.
    if (marks.any() && wait == 0) return 1;
    if (marks.any()) continue;  // one more look at the others without waiting
    if (deadline.Passed()) return 0;
  }
}

// --- moving records -----------------------------------------------------

int KOR_SIM_READ(int channel, void* buffer, int size) {
  ChannelPtr ch = Lookup(channel);
  // An unknown handle has no record to keep an error in, so this failure goes to errno. A null
  // buffer is accepted when size is 0.
  if (!ch || (!buffer && size > 0) || size < 0) return Fail(EINVAL);
  if (ch->kind == kKindPipe) return PipeRead(*ch, buffer, size);
  if (ch->kind == kKindLine) return LineRead(*ch, buffer, size);
  ch->SetError("ReadFile", EINVAL);
  return -1;
}

int KOR_SIM_WRITE(int channel, const void* data, int size) {
  ChannelPtr ch = Lookup(channel);
  if (!ch || (!data && size > 0) || size < 0) return Fail(EINVAL);
  if (ch->kind == kKindPipe) return PipeWrite(*ch, data, size, false);
  if (ch->kind == kKindLine) return LineWrite(*ch, data, size, false);
  ch->SetError("WriteFile", EINVAL);
  return -1;
}

// For a non-empty record on a line, 0 means that part of it is still unsent. The next call sends
// that rest and ignores its own data; once all is out it returns the size of the whole original
// record.
int KOR_SIM_WRITEOVLAP(int channel, const void* data, int size) {
  ChannelPtr ch = Lookup(channel);
  if (!ch || (!data && size > 0) || size < 0) return Fail(EINVAL);
  if (ch->kind == kKindPipe) return PipeWrite(*ch, data, size, true);
  if (ch->kind == kKindLine) return LineWrite(*ch, data, size, true);
  ch->SetError("WriteFile", EINVAL);
  return -1;
}

int KORCancelIO_COM(int channel) {
  ChannelPtr ch = Lookup(channel);
  if (!ch || ch->kind != kKindLine) return -1;
  return LineCancel(*ch);
}

int KORCancelIO(int channel, int flags) {
  ChannelPtr ch = Lookup(channel);
  if (!ch) return -1;
  if (ch->kind == kKindLine) return LineCancel(*ch);
  if (ch->kind == kKindPipe) return PipeCancel(*ch, flags);
  // Events have nothing outstanding, so cancelling one succeeds without doing anything.
  return 0;
}

// --- errors -------------------------------------------------------------

const char* KORGetIOErrorName(int channel) {
  ChannelPtr ch = Lookup(channel);
  if (!ch) return "";
  switch (ch->kind) {
    case kKindEvent:
      return ThreadText(ch->event.name);
    case kKindLine:
      return ThreadText(ch->line.device);
    case kKindPipe:
      return ThreadText(ch->pipe.name);
  }
  return "Unknwon pipe name";
}

const char* KORGetIOErrorFunc(int channel) {
  ChannelPtr ch = Lookup(channel);
  if (!ch) return "";
  std::lock_guard<std::mutex> g(ch->errMu);
  // Copied while the lock is held, because SetError in another thread may replace the string right
  // afterwards.
  return ThreadText(ch->failFunc);
}

int KORGetIOErrorCode(int channel) {
  ChannelPtr ch = Lookup(channel);
  if (!ch) return 0;
  // TCP lines answer with the socklib code that a failed read or write left in lastResult, not
  // with lastError.
  if (ch->IsTcp()) return ch->line.lastResult.load();
  std::lock_guard<std::mutex> g(ch->errMu);
  return ch->lastError;
}

static ChannelPtr ErrorChannel(const KorSimFdSet* set) {
  // Null when no channel is to blame or when it has been closed since the select. The queries then
  // fall back to the process-wide error.
  if (!set || set->error < 0 || set->error >= std::clamp(set->count, 0, KOR_SIM_SETSIZE)) return nullptr;
  return Lookup(set->fds[set->error]);
}

const char* KORGetSELECTErrorName(const KorSimFdSet* set) {
  if (!set || set->error == -1) return "SYSTEM";
  ChannelPtr ch = ErrorChannel(set);
  return ch ? KORGetIOErrorName(ch->handle) : "SYSTEM";
}

const char* KORGetSELECTErrorFunc(const KorSimFdSet* set) {
  if (ChannelPtr ch = ErrorChannel(set)) return KORGetIOErrorFunc(ch->handle);
  std::lock_guard<std::mutex> g(g_selMu);
  return ThreadText(g_selFunc);
}

int KORGetSELECTErrorCode(const KorSimFdSet* set) {
  if (ChannelPtr ch = ErrorChannel(set)) return KORGetIOErrorCode(ch->handle);
  std::lock_guard<std::mutex> g(g_selMu);
  return g_selCode;
}

// Returns the handle just passed in, not the previous one. Null turns logging off.
void* KORSetKssLogHandle(void* logHandle) {
  g_log.store(static_cast<KorvLogHandle>(logHandle));
  return logHandle;
}

int InitFreeSa(KOR_SECURITY_ATTRIBUTES* sa) {
  if (!sa) return 0;
  void* sd = std::calloc(1, 20);
  if (!sd) return 0;
  // Filled in after the allocation has succeeded, so on failure the caller's structure is
  // unchanged. The zeroed block passes to the caller.
  sa->nLength = 12;
  sa->lpSecurityDescriptor = sd;
  sa->bInheritHandle = 0;
  return 1;
}

}  // extern "C"

korv::SerialPort* KORGetSerialPort(int channel) {
  ChannelPtr ch = Lookup(channel);
  // The pointer is borrowed: the channel still owns the port, and KORCloseCOM destroys it.
  return ch && ch->IsSerial() ? ch->line.serial.get() : nullptr;
}
