// Named events and semaphores between real processes, and the multi-object wait.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "korv/sync.h"
#include "korv/test/fixture.h"

namespace korv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::Child;
using test::ForkChild;
using test::WaitChild;

// Drives events, semaphores, mutexes and the wait functions from forked children and threads, and
// checks who wakes, how often and how soon. A typical test creates an object, forks children that
// attach to it and send a mark through a Line, collects the marks, then signals and reads back
// what woke. Children report failures as exit codes, since an assertion failing in a forked copy
// would not count in the test process. Elapsed times are whole milliseconds of the steady clock,
// held against bounds well under the wait's own time-out, so a wake-up by luck of the time-out
// does not pass.
long long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// A pipe between the test and its children: readiness marks one way, a
// "start line" (closing the writing side) the other.
class Line {
 public:
  // Both ends are open before a fork, so parent and children share the one pipe. O_CLOEXEC drops
  // the ends at an exec but not at a fork, which is what the children here rely on.
  Line() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    r_ = fds[0];
    w_ = fds[1];
  }
  ~Line() {
    CloseWrite();
    if (r_ >= 0) ::close(r_);
  }
  int ReadFd() const { return r_; }
  // A failed write is dropped on purpose: the receiver then sees a time-out and fails there.
  // Single-byte writes to a pipe do not mix, so several children can send on one Line.
  void Send(char c = '.') { (void)!::write(w_, &c, 1); }
  // One byte, or '\0' on time-out.
  char Receive(int timeoutMs) {
    // '\0' stands for both a time-out and an end of file, so it is no use as a mark. While this
    // object's own writing end is open no end of file comes, and a child that died before sending
    // shows as a time-out.
    pollfd p{r_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return '\0';
    char c = '\0';
    return ::read(r_, &c, 1) == 1 ? c : '\0';
  }
  // What arrives within timeoutMs, stopping early once `enough` bytes are there.
  std::string Collect(int timeoutMs, size_t enough = SIZE_MAX) {
    std::string got;
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end && got.size() < enough) {
      // The cast cuts to whole milliseconds, so 0.4 ms left becomes 0, and the value can drop
      // below zero if the clock passes `end` after the loop's check. poll takes a negative
      // time-out as "wait for ever"; the floor of 1 prevents that, at the price of running about 1
      // ms over.
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
      char c = Receive(std::max(left, 1));
      if (c != '\0') got += c;
    }
    return got;
  }
  // Can be called twice: the -1 left behind keeps the destructor from closing a number that may by
  // then belong to another descriptor.
  void CloseWrite() {
    if (w_ >= 0) ::close(w_);
    w_ = -1;
  }

 private:
  int r_ = -1, w_ = -1;
};

class NamedEventTest : public test::KorvTest {};

TEST_F(NamedEventTest, ManualResetWakesEveryWaitingProcess) {
  auto ev = NamedEvent::Create("Global\\stop", true, false);
  ASSERT_TRUE(ev);
  Line ready;
  std::vector<Child> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.push_back(ForkChild([&, i]() -> int {
      // One child waits on the handle it inherited, the others open their own.
      std::unique_ptr<NamedEvent> own = i == 0 ? nullptr : NamedEvent::Open("stop");
      NamedEvent* e = i == 0 ? ev.get() : own.get();
      if (e == nullptr || !e->ManualReset()) return 10;
      ready.Send();
      if (WaitOne(*e, 5000) != WaitResult::Signaled) return 11;
      return e->IsSet() ? 0 : 12;  // a manual event stays set
    }));
  }
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ready.Receive(5000), '.');
  // The mark is sent just before WaitOne, so it proves the child is attached, not that it sleeps.
  // The pause lets the children get into the wait, so that Set has sleepers to wake; one that
  // comes late still finds the event set.
  std::this_thread::sleep_for(50ms);
  auto t0 = Clock::now();
  ASSERT_TRUE(ev->Set());
  for (auto& w : waiters) EXPECT_EQ(WaitChild(w, 5s), 0);
  EXPECT_LT(MsSince(t0), 2000) << "the waiters slept through the Set";

  // Two waits in a row succeed because taking a manual event does not clear it; Reset does, and
  // the wait after it runs into its 50 ms.
  EXPECT_EQ(WaitOne(*ev, 0), WaitResult::Signaled);
  EXPECT_EQ(WaitOne(*ev, 0), WaitResult::Signaled);
  ASSERT_TRUE(ev->Reset());
  EXPECT_FALSE(ev->IsSet());
  EXPECT_EQ(WaitOne(*ev, 50), WaitResult::Timeout);
}

