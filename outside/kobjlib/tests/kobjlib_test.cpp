/*
 * Exercises named mutexes and events through their C handles, with a forked child as the other
 * process and a std::thread as the other thread. Where the order of steps between the two
 * processes matters, pipes carry it, so that the order does not rest on the objects being tested.
 * The child makes its own checks and reports by exit code: 0 for success, otherwise a small number
 * that tells which step failed, which the parent compares through WaitChild. The last error is
 * read before any further library call on that thread, since that call could replace it.
 */
#include "kobjlib.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "korv/test/fixture.h"

namespace {

using korv::test::KorvTest;
using namespace std::chrono_literals;

class KobjTest : public KorvTest {};

// A one-way signal between parent and child that does not use the objects under test.
class Signal {
 public:
  // A Signal has to be built before ForkChild, so that the child inherits the same pipe and either
  // side can raise or await.
  Signal() { EXPECT_EQ(::pipe(fd_), 0); }
  ~Signal() {
    ::close(fd_[0]);
    ::close(fd_[1]);
  }
  // The byte stays in the pipe until it is taken, so a raise that comes before the matching Await
  // is not lost.
  void Raise() { EXPECT_EQ(::write(fd_[1], "x", 1), 1); }
  // Takes one byte, or gives false on a time-out or a failed read. This process holds the write
  // end open too, so a partner that dies causes no end-of-file here; the time limit is what ends
  // the wait.
  bool Await(int ms = 10000) {
    pollfd p{fd_[0], POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return false;
    char c;
    return ::read(fd_[0], &c, 1) == 1;
  }

 private:
  int fd_[2] = {-1, -1};
};

TEST_F(KobjTest, OneNameOneMutexForEveryProcess) {
  KorvHandle mine = KorvXPCreateMutex(nullptr, 0, "Global\\KorvTestShared");
  ASSERT_NE(mine, nullptr);
  // Zero tells that this call made the object; 183 here would mean that the name was already in
  // use.
  EXPECT_EQ(KorvGetLastError(), 0u);

  auto child = korv::test::ForkChild([] {
    // Exists already: a handle all the same, with last error 183.
    KorvHandle h = KorvXPCreateMutex(nullptr, 0, "KorvTestShared");
    if (h == nullptr || KorvGetLastError() != KORV_ERROR_ALREADY_EXISTS) return 1;
    // A successful open has to set the last error to 0, replacing the 183 left by the create
    // before it.
    KorvHandle o = KorvXPOpenMutex(KORV_SYNCHRONIZE, 0, "Global\\KorvTestShared");
    if (o == nullptr || KorvGetLastError() != 0) return 2;
    if (KorvXPOpenMutex(KORV_SYNCHRONIZE, 0, "KorvTestNoSuchMutex") != nullptr ||
        KorvGetLastError() != KORV_ERROR_FILE_NOT_FOUND)
      return 3;
    // Both handles are the same object: taken through one, busy for the other process.
    if (KorvWaitForSingleObject(o, 0) != KORV_WAIT_OBJECT_0) return 4;
    if (KorvReleaseMutex(o) == 0) return 5;
    KorvCloseHandle(o);
    KorvCloseHandle(h);
    return 0;
  });
  EXPECT_EQ(korv::test::WaitChild(child), 0);

  // A second create in this process also reports the existing object.
  KorvHandle same = KorvXPCreateMutex(nullptr, 1, "Local\\KorvTestShared");
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(KorvGetLastError(), unsigned(KORV_ERROR_ALREADY_EXISTS));

  // Once the last handle is gone, the name no longer opens.
  KorvCloseHandle(mine);
  // The child closed both of its handles before it ended, so these two are the last ones.
  KorvCloseHandle(same);
  EXPECT_EQ(KorvXPOpenMutex(KORV_SYNCHRONIZE, 0, "KorvTestShared"), nullptr);
  EXPECT_EQ(KorvGetLastError(), unsigned(KORV_ERROR_FILE_NOT_FOUND));
}

TEST_F(KobjTest, MutexExcludesOtherProcessesAndIsAbandonedWhenItsOwnerDies) {
  KorvHandle m = KorvXPCreateMutex(nullptr, 0, "KorvTestAbandon");
  ASSERT_NE(m, nullptr);
  Signal taken, finish;
  auto child = korv::test::ForkChild([&] {
    KorvHandle h = KorvXPCreateMutex(nullptr, 0, "KorvTestAbandon");
    if (h == nullptr || KorvWaitForSingleObject(h, 5000) != KORV_WAIT_OBJECT_0) return 1;
    taken.Raise();
    finish.Await();
    return 0;  // ends holding the mutex
  });
  ASSERT_TRUE(taken.Await());
  // The child raised taken after its own wait had succeeded and now sits in finish.Await, so the
  // mutex is held during these 50 ms.
  EXPECT_EQ(KorvWaitForSingleObject(m, 50), KORV_WAIT_TIMEOUT);
  finish.Raise();
  // The owner has ended before the next wait starts, so that wait meets a mutex left behind and
  // not one that is still held.
  ASSERT_EQ(korv::test::WaitChild(child), 0);

  EXPECT_EQ(KorvWaitForSingleObject(m, 5000), KORV_WAIT_ABANDONED);
  // Abandoned still means owned, and the next wait is a plain one.
  EXPECT_NE(KorvReleaseMutex(m), 0);
  EXPECT_EQ(KorvWaitForSingleObject(m, 1000), KORV_WAIT_OBJECT_0);
  EXPECT_NE(KorvReleaseMutex(m), 0);
  KorvCloseHandle(m);
}

// The release signal serves twice: the first raise makes the child give up the mutex, the second
// lets it end. In between the child stays alive with its handle open, so the parent's successful
// wait is answered by the release and not by the end of the process.
TEST_F(KobjTest, InitialOwnershipOnlyForTheCreator) {
  Signal created, release, released;
  auto child = korv::test::ForkChild([&] {
    KorvHandle h = KorvXPCreateMutex(nullptr, 1, "KorvTestOwned");
    // Last error 0 proves that the child made the object, and so that its request for initial
    // ownership counts.
    if (h == nullptr || KorvGetLastError() != 0) return 1;
    created.Raise();
    release.Await();
    if (KorvReleaseMutex(h) == 0) return 2;
    released.Raise();
    release.Await(2000);
    return 0;
  });
  ASSERT_TRUE(created.Await());
  // The usual caller pattern: create owned; when it existed, wait for it.
  KorvHandle h = KorvXPCreateMutex(nullptr, 1, "KorvTestOwned");
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(KorvGetLastError(), unsigned(KORV_ERROR_ALREADY_EXISTS));
  // This side passed 1 for initial ownership as well, yet it times out: for an object that exists
  // the flag gives nothing, and the caller has to wait.
  EXPECT_EQ(KorvWaitForSingleObject(h, 50), KORV_WAIT_TIMEOUT);
  release.Raise();
  ASSERT_TRUE(released.Await());
  EXPECT_EQ(KorvWaitForSingleObject(h, 5000), KORV_WAIT_OBJECT_0);
  EXPECT_NE(KorvReleaseMutex(h), 0);
  release.Raise();
  EXPECT_EQ(korv::test::WaitChild(child), 0);
  KorvCloseHandle(h);
}

// Two waits by the owner need two releases. With the hold count going 2, 1, 0, another thread gets
// a time-out, a time-out and then success.
TEST_F(KobjTest, MutexIsRecursiveForItsOwnerThreadOnly) {
  KorvHandle m = KorvXPCreateMutex(nullptr, 0, "KorvTestRecursive");
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(KorvWaitForSingleObject(m, 0), KORV_WAIT_OBJECT_0);
  ASSERT_EQ(KorvWaitForSingleObject(m, 0), KORV_WAIT_OBJECT_0);

  // Tries the mutex from a fresh thread, because a wait by the owner would succeed through
  // recursion. When the thread does get it, the same thread has to release it, as ownership would
  // otherwise end with the thread.
  auto tryOther = [&] {
    uint32_t r = 0;
    std::thread([&] {
      r = KorvWaitForSingleObject(m, 20);
      if (r == KORV_WAIT_OBJECT_0) KorvReleaseMutex(m);
    }).join();
    return r;
  };
  // Result and error are both fetched inside the thread, since the last error is kept per thread.
  // The start values are the opposite of what is expected, so a call that never ran could not
  // pass.
  uint32_t notOwnerError = 0;
  int notOwnerResult = 1;
  std::thread([&] {
    notOwnerResult = KorvReleaseMutex(m);
    notOwnerError = KorvGetLastError();
  }).join();
  EXPECT_EQ(notOwnerResult, 0);
  EXPECT_EQ(notOwnerError, unsigned(KORV_ERROR_NOT_OWNER));

  EXPECT_EQ(tryOther(), KORV_WAIT_TIMEOUT);
  EXPECT_NE(KorvReleaseMutex(m), 0);
  EXPECT_EQ(tryOther(), KORV_WAIT_TIMEOUT);  // still held once
  EXPECT_NE(KorvReleaseMutex(m), 0);
  EXPECT_EQ(tryOther(), KORV_WAIT_OBJECT_0);
  EXPECT_EQ(KorvReleaseMutex(m), 0);  // not owned any more
  KorvCloseHandle(m);
}

TEST_F(KobjTest, ManualAndAutomaticEvents) {
  struct Case {
    const char* name;
    int manual;
    int initial;
    uint32_t secondWait;  // after one set, the second wait
  };
  // A manual-reset event stays set after a wait, so the second wait succeeds; an automatic one is
  // used up by the first, so the second times out. A null name makes a private event.
  const Case cases[] = {
      {"KorvTestManual", 1, 0, KORV_WAIT_OBJECT_0},
      {"KorvTestAuto", 0, 0, KORV_WAIT_TIMEOUT},
      {"KorvTestManualSet", 1, 1, KORV_WAIT_OBJECT_0},
      {"KorvTestAutoSet", 0, 1, KORV_WAIT_TIMEOUT},
      {nullptr, 1, 0, KORV_WAIT_OBJECT_0},  // private
      {nullptr, 0, 0, KORV_WAIT_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(private)");
    KorvHandle e = KorvXPCreateEvent(nullptr, c.manual, c.initial, c.name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(KorvGetLastError(), 0u);
    // An event created unset must first time out and is then set by hand. Both routes reach the
    // next wait with the event set.
    if (!c.initial) {
      EXPECT_EQ(KorvWaitForSingleObject(e, 0), KORV_WAIT_TIMEOUT);
      EXPECT_NE(KorvSetEvent(e), 0);
    }
    EXPECT_EQ(KorvWaitForSingleObject(e, 0), KORV_WAIT_OBJECT_0);
    EXPECT_EQ(KorvWaitForSingleObject(e, 0), c.secondWait);
    // Reset has to succeed from either state: the manual event is still set here, the automatic
    // one is already clear.
    EXPECT_NE(KorvResetEvent(e), 0);
    EXPECT_EQ(KorvWaitForSingleObject(e, 0), KORV_WAIT_TIMEOUT);
    EXPECT_NE(KorvCloseHandle(e), 0);
  }
  // Two private events are two objects.
  KorvHandle a = KorvXPCreateEvent(nullptr, 1, 0, "");
  KorvHandle b = KorvXPCreateEvent(nullptr, 1, 0, nullptr);
  EXPECT_EQ(KorvGetLastError(), 0u);
  KorvSetEvent(a);
  EXPECT_EQ(KorvWaitForSingleObject(b, 0), KORV_WAIT_TIMEOUT);
  KorvCloseHandle(a);
  KorvCloseHandle(b);
}

TEST_F(KobjTest, EventsAcrossProcesses) {
  // Created as automatic; a later create asking for manual reset gets the existing one.
  KorvHandle e = KorvXPCreateEvent(nullptr, 0, 0, "Global\\KorvTestStop");
  ASSERT_NE(e, nullptr);
  // Both flags differ from the first create and neither may take effect. The time-out below shows
  // that the event was not set, and the child's second wait shows that it still resets by itself.
  KorvHandle again = KorvXPCreateEvent(nullptr, 1, 1, "KorvTestStop");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(KorvGetLastError(), unsigned(KORV_ERROR_ALREADY_EXISTS));
  EXPECT_EQ(KorvWaitForSingleObject(again, 0), KORV_WAIT_TIMEOUT);

  Signal ready;
  auto child = korv::test::ForkChild([&] {
    if (KorvXPOpenEvent(KORV_SYNCHRONIZE, 0, "KorvTestNoSuchEvent") != nullptr ||
        KorvGetLastError() != KORV_ERROR_FILE_NOT_FOUND)
      return 1;
    KorvHandle h = KorvXPOpenEvent(KORV_EVENT_ALL_ACCESS, 0, "KorvTestStop");
    if (h == nullptr) return 2;
    ready.Raise();
    if (KorvWaitForSingleObject(h, 10000) != KORV_WAIT_OBJECT_0) return 3;
    // Automatic reset: the signal was used up by this wait.
    if (KorvWaitForSingleObject(h, 0) != KORV_WAIT_TIMEOUT) return 4;
    return 0;
  });
  ASSERT_TRUE(ready.Await());
  // The result does not depend on this pause: an event set too early stays set until the child's
  // wait takes it.
  std::this_thread::sleep_for(20ms);  // let the child block in its wait
  EXPECT_NE(KorvSetEvent(e), 0);
  EXPECT_EQ(korv::test::WaitChild(child), 0);
  KorvCloseHandle(again);
  KorvCloseHandle(e);
}

// Uses two automatic events. A successful wait gives KORV_WAIT_OBJECT_0 plus the index in the
// array, and consumes the event it reports but not the others.
TEST_F(KobjTest, WaitForAnyOfSeveral) {
  KorvHandle h[2] = {KorvXPCreateEvent(nullptr, 0, 0, "KorvTestAny0"),
                     KorvXPCreateEvent(nullptr, 0, 0, "KorvTestAny1")};
  ASSERT_NE(h[0], nullptr);
  ASSERT_NE(h[1], nullptr);
  EXPECT_EQ(KorvWaitForMultipleObjects(2, h, 0, 20), KORV_WAIT_TIMEOUT);

  // The delay gives the main thread time to block first, so that the set has to wake a wait
  // already in progress.
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    KorvSetEvent(h[1]);
  });
  EXPECT_EQ(KorvWaitForMultipleObjects(2, h, 0, 5000), KORV_WAIT_OBJECT_0 + 1);
  setter.join();
  EXPECT_EQ(KorvWaitForSingleObject(h[1], 0), KORV_WAIT_TIMEOUT);  // consumed

  KorvSetEvent(h[0]);
  KorvSetEvent(h[1]);
  EXPECT_EQ(KorvWaitForMultipleObjects(2, h, 0, 0), KORV_WAIT_OBJECT_0);  // lowest first
  EXPECT_EQ(KorvWaitForSingleObject(h[1], 0), KORV_WAIT_OBJECT_0);        // the other kept

  // A nonzero third argument asks to wait for all handles, which is expected to fail as a bad
  // parameter instead of being treated as a wait for any. An empty list fails too.
  EXPECT_EQ(KorvWaitForMultipleObjects(2, h, 1, 0), KORV_WAIT_FAILED);
  EXPECT_EQ(KorvGetLastError(), unsigned(KORV_ERROR_INVALID_PARAMETER));
  EXPECT_EQ(KorvWaitForMultipleObjects(0, h, 0, 0), KORV_WAIT_FAILED);
  KorvCloseHandle(h[0]);
  KorvCloseHandle(h[1]);
}

// Passes handles of the wrong kind, closed handles and null, and expects a failure result each
// time. After its first close, e is kept as a bare value so that the later calls meet a handle
// that names no object.
TEST_F(KobjTest, BadHandlesFailCleanly) {
  KorvHandle e = KorvXPCreateEvent(nullptr, 1, 0, "KorvTestClosed");
  KorvHandle m = KorvXPCreateMutex(nullptr, 0, "KorvTestClosedMutex");
  ASSERT_NE(e, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(KorvSetEvent(m), 0);
  EXPECT_EQ(KorvGetLastError(), unsigned(KORV_ERROR_INVALID_HANDLE));
  EXPECT_EQ(KorvReleaseMutex(e), 0);
  EXPECT_NE(KorvCloseHandle(e), 0);
  EXPECT_EQ(KorvCloseHandle(e), 0);
  EXPECT_EQ(KorvGetLastError(), unsigned(KORV_ERROR_INVALID_HANDLE));
  EXPECT_EQ(KorvWaitForSingleObject(e, 0), KORV_WAIT_FAILED);
  EXPECT_EQ(KorvSetEvent(e), 0);
  EXPECT_EQ(KorvWaitForSingleObject(nullptr, 0), KORV_WAIT_FAILED);
  // One bad entry fails the whole wait, although the free mutex at index 0 could have satisfied
  // it.
  KorvHandle list[2] = {m, e};
  EXPECT_EQ(KorvWaitForMultipleObjects(2, list, 0, 0), KORV_WAIT_FAILED);
  // Opening needs a name: null is refused, and so is a prefix with nothing after it.
  EXPECT_EQ(KorvXPOpenMutex(KORV_SYNCHRONIZE, 0, nullptr), nullptr);
  EXPECT_EQ(KorvXPOpenEvent(KORV_SYNCHRONIZE, 0, "Global\\"), nullptr);
  KorvCloseHandle(m);
}

TEST_F(KobjTest, LastErrorBelongsToTheThread) {
  KorvHandle a = KorvXPCreateMutex(nullptr, 0, "KorvTestLastError");
  KorvHandle b = KorvXPCreateMutex(nullptr, 0, "KorvTestLastError");
  ASSERT_EQ(KorvGetLastError(), unsigned(KORV_ERROR_ALREADY_EXISTS));
  // Starts at 1 so that the 0 expected below must have come from the new thread's own last error.
  uint32_t seen = 1;
  std::thread([&] { seen = KorvGetLastError(); }).join();
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(KorvGetLastError(), unsigned(KORV_ERROR_ALREADY_EXISTS));
  KorvCloseHandle(a);
  KorvCloseHandle(b);
}

TEST_F(KobjTest, CppHelpersOwnAndRelease) {
  // Starts as true, so the false expected after the first create shows that the helper wrote it.
  bool existed = true;
  auto m = korv::kobj::CreateMutex("KorvTestHelper", false, &existed);
  ASSERT_TRUE(m);
  EXPECT_FALSE(existed);
  {
    // The inner block bounds the hold: another thread times out inside it and succeeds after it,
    // which shows that the destructor releases the mutex.
    korv::kobj::MutexLock lock(m.get(), 1000);
    EXPECT_TRUE(lock.Locked());
    EXPECT_FALSE(lock.Abandoned());
    std::atomic<uint32_t> other{0};
    std::thread([&] { other = KorvWaitForSingleObject(m.get(), 20); }).join();
    EXPECT_EQ(other.load(), KORV_WAIT_TIMEOUT);
  }
  std::atomic<uint32_t> other{0};
  std::thread([&] {
    other = KorvWaitForSingleObject(m.get(), 1000);
    KorvReleaseMutex(m.get());
  }).join();
  EXPECT_EQ(other.load(), KORV_WAIT_OBJECT_0);
  // The first helper object is still alive, so the name exists and the flag turns true; the event
  // created next has a new name and must turn it back to false.
  auto again = korv::kobj::CreateMutex("KorvTestHelper", false, &existed);
  EXPECT_TRUE(existed);
  auto ev = korv::kobj::CreateEvent("KorvTestHelperEvent", true, true, &existed);
  ASSERT_TRUE(ev);
  EXPECT_FALSE(existed);
  EXPECT_EQ(KorvWaitForSingleObject(ev.get(), 0), KORV_WAIT_OBJECT_0);
}

}  // namespace
