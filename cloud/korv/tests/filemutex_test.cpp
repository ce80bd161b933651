/*
 * Checks FileMutex between processes: forked children try for a lock the parent holds or has
 * closed, and the parent takes one whose owner has died. A child cannot report through the
 * parent's test assertions, so it answers with an exit code that the parent compares with 0.
 */
#include "korvcloud/filemutex.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "korv/test/fixture.h"

using korv::cloud::FileMutex;
using namespace std::chrono_literals;

TEST(FileMutex, ExcludesOtherProcessesAndTwoSpellings) {
  korv::test::TempInstallation t(false);
  const std::string path = (t.Base() / "x.log").string();
  auto [m, err] = FileMutex::New(path);
  ASSERT_FALSE(err);
  ASSERT_FALSE(m->Lock().second);
  ASSERT_FALSE(m->Lock().second);  // the owner may lock again
  EXPECT_EQ(m->lockCounter(), 2);

  // Another spelling of the same file, in another process: held.
  const std::string other = t.Base().string() + "/./x.log";
  // The exit code tells which step failed: 10 for New, 11 for an error while waiting, 12 for
  // getting the lock after all or counting a lock that was not taken.
  korv::test::Child c = korv::test::ForkChild([&] {
    auto [o, e] = FileMutex::New(other);
    if (e) return 10;
    auto [timedout, le] = o->LockWithTimeout(1500us);
    if (le) return 11;
    if (!timedout || o->lockCounter() != 0) return 12;
    return 0;
  });
  EXPECT_EQ(korv::test::WaitChild(c), 0);

  // Close gives back both counted locks: another process locks at once.
  EXPECT_FALSE(m->Close());
  korv::test::Child c2 = korv::test::ForkChild([&] {
    auto [o, e] = FileMutex::New(other);
    auto [timedout, le] = o->LockWithTimeout(0ms);
    return (e || le || timedout) ? 1 : 0;
  });
  EXPECT_EQ(korv::test::WaitChild(c2), 0);
}

TEST(FileMutex, LockOfADeadOwnerIsFree) {
  korv::test::TempInstallation t(false);
  const std::string path = (t.Base() / "y.log").string();
  korv::test::Child c = korv::test::ForkChild([&] {
    auto [o, e] = FileMutex::New(path);
    o->Lock();
    // _exit runs no destructors, so nothing but the end of the process can free the lock.
    _exit(0);  // ends holding the lock
    return 0;
  });
  EXPECT_EQ(korv::test::WaitChild(c), 0);
  auto [m, err] = FileMutex::New(path);
  ASSERT_FALSE(err);
  auto [timedout, le] = m->LockWithTimeout(100ms);
  EXPECT_FALSE(timedout);
  EXPECT_FALSE(le);
  EXPECT_TRUE(FileMutex::New(t.Base().string() + "/nofolder/z.log").second);
}