TEST_F(NamedEventTest, AutomaticResetWakesExactlyOneWaiterPerSet) {
  auto ev = NamedEvent::Create("request", false, false);
  ASSERT_TRUE(ev);
  Line ready, woke;
  std::vector<Child> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.push_back(ForkChild([&, i]() -> int {
      std::unique_ptr<NamedEvent> own = i == 0 ? nullptr : NamedEvent::Open("request");
      NamedEvent* e = i == 0 ? ev.get() : own.get();
      if (e == nullptr || e->ManualReset()) return 10;
      ready.Send();
      if (WaitOne(*e, 10000) != WaitResult::Signaled) return 11;
      // The child's number goes out as a digit, so the parent learns which child woke and not just
      // that one did.
      woke.Send(static_cast<char>('0' + i));
      return 0;
    }));
  }
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ready.Receive(5000), '.');
  std::this_thread::sleep_for(50ms);
  std::string order;
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(ev->Set());
    char c = woke.Receive(2000);
    ASSERT_NE(c, '\0') << "nobody woke in round " << round;
    order += c;
    // Without an `enough` count, Collect listens for the full 300 ms, long enough for a wrongly
    // woken second child to show up. It has to end before the next Set, or a late wake-up would be
    // booked to the wrong round.
    EXPECT_EQ(woke.Collect(300), "") << "a second waiter woke on one Set";
    EXPECT_FALSE(ev->IsSet()) << "the wake-up consumed it";
  }
  // Nothing here fixes the order of waking, so "201" is as good as "012". Sorted, the string shows
  // that each child woke once.
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, "012");
  for (auto& w : waiters) EXPECT_EQ(WaitChild(w, 5s), 0);
}

TEST_F(NamedEventTest, SignalWithoutWaitersIsKeptUntilTaken) {
  struct Case {
    bool manual;
    WaitResult secondWait;
  };
  // Both kinds start set, so the first wait succeeds for both. The second tells them apart: the
  // manual event is still signalled, the automatic one was used up by the first.
  for (const Case c : {Case{true, WaitResult::Signaled}, Case{false, WaitResult::Timeout}}) {
    SCOPED_TRACE(c.manual ? "manual" : "automatic");
    auto ev = NamedEvent::Create(c.manual ? "kept manual" : "kept auto", c.manual, true);
    ASSERT_TRUE(ev);
    EXPECT_TRUE(ev->IsSet());
    EXPECT_EQ(c.manual, ev->ManualReset());
    EXPECT_EQ(WaitOne(*ev, 0), WaitResult::Signaled);
    EXPECT_EQ(WaitOne(*ev, 0), c.secondWait);
    EXPECT_EQ(ev->TryAcquire(), c.secondWait);
    ASSERT_TRUE(ev->Set());
    ASSERT_TRUE(ev->Set());  // setting a set event changes nothing
    // Two Sets leave one signal, not two: the automatic event gives Signaled here and Timeout on
    // the next line. An event that counted its Sets would give Signaled twice.
    EXPECT_EQ(ev->TryAcquire(), WaitResult::Signaled);
    EXPECT_EQ(ev->TryAcquire(), c.secondWait);
  }
}

