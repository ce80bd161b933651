// Named mutexes between threads and real processes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "korv/filemode.h"
#include "korv/sync.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"

namespace korv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::Child;
using test::ForkChild;
using test::WaitChild;

// The cast drops the fraction, so a wait of 149.9 ms reads as 149 and fails a lower bound of 150.
// The steady clock keeps changes of the system time out of the measurement.
long long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// A pipe used as a one-way signal between the test and its children.
class Signal {
 public:
  // Both ends survive a fork, so each child gets its own copies. The reader sees end of file only
  // when every copy of the writing end is closed, in the parent and in all children.
  Signal() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    r_ = fds[0];
    w_ = fds[1];
  }
  ~Signal() {
    CloseWrite();
    if (r_ >= 0) ::close(r_);
  }
  void Send(char c = '.') { (void)!::write(w_, &c, 1); }
  // Reads one byte; '\0' on time-out or when every writer has gone.
  char Receive(int timeoutMs) {
    pollfd p{r_, POLLIN, 0};
    // A hang-up also makes poll return 1. The read then returns 0 and the result is still '\0', so
    // callers can't tell a time-out from a lost writer.
    if (::poll(&p, 1, timeoutMs) != 1) return '\0';
    char c = '\0';
    return ::read(r_, &c, 1) == 1 ? c : '\0';
  }
  // Blocks until the writing side is closed (the "go" of a start line) or the time runs out.
  bool WaitClosed(int timeoutMs) {
    // Use this on a pipe that carries no bytes: a byte from Send would be consumed here and give
    // false, since only a read of 0 means closed.
    pollfd p{r_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return false;
    char c;
    return ::read(r_, &c, 1) == 0;
  }
  // Setting the descriptor to -1 makes a second call do nothing. The destructor relies on this, as
  // it would otherwise close a number that may since belong to another file.
  void CloseWrite() {
    if (w_ >= 0) ::close(w_);
    w_ = -1;
  }

 private:
  int r_ = -1, w_ = -1;
};

class NamedMutexTest : public test::KorvTest {};

