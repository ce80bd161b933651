// The files behind named objects: they go with the last handle, and the
// race between removing one and opening it never splits a mutex in two.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "korv/sync.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"

namespace korv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Child;
using test::ForkChild;
using test::WaitChild;

// True when this process holds an object file that was removed: a handle
// on it is a mutex no later opener can reach, a second one under the name.
bool HoldsRemovedObjectFile() {
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = fs::read_symlink(e.path(), ec).string();
    if (!ec && target.find("/objects/") != std::string::npos &&
        target.find(" (deleted)") != std::string::npos)
      return true;
  }
  return false;
}

size_t ObjectFiles() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(ObjectsDir())) ++n;
  return n;
}

class ObjectFilesTest : public test::KorvTest {};

TEST_F(ObjectFilesTest, TheFileGoesWithTheLastHandleOfEveryProcess) {
  struct Kind {
    const char* what;
    std::function<std::shared_ptr<void>()> make;
  };
  const Kind kinds[] = {
      {"mutex", [] { return std::shared_ptr<void>(NamedMutex::Create("Global\\gone")); }},
      {"owned mutex", [] { return std::shared_ptr<void>(NamedMutex::Create("gone", true)); }},
      {"event", [] { return std::shared_ptr<void>(NamedEvent::Create("gone", true, false)); }},
      {"semaphore", [] { return std::shared_ptr<void>(NamedSemaphore::Create("gone", 1, 2)); }},
  };
  const size_t before = ObjectFiles();
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.what);
    auto first = k.make();
    auto second = k.make();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(ObjectFiles(), before + 1);
    first.reset();
    EXPECT_EQ(ObjectFiles(), before + 1) << "another handle of this process is open";
    int toChild[2], toParent[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toParent), 0);
    Child child = ForkChild([&]() -> int {
      auto mine = k.make();
      if (!mine) return 10;
      char c = '.';
      if (::write(toParent[1], &c, 1) != 1) return 11;
      if (::read(toChild[0], &c, 1) != 1) return 12;
      return 0;
    });
    char c;
    ASSERT_EQ(::read(toParent[0], &c, 1), 1);
    second.reset();
    EXPECT_EQ(ObjectFiles(), before + 1) << "the child still holds a handle";
    ASSERT_EQ(::write(toChild[1], ".", 1), 1);
    EXPECT_EQ(WaitChild(child, 5s), 0);
    EXPECT_EQ(ObjectFiles(), before) << "the child dropped the last handle";
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(fd);
  }
}

// A last holder killed leaves its file; the next look at the name clears it,
// and an owner killed while others hold handles still reads as abandoned.
TEST_F(ObjectFilesTest, KilledHoldersLeaveNothingForGood) {
  const size_t before = ObjectFiles();
  auto holdAndDie = [](bool lock) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    Child child = ForkChild([&]() -> int {
      auto m = NamedMutex::Create("killed");
      if (!m || (lock && m->Lock(1000) != WaitResult::Signaled)) return 10;
      (void)!::write(ready[1], ".", 1);
      std::this_thread::sleep_for(10s);
      return 0;
    });
    char c;
    (void)!::read(ready[0], &c, 1);
    ::kill(child.pid, SIGKILL);
    WaitChild(child, 5s);
    ::close(ready[0]);
    ::close(ready[1]);
  };

  holdAndDie(true);
  EXPECT_EQ(ObjectFiles(), before + 1);
  EXPECT_FALSE(NamedMutex::Exists("killed"));
  EXPECT_EQ(ObjectFiles(), before);

  holdAndDie(false);
  EXPECT_EQ(NamedMutex::Open("killed"), nullptr);
  EXPECT_EQ(ObjectFiles(), before);

  holdAndDie(true);
  {
    bool existed = true;
    auto m = NamedMutex::Create("killed", false, &existed);
    ASSERT_TRUE(m);
    EXPECT_FALSE(existed) << "the killed process held the only handle";
    EXPECT_EQ(m->Lock(0), WaitResult::Signaled) << "a new mutex, not an abandoned one";
    EXPECT_TRUE(m->Unlock());
  }
  EXPECT_EQ(ObjectFiles(), before);

  {
    auto m = NamedMutex::Create("killed");
    ASSERT_TRUE(m);
    holdAndDie(true);
    EXPECT_EQ(m->Lock(2000), WaitResult::Abandoned);
    EXPECT_TRUE(m->Unlock());
  }
  EXPECT_EQ(ObjectFiles(), before);
}