// A look at an object that nothing changed is a read of its mapped state:
// the main loop asks for the stop event after every entry it dispatches.
// In a child whose reads, polls and locks all fail, the looks still answer
// "not signalled"; what another process then signals is seen at once.
TEST_F(NamedEventTest, ALookThatFindsNothingMakesNoSystemCall) {
  auto ev = NamedEvent::Create("looked", true, false);
  auto sem = NamedSemaphore::Create("looked", 0, 5);
  ASSERT_TRUE(ev && sem);
  Line looked, set;
  Child child = ForkChild([&]() -> int {
    // Attached before the filter: the child's own descriptors after fork.
    if (ev->TryAcquire() != WaitResult::Timeout || sem->TryAcquire() != WaitResult::Timeout) return 10;
    // Each jump count is one less than the one above, so that all matches land on the last
    // statement. The SYS_pread64 test is instruction 1, and 1 + 1 + 6 = 8 is the EPERM return; a
    // call that matches none falls through to instruction 7, which allows it.
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pread64, 6, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_read, 5, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fcntl, 4, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_poll, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ppoll, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
    };
    sock_fprog prog{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    // Without no_new_privs the kernel refuses a filter from an unprivileged process. A filter
    // cannot be taken off again, which is one reason to install it in a child that ends soon
    // after.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
      return 11;
    for (int i = 0; i < 1000; ++i)
      if (ev->TryAcquire() != WaitResult::Timeout || sem->TryAcquire() != WaitResult::Timeout) return 12;
    // Send uses write, which the filter lets through; Receive would fail in this child.
    looked.Send();
    // Seen without a read; taking the count then needs the lock, which fails here.
    const auto end = Clock::now() + 5s;
    WaitResult e = WaitResult::Timeout, s = WaitResult::Timeout;
    // The two signals may arrive in different rounds. The manual event stays set, so looking at it
    // again while the semaphore is still at zero does not lose the first answer.
    while ((e == WaitResult::Timeout || s == WaitResult::Timeout) && Clock::now() < end) {
      e = ev->TryAcquire();
      s = sem->TryAcquire();
      std::this_thread::sleep_for(1ms);
    }
    return e == WaitResult::Signaled && s == WaitResult::Failed ? 0 : 13;
  });
  ASSERT_EQ(looked.Receive(10000), '.');
  auto other = NamedEvent::Open("looked");
  ASSERT_TRUE(other && other->Set());
  ASSERT_TRUE(sem->Release(1));
  EXPECT_EQ(WaitChild(child, 10s), 0);
  // The child's failed attempt must leave the count at 1, so this process can still take it.
  EXPECT_EQ(sem->TryAcquire(), WaitResult::Signaled) << "the child took nothing";
}

TEST_F(NamedEventTest, PulseReachesOnlyTheCurrentWaiters) {
  for (bool manual : {true, false}) {
    SCOPED_TRACE(manual ? "manual" : "automatic");
    auto ev = NamedEvent::Create(manual ? "pulse manual" : "pulse auto", manual, false);
    ASSERT_TRUE(ev);
    ASSERT_TRUE(ev->Pulse());  // nobody waits: lost
    EXPECT_FALSE(ev->IsSet());
    EXPECT_EQ(WaitOne(*ev, 30), WaitResult::Timeout);

    // Two threads wait on the one handle; the test cannot see when they
    // have started waiting, so it pulses until the first one wakes.
    std::atomic<int> woken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&] {
        if (WaitOne(*ev, 3000) == WaitResult::Signaled) ++woken;
      });
    }
    std::this_thread::sleep_for(100ms);
    auto until = Clock::now() + 2s;
    // The 100 ms after each Pulse gives a woken thread time to raise `woken` before the loop looks
    // again. Pulsing faster could release the second waiter of the automatic event too and spoil
    // the count of 1 checked below.
    while (woken == 0 && Clock::now() < until) {
      ASSERT_TRUE(ev->Pulse());
      std::this_thread::sleep_for(100ms);
    }
    if (manual) {
      EXPECT_TRUE(test::WaitFor([&] { return woken == 2; }, 30s)) << "one pulse wakes all waiters";
    } else {
      std::this_thread::sleep_for(300ms);
      EXPECT_EQ(woken, 1) << "one pulse wakes one waiter";
    }
    EXPECT_FALSE(ev->IsSet());
    if (!manual) {
      // The remaining thread would otherwise run into its 3000 ms and leave `woken` at 1. This Set
      // is kept until taken, so unlike a Pulse it cannot miss the waiter.
      ASSERT_TRUE(ev->Set());  // lets the other waiter go
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(woken, 2);
  }
}