// Several processes, each with two threads (one on a shared handle, one on a
// handle of its own), take one mutex under three spellings of its name. An
// O_APPEND log of enter/leave marks and an unguarded file counter show any overlap.
TEST_F(NamedMutexTest, ProcessesAndThreadsNeverOverlap) {
  const std::vector<std::string> spellings = {"contended", "Global\\contended",
                                              "Local\\contended"};
  const int kThreads = 2, kRounds = 120;
  const auto logPath = SysRoot() / "overlap.log";
  const auto counterPath = SysRoot() / "counter";
  test::WriteFileBytes(counterPath, "0");

  // One run of kRounds holds, stopping at the first lock or unlock that fails. The counter is
  // read, raised and written back in separate calls with no lock but m, so an overlap can lose an
  // increment and leave the total short.
  auto worker = [&](NamedMutex& m, int tag, int logFd) -> bool {
    for (int i = 0; i < kRounds; ++i) {
      // Alternate the blocking and the bounded wait: they take different paths.
      WaitResult r = m.Lock(i % 2 == 0 ? kInfinite : 20000);
      if (r != WaitResult::Signaled) return false;
      // Each mark goes out in a single write on the O_APPEND descriptor, so marks of different
      // processes land one after another. Process 2, thread 1 has tag 21 and writes "E21".
      std::string enter = "E" + std::to_string(tag) + "\n";
      (void)!::write(logFd, enter.data(), enter.size());
      int fd = ::open(counterPath.c_str(), O_RDWR);
      char buf[32] = {};
      (void)!::pread(fd, buf, sizeof buf - 1, 0);
      // The buffer is zeroed and one byte longer than the read, so the text is always terminated.
      // The file is empty between the ftruncate and pwrite below; a second holder reading at that
      // point would make stol throw.
      long v = std::stol(buf);
      if (i % 8 == 0) std::this_thread::sleep_for(200us);  // widen the window
      std::string next = std::to_string(v + 1);
      (void)!::ftruncate(fd, 0);
      (void)!::pwrite(fd, next.data(), next.size(), 0);
      ::close(fd);
      // The leave mark must be written before Unlock. Written after it, the next holder's "E"
      // could come first and look like an overlap.
      std::string leave = "L" + std::to_string(tag) + "\n";
      (void)!::write(logFd, leave.data(), leave.size());
      if (!m.Unlock()) return false;
    }
    return true;
  };

  Signal start;
  std::vector<Child> children;
  for (size_t p = 0; p < spellings.size(); ++p) {
    children.push_back(ForkChild([&, p]() -> int {
      auto shared = NamedMutex::Create(spellings[p]);
      if (!shared) return 10;
      int logFd = ::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
      if (logFd < 0) return 11;
      // The child inherited a writing end and would never see end of file while keeping it.
      // Because each child closes its copy only after opening the mutex and the log, the wait
      // below ends when all children have got this far and the parent has let go.
      start.CloseWrite();
      if (!start.WaitClosed(10000)) return 12;
      std::atomic<bool> ok{true};
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads start; p, ok and
        // the rest outlive the threads, which are joined below.
        threads.emplace_back([&, t] {
          int tag = static_cast<int>(p) * 10 + t;
          if (t == 0) {
            if (!worker(*shared, tag, logFd)) ok = false;
          } else {
            // Takes the next spelling in the list, wrapping round: process 0 opens
            // "Global\contended", process 2 opens "contended". The shared handle of this process
            // keeps the mutex in existence, so Open has something to find.
            auto own = NamedMutex::Open(spellings[(p + 1) % spellings.size()]);
            if (!own || !worker(*own, tag, logFd)) ok = false;
          }
        });
      }
      for (auto& th : threads) th.join();
      return ok ? 0 : 13;
    }));
  }
  start.CloseWrite();
  for (auto& c : children) EXPECT_EQ(WaitChild(c, 60s), 0);

  // 3 processes * 2 threads * 120 rounds = 720 holds, and the same number of counter steps and
  // mark pairs.
  const int total = static_cast<int>(spellings.size()) * kThreads * kRounds;
  EXPECT_EQ(test::ReadFileBytes(counterPath), std::to_string(total));
  std::istringstream log(test::ReadFileBytes(logPath));
  std::string enter, leave;
  int pairs = 0;
  // Without overlap the log is strictly pairs: "E10" must be followed by "L10". Any other line in
  // between means a second holder. The line numbers in the messages count from 0.
  while (std::getline(log, enter)) {
    ASSERT_TRUE(std::getline(log, leave)) << "log ends inside a hold";
    ASSERT_EQ(enter[0], 'E') << "two holders at line " << 2 * pairs;
    ASSERT_EQ(leave, "L" + enter.substr(1)) << "another holder inside at line " << 2 * pairs + 1;
    ++pairs;
  }
  EXPECT_EQ(pairs, total);
}

TEST_F(NamedMutexTest, OwnerThreadRecursesOthersWaitAndCannotUnlock) {
  auto a = NamedMutex::Create("recursive");
  auto b = NamedMutex::Open("recursive");
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->Lock(), WaitResult::Signaled);
  ASSERT_EQ(a->Lock(0), WaitResult::Signaled);
  ASSERT_EQ(b->TryAcquire(), WaitResult::Signaled);  // the owner, through another handle

  // A different thread of the owning process is refused like any stranger, through either handle:
  // ownership goes with the thread, not with the process or the handle.
  std::thread other([&] {
    auto t0 = Clock::now();
    EXPECT_EQ(b->Lock(150), WaitResult::Timeout);
    EXPECT_GE(MsSince(t0), 150);
    EXPECT_EQ(a->TryAcquire(), WaitResult::Timeout);
    EXPECT_FALSE(a->Unlock());
    EXPECT_FALSE(b->Unlock());
  });
  other.join();

  // Three holds need three releases.
  EXPECT_TRUE(a->Unlock());
  // Releases through a and b count down the same holds, whichever handle took them. After these
  // two, one hold is left and the next thread must still time out.
  EXPECT_TRUE(b->Unlock());
  std::thread stillHeld([&] { EXPECT_EQ(b->Lock(50), WaitResult::Timeout); });
  stillHeld.join();
  EXPECT_TRUE(a->Unlock());
  // The third release gave the mutex up, so the thread is no longer the owner and a fourth is
  // refused.
  EXPECT_FALSE(a->Unlock());
  std::thread free([&] {
    EXPECT_EQ(b->Lock(1000), WaitResult::Signaled);
    EXPECT_TRUE(b->Unlock());
  });
  free.join();
}