// Processes take one mutex with waits that time out and waits that do not,
// with handles made for the round or kept for a while, so the file is
// removed and made again all the time. An exclusively created marker and an
// unguarded counter show any second holder, and a holder must never sit on
// a removed file (where the next opener would not find it).
TEST_F(ObjectFilesTest, RemovingAndReopeningKeepsOneHolderAtATime) {
  const int kProcs = 8, kRounds = 800;
  const fs::path counter = SysRoot() / "counter";
  const fs::path inside = SysRoot() / "inside";
  const fs::path taken = SysRoot() / "taken.log";
  test::WriteFileBytes(counter, "0");
  const size_t before = ObjectFiles();
  int start[2];
  ASSERT_EQ(::pipe(start), 0);

  std::vector<Child> children;
  for (int p = 0; p < kProcs; ++p) {
    children.push_back(ForkChild([&, p]() -> int {
      ::close(start[1]);
      char c;
      if (::read(start[0], &c, 1) != 0) return 9;
      std::mt19937 rng(static_cast<unsigned>(p) * 7919u + 1);
      int log = ::open(taken.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
      if (log < 0) return 10;
      std::unique_ptr<NamedMutex> kept;
      for (int i = 0; i < kRounds; ++i) {
        // Two processes keep a handle for a few rounds; the others drop it
        // every round, so the object often ends and starts again.
        const bool keeper = p < 2;
        if (!keeper || rng() % 4 == 0) kept.reset();
        std::unique_ptr<NamedMutex> round;
        NamedMutex* m = kept.get();
        if (m == nullptr) {
          if (rng() % 3 == 0 && NamedMutex::Exists("churn")) {
            round = NamedMutex::Open("churn");  // may have ended in between
          }
          if (!round) round = NamedMutex::Create("Global\\churn");
          if (!round) return 11;
          if (keeper && rng() % 2 == 0) {
            kept = std::move(round);
            m = kept.get();
          } else {
            m = round.get();
          }
        }
        const uint32_t wait = rng() % 3 == 0 ? kInfinite : rng() % 3;
        WaitResult r = m->Lock(wait);
        if (r == WaitResult::Timeout && wait != kInfinite) continue;
        if (r != WaitResult::Signaled) return 12;
        int mark = ::open(inside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (mark < 0) return 13;  // another holder is inside
        ::close(mark);
        if (HoldsRemovedObjectFile()) return 15;
        int fd = ::open(counter.c_str(), O_RDWR | O_CLOEXEC);
        char buf[32] = {};
        (void)!::pread(fd, buf, sizeof buf - 1, 0);
        const std::string next = std::to_string(std::stol(buf) + 1);
        if (rng() % 8 == 0) std::this_thread::sleep_for(20us);
        (void)!::ftruncate(fd, 0);
        (void)!::pwrite(fd, next.data(), next.size(), 0);
        ::close(fd);
        (void)!::write(log, "x", 1);
        ::unlink(inside.c_str());
        if (!m->Unlock()) return 14;
        if (rng() % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 100));
      }
      ::close(log);
      return 0;
    }));
  }
  ::close(start[0]);
  ::close(start[1]);
  for (auto& c : children) EXPECT_EQ(WaitChild(c, 120s), 0);
  const auto entries = fs::file_size(taken);
  EXPECT_GT(entries, static_cast<uintmax_t>(kProcs * kRounds / 4));
  EXPECT_EQ(test::ReadFileBytes(counter), std::to_string(entries));
  EXPECT_FALSE(fs::exists(inside));
  EXPECT_EQ(ObjectFiles(), before);
}

}  // namespace
}  // namespace korv