TEST_F(NamedEventTest, CreateOpensALiveEventAndStartsAnewAfterTheLastHandle) {
  EXPECT_EQ(NamedEvent::Open("service stop"), nullptr);
  {
    // Starts out true so that the false expected below shows that Create wrote it; the later block
    // does the same.
    bool existed = true;
    auto ev = NamedEvent::Create("service stop", true, false, &existed);
    ASSERT_TRUE(ev);
    EXPECT_FALSE(existed);
    ASSERT_TRUE(ev->Set());
    // Alive: the parameters of a second Create are ignored.
    auto again = NamedEvent::Create("Local\\service stop", false, false, &existed);
    ASSERT_TRUE(again);
    EXPECT_TRUE(existed);
    EXPECT_TRUE(again->ManualReset());
    EXPECT_TRUE(again->IsSet());
    auto opened = NamedEvent::Open("service stop");
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->IsSet());
  }
  // A stop event left set by the last run must not stop the next one.
  EXPECT_EQ(NamedEvent::Open("service stop"), nullptr);
  bool existed = true;
  auto ev = NamedEvent::Create("service stop", true, false, &existed);
  ASSERT_TRUE(ev);
  EXPECT_FALSE(existed);
  EXPECT_FALSE(ev->IsSet());

  // The same across processes: a killed holder leaves no event behind.
  Line ready;
  // Must come before the fork. With this unset event still open, the child's Create would join it,
  // ignore its own "initially set" argument, and the IsSet check below would fail.
  ev.reset();
  Child holder = ForkChild([&]() -> int {
    auto e = NamedEvent::Create("service stop", true, true);
    if (!e) return 10;
    ready.Send();
    std::this_thread::sleep_for(10s);
    return 0;
  });
  ASSERT_EQ(ready.Receive(5000), '.');
  auto opened = NamedEvent::Open("service stop");
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->IsSet());
  // This process's handle has to go first, as it alone would keep the event alive after the
  // holder's death and the last Open would find it.
  opened.reset();
  // The holder sleeps for 10 s, so a limit of 1 ms is sure to run out.
  EXPECT_EQ(WaitChild(holder, 1ms), -1);  // killed
  EXPECT_EQ(NamedEvent::Open("service stop"), nullptr);
}

TEST_F(NamedEventTest, PrivateEventsAreSeparate) {
  // An empty name gives each Create an object of its own: setting `a` leaves `b` unset, and Open
  // has no name to find either by.
  auto a = NamedEvent::Create("", false, false);
  auto b = NamedEvent::Create("", false, false);
  ASSERT_TRUE(a && b);
  std::thread setter([&] {
    std::this_thread::sleep_for(50ms);
    a->Set();
  });
  auto t0 = Clock::now();
  EXPECT_EQ(WaitOne(*a, 3000), WaitResult::Signaled);
  EXPECT_LT(MsSince(t0), 1500);
  setter.join();
  EXPECT_FALSE(b->IsSet());
  EXPECT_EQ(NamedEvent::Open(""), nullptr);
}

// With no descriptor to spare for a watch, waits fall back to re-checking.
TEST_F(NamedEventTest, WaitsWithoutADescriptorToSpare) {
  auto ev = NamedEvent::Create("no fds", false, false);
  ASSERT_TRUE(ev);
  Line ready;
  Child waiter = ForkChild([&]() -> int {
    auto own = NamedEvent::Open("no fds");
    // Attaches and looks once while descriptors can still be had; after the limit drops, opening
    // anything new fails.
    if (!own || own->TryAcquire() != WaitResult::Timeout) return 10;
    int probe = ::dup(0);
    if (probe < 0) return 11;
    ::close(probe);
    // Only the soft limit: it is raised again before the objects go, as a
    // sanitizer runtime needs descriptors of its own for its checks there.
    rlimit old{};
    if (::getrlimit(RLIMIT_NOFILE, &old) != 0) return 12;
    // dup returned the lowest free number, so every number below `probe` is taken. The limit is
    // one above the highest number allowed: with 0 to 8 open, probe is 9, and a limit of 9 leaves
    // just the numbers in use.
    rlimit lim{static_cast<rlim_t>(probe), old.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) return 12;
    if (::dup(0) >= 0) return 13;  // really nothing left
    ready.Send();
    auto t0 = Clock::now();
    const WaitResult r = WaitOne(*own, 5000);
    const auto ms = MsSince(t0);
    if (::setrlimit(RLIMIT_NOFILE, &old) != 0) return 16;
    if (r != WaitResult::Signaled) return 14;
    // The Set comes about 100 ms after the mark, so a working wait ends far below 2000 ms; one
    // that looked again only at its 5000 ms end would return 15.
    return ms < 2000 ? 0 : 15;
  });
  ASSERT_EQ(ready.Receive(5000), '.');
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(ev->Set());
  EXPECT_EQ(WaitChild(waiter, 5s), 0);
}

class NamedSemaphoreTest : public test::KorvTest {};