TEST_F(NamedMutexTest, ThreadsExcludeEachOtherWhileNesting) {
  for (std::string name : {"threads", ""}) {  // named and private
    SCOPED_TRACE("name '" + name + "'");
    auto m = NamedMutex::Create(name);
    ASSERT_TRUE(m);
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    // Deliberately not atomic: only the mutex orders the increments, so a failure to exclude can
    // lose some of the 4 * 300 = 1200.
    long plain = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 300; ++i) {
          if (m->Lock(10000) != WaitResult::Signaled) return;
          // fetch_add returns the value before the addition, so anything but 0 means another
          // thread is already inside.
          if (inside.fetch_add(1) != 0) overlap = true;
          EXPECT_EQ(m->Lock(0), WaitResult::Signaled);
          ++plain;
          EXPECT_TRUE(m->Unlock());
          // Lowered while the outer hold is still in place. After the last Unlock, the next owner
          // could still read 1 and report an overlap that never happened.
          inside.fetch_sub(1);
          EXPECT_TRUE(m->Unlock());
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_FALSE(overlap);
    EXPECT_EQ(plain, 4 * 300);
  }
}

// The owner ends while holding the mutex; the next owner is told so once.
TEST_F(NamedMutexTest, OwnerDeathAbandonsTheMutex) {
  struct Case {
    const char* what;
    bool kill;       // SIGKILL; otherwise the process just exits
    bool waitAny;    // the survivor waits through WaitAny instead of Lock
    bool stays;      // a file marked to stay, as the fixed-name mutexes' are
  };
  const Case cases[] = {
      {"killed, Lock", true, false, false},
      {"killed, WaitAny", true, true, false},
      {"exits, Lock", false, false, false},
      {"exits, WaitAny", false, true, false},
      {"stays, killed, Lock", true, false, true},
      {"stays, killed, WaitAny", true, true, true},
      {"stays, exits, Lock", false, false, true},
  };
  // The owner marker as another program reads it from the file: 1 set,
  // 0 clear, -1 unreadable.
  const auto markerOnFile = [](const std::string& name) {
    const std::string file = (ObjectsDir() / ("mutex." + ObjectFileName(name))).string();
    uint32_t magic = 0;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    // The offset and the value compared below mirror the layout of the mutex file and must change
    // with it. A short read or any third value gives -1, so it passes for neither set nor clear.
    const ssize_t n = ::pread(fd, &magic, sizeof magic, 16);
    ::close(fd);
    return n != sizeof magic ? -1 : magic == 0x4B4F574E ? 1 : magic == 0 ? 0 : -1;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a name of its own, such as "abandon killed, Lock", so no abandoned state
    // carries over to the next.
    const std::string name = std::string("abandon ") + c.what;
    if (c.stays) ASSERT_TRUE(NamedMutex::MakeFileThatStays(name));
    auto mine = NamedMutex::Create(name);
    ASSERT_TRUE(mine);
    Signal ready;
    Child child = ForkChild([&]() -> int {
      auto m = NamedMutex::Create(name);
      if (!m || m->Lock(1000) != WaitResult::Signaled) return 10;
      ready.Send();
      // Keeps the owner alive while the parent checks the marker and the time-out, so that the
      // parent is normally already waiting when the owner ends.
      std::this_thread::sleep_for(200ms);
      if (c.kill) ::raise(SIGKILL);
      return 0;  // exits holding it
    });
    ASSERT_EQ(ready.Receive(5000), '.');
    if (c.stays) EXPECT_EQ(markerOnFile(name), 1) << "the holder's marker is in the file";
    EXPECT_EQ(mine->Lock(0), WaitResult::Timeout);
    auto t0 = Clock::now();
    WaitResult r;
    if (c.waitAny) {
      Waitable* objs[] = {mine.get()};
      // Starts outside the one-element array, so the 0 expected below must have been written by
      // WaitAny.
      size_t index = 99;
      r = WaitAny(objs, 5000, &index);
      EXPECT_EQ(index, 0u);
    } else {
      r = mine->Lock(5000);
    }
    // Abandoned also grants ownership. The Lock(0) further down is therefore a second, nested
    // hold, and two Unlocks are needed to free the mutex.
    EXPECT_EQ(r, WaitResult::Abandoned);
    EXPECT_LT(MsSince(t0), 2000);
    // Death by a signal is reported as 128 plus its number, so SIGKILL (9) gives 137.
    EXPECT_EQ(WaitChild(child, 5s), c.kill ? 128 + SIGKILL : 0);
    // Ours now, and cleanly released it is an ordinary mutex again.
    EXPECT_EQ(mine->Lock(0), WaitResult::Signaled);
    EXPECT_TRUE(mine->Unlock());
    EXPECT_TRUE(mine->Unlock());
    if (c.stays) EXPECT_EQ(markerOnFile(name), 0) << "given back, the marker is off the file";
    // This child must get Signaled, not Abandoned, which shows the notice was given just once. It
    // then ends without Unlock, so the parent's next Lock is told of a new abandonment.
    Child next = ForkChild([&]() -> int {
      auto m = NamedMutex::Open(name);
      if (!m) return 10;
      return m->Lock(2000) == WaitResult::Signaled ? 0 : 11;
    });
    EXPECT_EQ(WaitChild(next, 5s), 0);
    EXPECT_EQ(mine->Lock(2000), WaitResult::Abandoned) << "the child exited holding it";
    EXPECT_TRUE(mine->Unlock());
  }
}

