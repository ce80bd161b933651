// Waiting for the end of a process that is not our child.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "korv/processwatch.h"
#include "korv/test/fixture.h"

namespace korv {
namespace {

using namespace std::chrono_literals;

class ProcessWatchTest : public test::KorvTest {};

// A grandchild, reparented away from us: our waitpid cannot see it. Its pid
// comes back through a pipe; it ends when the second pipe is closed.
struct Grandchild {
  pid_t pid = -1;
  int release = -1;
  Grandchild() {
    int pidPipe[2], relPipe[2];
    if (::pipe(pidPipe) != 0 || ::pipe(relPipe) != 0) return;
    pid_t mid = ::fork();
    if (mid == 0) {
      pid_t g = ::fork();
      if (g == 0) {
        ::close(relPipe[1]);
        char c;
        while (::read(relPipe[0], &c, 1) > 0) {
        }
        ::_exit(0);
      }
      (void)!::write(pidPipe[1], &g, sizeof g);
      ::_exit(0);
    }
    ::close(relPipe[0]);
    ::close(pidPipe[1]);
    (void)!::read(pidPipe[0], &pid, sizeof pid);
    ::close(pidPipe[0]);
    ::waitpid(mid, nullptr, 0);
    release = relPipe[1];
  }
  void End() {
    if (release >= 0) ::close(release);
    release = -1;
  }
  ~Grandchild() {
    End();
  }
};

TEST_F(ProcessWatchTest, ForeignProcessEndIsSeenAndStays) {
  Grandchild g;
  ASSERT_GT(g.pid, 0);
  auto w = ProcessWatch::Open(g.pid);
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->HasEnded());
  EXPECT_EQ(w->TryAcquire(), WaitResult::Timeout);
  EXPECT_FALSE(w->WaitEnded(100));

  auto ev = NamedEvent::Create("pw-test-end", true, false);
  std::thread ender([&] {
    std::this_thread::sleep_for(100ms);
    g.End();
  });
  Waitable* objs[] = {ev.get(), w.get()};
  size_t idx = 99;
  EXPECT_EQ(WaitAny(objs, 5000, &idx), WaitResult::Signaled);
  EXPECT_EQ(idx, 1u);
  ender.join();
  // a state, not a one-shot signal
  EXPECT_TRUE(w->HasEnded());
  EXPECT_EQ(w->TryAcquire(), WaitResult::Signaled);
  EXPECT_TRUE(w->WaitEnded(0));
}

TEST_F(ProcessWatchTest, OpenRefusesWhatDoesNotRun) {
  int err = 0;
  EXPECT_EQ(ProcessWatch::Open(0, &err), nullptr);
  EXPECT_EQ(err, EINVAL);
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  EXPECT_EQ(ProcessWatch::Open(gone, &err), nullptr);
  EXPECT_EQ(err, ESRCH);
  auto self = ProcessWatch::Open(::getpid(), &err);
  ASSERT_NE(self, nullptr);
  EXPECT_FALSE(self->HasEnded());
}

}  // namespace
}  // namespace korv