TEST_F(NamedSemaphoreTest, CountsWithinItsMaximum) {
  struct Bad {
    long initial, maximum;
  };
  // One case for each rule: a negative start, a start above the maximum, a maximum of zero and a
  // negative maximum.
  for (auto b : {Bad{-1, 1}, Bad{2, 1}, Bad{0, 0}, Bad{0, -3}}) {
    EXPECT_EQ(NamedSemaphore::Create("bad", b.initial, b.maximum), nullptr)
        << b.initial << "/" << b.maximum;
  }
  bool existed = true;
  auto s = NamedSemaphore::Create("lines", 2, 3, &existed);
  ASSERT_TRUE(s);
  EXPECT_FALSE(existed);
  EXPECT_EQ(s->TryAcquire(), WaitResult::Signaled);
  EXPECT_EQ(WaitOne(*s, 0), WaitResult::Signaled);
  EXPECT_EQ(s->TryAcquire(), WaitResult::Timeout);
  long previous = -1;
  EXPECT_TRUE(s->Release(1, &previous));
  EXPECT_EQ(previous, 0);
  // A refused Release adds nothing, not even the part that would fit: the count is 1 of 3 here, 1
  // + 3 is too many, and the next good Release still reports 1 as the previous count.
  EXPECT_FALSE(s->Release(3, &previous)) << "past the maximum";
  EXPECT_FALSE(s->Release(0));
  EXPECT_FALSE(s->Release(-1));
  EXPECT_TRUE(s->Release(2, &previous));
  EXPECT_EQ(previous, 1);
  EXPECT_FALSE(s->Release());

  // Joins the live semaphore, so its own 0 and 10 are ignored. The count stands at 3, and three
  // takes through this handle leave `s` empty too.
  auto other = NamedSemaphore::Create("Global\\lines", 0, 10, &existed);
  ASSERT_TRUE(other);
  EXPECT_TRUE(existed);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(other->TryAcquire(), WaitResult::Signaled);
  EXPECT_EQ(s->TryAcquire(), WaitResult::Timeout);
  EXPECT_TRUE(NamedSemaphore::Open("lines") != nullptr);
  EXPECT_EQ(NamedSemaphore::Open("no such"), nullptr);
}

TEST_F(NamedSemaphoreTest, ReleaseWakesAsManyProcessesAsItAdds) {
  auto s = NamedSemaphore::Create("KorSemaphore_forRecvIni", 0, 5);
  ASSERT_TRUE(s);
  Line ready, woke;
  std::vector<Child> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.push_back(ForkChild([&, i]() -> int {
      auto own = NamedSemaphore::Open("KorSemaphore_forRecvIni");
      if (!own) return 10;
      ready.Send();
      if (WaitOne(*own, 10000) != WaitResult::Signaled) return 11;
      woke.Send(static_cast<char>('0' + i));
      return 0;
    }));
  }
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ready.Receive(5000), '.');
  ASSERT_TRUE(s->Release(2));
  // Returns as soon as two bytes are in; the 300 ms listen after it then catches a third waiter
  // that woke without a count for it.
  std::string first = woke.Collect(2000, 2);
  EXPECT_EQ(first.size(), 2u) << first;
  EXPECT_EQ(woke.Collect(300), "") << "more waiters woke than the count allows";
  ASSERT_TRUE(s->Release(1));
  std::string last = woke.Collect(2000, 1);
  EXPECT_EQ(last.size(), 1u) << last;
  for (auto& w : waiters) EXPECT_EQ(WaitChild(w, 5s), 0);
  // Three counts were released and three children took one each, so nothing may be left.
  EXPECT_EQ(s->TryAcquire(), WaitResult::Timeout);
}

class WaitAnyTest : public test::KorvTest {};