TEST_F(NamedMutexTest, BoundedLockTimesOutAgainstAnotherProcess) {
  Signal ready;
  Child holder = ForkChild([&]() -> int {
    // Asks for initial ownership, so the child holds the mutex from creation and ready means
    // "held". Its sleep far outlasts the three bounded waits of the parent.
    auto m = NamedMutex::Create("held elsewhere", true);
    if (!m) return 10;
    ready.Send();
    std::this_thread::sleep_for(10s);
    return 0;
  });
  ASSERT_EQ(ready.Receive(5000), '.');
  auto m = NamedMutex::Open("held elsewhere");
  ASSERT_TRUE(m);
  // 0 checks the attempt that doesn't wait. Each wait may run over by up to 500 ms for a busy
  // machine, but may not end early.
  for (uint32_t ms : {0u, 40u, 250u}) {
    auto t0 = Clock::now();
    EXPECT_EQ(m->Lock(ms), WaitResult::Timeout);
    EXPECT_GE(MsSince(t0), ms);
    EXPECT_LT(MsSince(t0), ms + 500);
  }
  EXPECT_EQ(WaitChild(holder, 1ms), -1);  // still holding it: killed here
  EXPECT_EQ(m->Lock(3000), WaitResult::Abandoned);
  EXPECT_TRUE(m->Unlock());
}

TEST_F(NamedMutexTest, ExistsFollowsLiveHandles) {
  // same tells whether probe must reach the object made under create. The rows show that prefixes
  // are ignored and slash and backslash are equal, while case counts.
  struct Name {
    std::string create, probe;
    bool same;
  };
  const Name names[] = {
      {"plain", "plain", true},
      {"Global\\KorvaneKORVDefMutex", "KorvaneKORVDefMutex", true},
      {"Local\\x", "Global\\x", true},
      {"C:\\Korvane\\net/1", "C:\\Korvane\\net/1", true},
      {"ネット編集_1", "ネット編集_1", true},
      {"net/1", "net\\1", true},
      {"Plain", "plain", false},
  };
  for (const auto& n : names) {
    SCOPED_TRACE(n.create + " / " + n.probe);
    EXPECT_FALSE(NamedMutex::Exists(n.probe));
    EXPECT_EQ(NamedMutex::Open(n.probe), nullptr);
    {
      // Preset to true, so the false expected below must come from Create.
      bool existed = true;
      auto m = NamedMutex::Create(n.create, false, &existed);
      ASSERT_TRUE(m);
      EXPECT_FALSE(existed);
      // The name is handed back as it was given, prefix included, even though the lookup ignores
      // the prefix.
      EXPECT_EQ(m->Name(), n.create);
      EXPECT_EQ(NamedMutex::Exists(n.probe), n.same);
      // With same false this makes a second, separate object. Both handles end with the block,
      // after which neither name may exist.
      auto again = NamedMutex::Create(n.probe, false, &existed);
      ASSERT_TRUE(again);
      EXPECT_EQ(existed, n.same);
    }
    EXPECT_FALSE(NamedMutex::Exists(n.create));
    EXPECT_FALSE(NamedMutex::Exists(n.probe));
  }
  EXPECT_FALSE(NamedMutex::Exists(""));
  EXPECT_EQ(NamedMutex::Open(""), nullptr);
}