TEST_F(WaitAnyTest, TakesOnlyTheLowestSignalledObject) {
  auto manual = NamedEvent::Create("w manual", true, false);
  auto autoEv = NamedEvent::Create("w auto", false, true);
  auto sem = NamedSemaphore::Create("w sem", 1, 1);
  auto mutex = NamedMutex::Create("w mutex");
  ASSERT_TRUE(manual && autoEv && sem && mutex);
  Waitable* objs[] = {manual.get(), autoEv.get(), sem.get(), mutex.get()};
  // 99 is no valid index for these lists, so a value that was never written stands out.
  size_t index = 99;
  // Three objects are ready and one is taken per call, lowest index first: the event at 1 is used
  // up, then the semaphore at 2, then the mutex at 3. The unset manual event at 0 is passed over.
  EXPECT_EQ(WaitAny(objs, 1000, &index), WaitResult::Signaled);
  EXPECT_EQ(index, 1u);
  EXPECT_FALSE(autoEv->IsSet());
  EXPECT_EQ(WaitAny(objs, 1000, &index), WaitResult::Signaled);
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(WaitAny(objs, 1000, &index), WaitResult::Signaled);
  EXPECT_EQ(index, 3u);
  EXPECT_TRUE(mutex->Unlock());  // WaitAny took it for this thread
  // The mutex was taken once, so a single Unlock gives it up and the second has nothing to
  // release.
  EXPECT_FALSE(mutex->Unlock());
  ASSERT_TRUE(manual->Set());
  for (int i = 0; i < 2; ++i) {
    // The mutex at index 3 is free as well, but the manual event comes first and stays set, so
    // both rounds end at 0.
    EXPECT_EQ(WaitAny(objs, 0, &index), WaitResult::Signaled);
    EXPECT_EQ(index, 0u);
  }
}

TEST_F(WaitAnyTest, TimesOutOnTime) {
  auto ev = NamedEvent::Create("never", true, false);
  auto sem = NamedSemaphore::Create("", 0, 1);
  ASSERT_TRUE(ev && sem);
  std::unique_ptr<NamedMutex> taken;
  // The handle is kept in `taken` after the thread ends, so the mutex lives on with an owner that
  // will not unlock it. The join also makes the pointer's write visible before it is read here.
  std::thread owner([&] { taken = NamedMutex::Create("held", true); });
  owner.join();  // owned by a thread that has gone: never free for us
  ASSERT_TRUE(taken);
  Waitable* objs[] = {ev.get(), sem.get(), taken.get()};
  for (uint32_t ms : {0u, 30u, 250u}) {
    size_t index = 99;
    auto t0 = Clock::now();
    EXPECT_EQ(WaitAny(objs, ms, &index), WaitResult::Timeout);
    EXPECT_GE(MsSince(t0), ms);
    EXPECT_LT(MsSince(t0), ms + 400);
    // A time-out leaves the caller's index as it was.
    EXPECT_EQ(index, 99u);
  }
  EXPECT_EQ(WaitAny(std::span<Waitable* const>(), 10, nullptr), WaitResult::Failed);
  Waitable* withNull[] = {ev.get(), nullptr};
  EXPECT_EQ(WaitAny(withNull, 10, nullptr), WaitResult::Failed);
}

// Each case: another process makes object `which` ready while we wait.
TEST_F(WaitAnyTest, WakesForWhatAnotherProcessSignals) {
  // The order must match that of `objs` below, because the index WaitAny returns is compared with
  // the enum value: kPipe is 3, and so is the place of pipeW.
  enum What { kEvent, kSemaphore, kMutex, kPipe, kProcessEnd };
  struct Case {
    const char* what;
    What which;
  };
  const Case cases[] = {{"event", kEvent},
                        {"semaphore", kSemaphore},
                        {"mutex released", kMutex},
                        {"pipe", kPipe},
                        {"process end", kProcessEnd}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto ev = NamedEvent::Create("x event", false, false);
    auto sem = NamedSemaphore::Create("x sem", 0, 3);
    ASSERT_TRUE(ev && sem);
    Line ready, data;
    Child child = ForkChild([&]() -> int {
      std::unique_ptr<NamedMutex> mine;
      // Taken before the mark is sent, so the parent's Open finds the mutex there and already
      // owned.
      if (c.which == kMutex && !(mine = NamedMutex::Create("x mutex", true))) return 10;
      ready.Send();
      std::this_thread::sleep_for(150ms);
      switch (c.which) {
        case kEvent: return ev->Set() ? 0 : 11;  // through the inherited handle
        case kSemaphore: return NamedSemaphore::Open("x sem")->Release() ? 0 : 12;
        case kMutex: return mine->Unlock() ? 0 : 13;
        // Stays alive for a while after sending, so that the byte ends the wait and not the end of
        // the process. In the event, semaphore and mutex cases the child may exit at once, as
        // their lower index wins over the process at 4.
        case kPipe: data.Send('d'); std::this_thread::sleep_for(300ms); return 0;
        case kProcessEnd: return 0;
      }
      return 14;
    });
    ASSERT_EQ(ready.Receive(5000), '.');
    std::unique_ptr<NamedMutex> mutex;
    // In the other cases a free mutex at index 2 would be taken at once and hide the object under
    // test, so it has to be owned by someone who will not let go.
    if (c.which != kMutex) {
      // Owned by a thread of ours that has ended: never free during this wait.
      std::thread([&] { mutex = NamedMutex::Create("x mutex", true); }).join();
    } else {
      mutex = NamedMutex::Open("x mutex");
    }
    ASSERT_TRUE(mutex);
    // Opened while the child is not yet reaped, so its pid cannot have passed to another process.
    // A pidfd turns readable when the process ends, which lets it wait like any other descriptor.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0));
    ASSERT_GE(pidfd, 0);
    FdWaitable pipeW(data.ReadFd()), procW(pidfd);
    Waitable* objs[] = {ev.get(), sem.get(), mutex.get(), &pipeW, &procW};
    size_t index = 99;
    auto t0 = Clock::now();
    WaitResult r = WaitAny(objs, 5000, &index);
    EXPECT_EQ(r, WaitResult::Signaled);
    EXPECT_EQ(index, static_cast<size_t>(c.which));
    EXPECT_LT(MsSince(t0), 2000);
    if (c.which == kMutex) {
      EXPECT_TRUE(mutex->Unlock());
    }
    if (c.which == kPipe) {
      // Waiting on a descriptor reads nothing from it: the byte is still there for the caller.
      EXPECT_EQ(data.Receive(0), 'd');
    }
    EXPECT_EQ(WaitChild(child, 5s), 0);
    ::close(pidfd);
  }
}

TEST_F(WaitAnyTest, WakesWhenAnotherThreadReleasesAMutex) {
  for (std::string name : {"thread held", ""}) {  // named and private
    SCOPED_TRACE("name '" + name + "'");
    auto m = NamedMutex::Create(name);
    ASSERT_TRUE(m);
    auto ev = NamedEvent::Create("", true, false);
    std::atomic<bool> held{false};
    std::thread owner([&] {
      ASSERT_EQ(m->Lock(), WaitResult::Signaled);
      held = true;
      std::this_thread::sleep_for(100ms);
      EXPECT_TRUE(m->Unlock());
    });
    // Without this the wait below could take the mutex before the owner thread does, and the
    // release would go untested.
    ASSERT_TRUE(test::WaitFor([&] { return held.load(); }, 30s));
    Waitable* objs[] = {ev.get(), m.get()};
    size_t index = 99;
    auto t0 = Clock::now();
    EXPECT_EQ(WaitAny(objs, 5000, &index), WaitResult::Signaled);
    EXPECT_EQ(index, 1u);
    EXPECT_LT(MsSince(t0), 1000);
    owner.join();
    // WaitAny locked it for this thread, so the Unlock has to come from here.
    EXPECT_TRUE(m->Unlock());
  }
}

TEST_F(WaitAnyTest, PollFdWorksWithACallersOwnPoll) {
  auto ev = NamedEvent::Create("polled", false, false);
  ASSERT_TRUE(ev);
  int fd = ev->PollFd();
  ASSERT_GE(fd, 0);
  // Asking again returns the same descriptor, so a caller may keep the number in its own poll set.
  EXPECT_EQ(fd, ev->PollFd());
  Line ready;
  Child setter = ForkChild([&]() -> int {
    ready.Send();
    std::this_thread::sleep_for(100ms);
    return NamedEvent::Open("polled")->Set() ? 0 : 10;
  });
  ASSERT_EQ(ready.Receive(5000), '.');
  // The caller's loop: check, poll, drain, check again.
  auto end = Clock::now() + 5s;
  WaitResult r = ev->TryAcquire();
  while (r == WaitResult::Timeout && Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_GE(::poll(&p, 1, 1000), 0);
    // Drain first, then look. The other way round, a Set landing between the two would have its
    // wake-up drained away unseen, and the next poll would sleep on a signalled event.
    ev->DrainPollFd();
    r = ev->TryAcquire();
  }
  EXPECT_EQ(r, WaitResult::Signaled);
  EXPECT_EQ(WaitChild(setter, 5s), 0);
  // WaitAny does not take the caller's descriptor away.
  Waitable* objs[] = {ev.get()};
  // The automatic event was used up by the loop above, so this wait times out.
  EXPECT_EQ(WaitAny(objs, 20, nullptr), WaitResult::Timeout);
  EXPECT_EQ(ev->PollFd(), fd);
}

}  // namespace
}  // namespace korv