TEST_F(NamedMutexTest, ExistsAcrossProcessesEndsWithTheLastHolder) {
  for (bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "holder killed" : "holder closes its handle");
    Signal ready, finish;
    Child holder = ForkChild([&]() -> int {
      // Without this the holder's own copy of the writing end would keep WaitClosed from seeing
      // the parent's close.
      finish.CloseWrite();
      auto m = NamedMutex::Create("edit lock");  // a handle, not owned
      if (!m) return 10;
      ready.Send();
      if (!finish.WaitClosed(10000)) return 11;
      // The second ready follows the reset, so the parent looks only after the handle is gone. The
      // process lives on, which shows that existence hangs on the handle and not on the process.
      m.reset();
      ready.Send();
      std::this_thread::sleep_for(10s);  // alive, without a handle
      return 0;
    });
    ASSERT_EQ(ready.Receive(5000), '.');
    EXPECT_TRUE(NamedMutex::Exists("edit lock"));
    auto opened = NamedMutex::Open("Global\\edit lock");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->Lock(0), WaitResult::Signaled);  // it exists, yet nobody owns it
    EXPECT_TRUE(opened->Unlock());
    // The parent's own handle has to go first; it would keep the name alive and hide what the
    // holder's end does.
    opened.reset();
    EXPECT_TRUE(NamedMutex::Exists("edit lock"));
    if (kill) {
      ::kill(holder.pid, SIGKILL);
      EXPECT_EQ(WaitChild(holder, 5s), 128 + SIGKILL);
    } else {
      finish.CloseWrite();
      ASSERT_EQ(ready.Receive(5000), '.');
    }
    EXPECT_FALSE(NamedMutex::Exists("edit lock"));
    EXPECT_EQ(NamedMutex::Open("edit lock"), nullptr);
    if (!kill) {
      EXPECT_EQ(WaitChild(holder, 1ms), -1);  // still alive: killed here
    }
  }
}

TEST_F(NamedMutexTest, CreateExclusiveHasOneWinnerAmongRacingProcesses) {
  const int kProcs = 6;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // start lets all children race at once, results carries one letter from each, and hold keeps
    // them alive until every letter is in.
    Signal start, results, hold;
    std::vector<Child> children;
    for (int p = 0; p < kProcs; ++p) {
      children.push_back(ForkChild([&]() -> int {
        start.CloseWrite();
        hold.CloseWrite();
        if (!start.WaitClosed(10000)) return 10;
        auto m = NamedMutex::CreateExclusive("Global\\single instance");
        results.Send(m ? 'W' : 'L');
        // If the winner left now, a slower process could find the name free and win as well.
        if (!hold.WaitClosed(10000)) return 11;
        if (m && !m->Unlock()) return 12;  // the winner owns it
        return 0;
      }));
    }
    start.CloseWrite();
    std::string got;
    // A child that doesn't report in time adds '\0', which is neither letter, so the counts below
    // fail. A good round gives something like "LLWLLL", in order of arrival.
    for (int p = 0; p < kProcs; ++p) got += results.Receive(5000);
    hold.CloseWrite();
    for (auto& c : children) EXPECT_EQ(WaitChild(c, 10s), 0);
    EXPECT_EQ(std::count(got.begin(), got.end(), 'W'), 1) << got;
    EXPECT_EQ(std::count(got.begin(), got.end(), 'L'), kProcs - 1) << got;
    EXPECT_FALSE(NamedMutex::Exists("single instance"));
  }
}

TEST_F(NamedMutexTest, CreateExclusiveAndInitialOwnerInOneProcess) {
  auto first = NamedMutex::CreateExclusive("editor");
  ASSERT_TRUE(first);
  EXPECT_EQ(NamedMutex::CreateExclusive("editor"), nullptr);  // our own handle counts
  std::thread other([&] { EXPECT_EQ(first->Lock(30), WaitResult::Timeout); });
  other.join();

  // initialOwner takes a new mutex only; an existing one is just opened.
  bool existed = false;
  auto second = NamedMutex::Create("editor", true, &existed);
  ASSERT_TRUE(second);
  EXPECT_TRUE(existed);
  // The order matters: this gives back the only hold, taken by CreateExclusive. Were second
  // unlocked first, it would succeed, as the same thread owns the mutex, and prove nothing.
  EXPECT_TRUE(first->Unlock());
  EXPECT_FALSE(second->Unlock()) << "ownership was not granted on an existing mutex";
  first.reset();
  second.reset();

  // Both handles are gone, so the name counts as new and can be won again.
  auto third = NamedMutex::CreateExclusive("editor");
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->Unlock());

  auto fresh = NamedMutex::Create("initially owned", true, &existed);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(existed);
  Child probe = ForkChild([]() -> int {
    auto m = NamedMutex::Open("initially owned");
    if (!m) return 10;
    return m->Lock(30) == WaitResult::Timeout ? 0 : 11;
  });
  EXPECT_EQ(WaitChild(probe, 5s), 0);
  EXPECT_TRUE(fresh->Unlock());
}

// A child made by fork shares nothing of its parent's ownership.
TEST_F(NamedMutexTest, ForkedChildDoesNotInheritOwnership) {
  auto m = NamedMutex::Create("inherited");
  ASSERT_TRUE(m);
  ASSERT_EQ(m->Lock(), WaitResult::Signaled);
  Child child = ForkChild([&]() -> int {
    // The child runs as a copy of the owning thread, so this must time out rather than pass for a
    // nested lock. The Unlock below must be refused for the same reason.
    if (m->Lock(50) != WaitResult::Timeout) return 10;  // the inherited handle
    auto own = NamedMutex::Open("inherited");
    if (!own || own->Lock(50) != WaitResult::Timeout) return 11;
    return m->Unlock() ? 12 : 0;
  });
  EXPECT_EQ(WaitChild(child, 5s), 0);
  EXPECT_TRUE(m->Unlock());
  // The child's handles are gone with it; ours stays.
  EXPECT_TRUE(NamedMutex::Exists("inherited"));
  m.reset();
  EXPECT_FALSE(NamedMutex::Exists("inherited"));
}

TEST_F(NamedMutexTest, ObjectFilesAreForOwnerAndGroup) {
  auto m = NamedMutex::Create("perm");
  // The three kinds share one name, yet each has a file of its own, hence the count of 3 at the
  // end.
  auto e = NamedEvent::Create("perm", true, false);
  auto s = NamedSemaphore::Create("perm", 1, 1);
  ASSERT_TRUE(m && e && s);
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ObjectsDir())) {
    if (entry.path().filename().string().find("perm") == std::string::npos) continue;
    struct stat st {};
    // lstat doesn't follow links, so a symbolic link here would fail the regular-file check. The
    // 07777 mask also takes in the set-id and sticky bits, none of which may be set.
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0660u) << entry.path();
    // The group is checked only for root and when a group id is known, as an ordinary user may not
    // be able to hand a file to that group.
    if (KorvaneGid() >= 0 && ::geteuid() == 0) EXPECT_EQ(st.st_gid, static_cast<gid_t>(KorvaneGid())) << entry.path();
    ++files;
  }
  EXPECT_EQ(files, 3u);
  struct stat dir {};
  ASSERT_EQ(::stat(ObjectsDir().c_str(), &dir), 0);
  EXPECT_EQ(dir.st_mode & 07777, files::kFolderMode);
  if (KorvaneGid() >= 0 && ::geteuid() == 0) EXPECT_EQ(dir.st_gid, static_cast<gid_t>(KorvaneGid()));
}

// A new object file shows under its name only with its mode: made under
// the creator's umask, a member of the group could not open it for a moment.
TEST_F(NamedMutexTest, ANewObjectFileShowsOnlyWithItsMode) {
  // This mask would turn 0660 into 0640, so a file shown before its mode is set is recognisable.
  // It applies to the whole process and is put back once the watcher has ended.
  const mode_t old = ::umask(022);
  std::atomic<bool> stop{false};
  std::atomic<int> seen{0}, wrong{0};
  std::thread watcher([&] {
    while (!stop) {
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator(ObjectsDir(), ec)) {
        if (entry.path().filename().string().find("whole") == std::string::npos) continue;
        struct stat st {};
        // The file may vanish between the listing and this call; that is no error and isn't
        // counted.
        if (::lstat(entry.path().c_str(), &st) != 0) continue;
        ++seen;
        if ((st.st_mode & 07777) != 0660) ++wrong;
      }
    }
  });
  // Cycles through "whole0" to "whole4". Each handle is dropped at the end of its pass, before its
  // name comes round again.
  for (int i = 0; i < 4000; ++i) {
    auto e = NamedEvent::Create("whole" + std::to_string(i % 5), true, false);
    ASSERT_TRUE(e);
  }
  stop = true;
  watcher.join();
  ::umask(old);
  // Guards against an empty success: had the watcher never caught a file, zero wrong modes would
  // mean nothing.
  EXPECT_GT(seen.load(), 0);
  EXPECT_EQ(wrong.load(), 0) << "of " << seen.load() << " seen";
}

}  // namespace
}  // namespace korv
