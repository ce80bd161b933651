// Folder change notification: what wakes a watcher and what does not.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "korv/folderwatch.h"
#include "korv/test/fixture.h"

namespace korv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives each test an existing, empty folder to watch below the test's own root.
class FolderWatchTest : public test::KorvTest {
 protected:
  void SetUp() override {
    // Has to come first: SysRoot() is used on the next line.
    KorvTest::SetUp();
    dir_ = SysRoot() / "box";
    fs::create_directories(dir_);
  }
  static void Touch(const fs::path& p, std::string_view text = "x") { test::WriteFileBytes(p, text); }
  fs::path dir_;
};

TEST_F(FolderWatchTest, NameChangesSignalOnceAndAreConsumed) {
  auto w = FolderWatch::Create(dir_);
  ASSERT_NE(w, nullptr);
  // A new watch starts unsignaled; the folder's creation before it does not count as a change.
  EXPECT_EQ(w->TryAcquire(), WaitResult::Timeout);

  // create, rename within, delete: each is a name change
  Touch(dir_ / "a.tmp");
  EXPECT_EQ(WaitOne(*w, 2000), WaitResult::Signaled);
  EXPECT_EQ(w->TryAcquire(), WaitResult::Timeout) << "taking it consumed the change";
  fs::rename(dir_ / "a.tmp", dir_ / "a.eml");
  EXPECT_EQ(WaitOne(*w, 2000), WaitResult::Signaled);
  fs::remove(dir_ / "a.eml");
  EXPECT_EQ(WaitOne(*w, 2000), WaitResult::Signaled);

  // many changes: far fewer wake-ups than changes, then quiet
  for (int i = 0; i < 50; ++i) Touch(dir_ / ("m" + std::to_string(i)));
  // Lets the notifications of all 50 files gather before the first wait.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(WaitOne(*w, 2000), WaitResult::Signaled);
  int more = 0;
  while (WaitOne(*w, 100) == WaitResult::Signaled) ++more;
  // How the changes are batched may vary, so the bound is loose: one signal above and at most four
  // here for 50 new files.
  EXPECT_LT(more, 5);
  EXPECT_TRUE(w->Rearm());
}

TEST_F(FolderWatchTest, WritesAndSubfoldersAreNotChanges) {
  fs::create_directories(dir_ / "sub");
  Touch(dir_ / "open.eml");
  // Created only after sub and open.eml exist, so that making them cannot count as a change.
  auto w = FolderWatch::Create(dir_);
  ASSERT_NE(w, nullptr);
  {
    // Appending opens the existing file, so no name in the folder changes.
    std::ofstream f(dir_ / "open.eml", std::ios::app);
    f << "more data\n";
  }
  Touch(dir_ / "sub" / "inner.eml");
  EXPECT_EQ(WaitOne(*w, 200), WaitResult::Timeout);
  // a file moved in from elsewhere is a change
  Touch(SysRoot() / "outside.eml");
  fs::rename(SysRoot() / "outside.eml", dir_ / "in.eml");
  EXPECT_EQ(WaitOne(*w, 2000), WaitResult::Signaled);
}

TEST_F(FolderWatchTest, WakesAWaitAmongOtherObjects) {
  auto w = FolderWatch::Create(dir_);
  auto ev = NamedEvent::Create("watch-test-end", true, false);
  ASSERT_TRUE(w && ev);
  std::thread writer([&] {
    std::this_thread::sleep_for(100ms);
    Touch(dir_ / "late.eml");
  });
  Waitable* objs[] = {ev.get(), w.get()};
  // Out of range for two objects, so an index that was never written fails the check.
  size_t idx = 99;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitAny(objs, 5000, &idx), WaitResult::Signaled);
  EXPECT_EQ(idx, 1u);
  // Far below the 5 s limit: the change itself must end the wait, not a last look when the time
  // runs out.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  writer.join();
}

TEST_F(FolderWatchTest, RemovedFolderSignalsOnceAndStaysGone) {
  auto w = FolderWatch::Create(dir_);
  ASSERT_NE(w, nullptr);
  fs::remove_all(dir_);
  EXPECT_EQ(WaitOne(*w, 2000), WaitResult::Signaled);
  EXPECT_TRUE(w->FolderGone());
  EXPECT_FALSE(w->Rearm());
  // A new folder at the same path does not revive the old watch. A caller that wants to go on has
  // to create another one.
  fs::create_directories(dir_);
  Touch(dir_ / "new.eml");
  EXPECT_EQ(WaitOne(*w, 200), WaitResult::Timeout);
}

TEST_F(FolderWatchTest, CreateRefusesWhatIsNoFolder) {
  int err = 0;
  EXPECT_EQ(FolderWatch::Create(dir_ / "missing", &err), nullptr);
  EXPECT_EQ(err, ENOENT);
  Touch(dir_ / "plain");
  EXPECT_EQ(FolderWatch::Create(dir_ / "plain", &err), nullptr);
  EXPECT_EQ(err, ENOTDIR);
}


TEST_F(FolderWatchTest, ManyWatchesShareTheUsersFewInstances) {
  // more folders than a user has inotify instances (128 by default)
  std::vector<std::unique_ptr<FolderWatch>> watches;
  for (int i = 0; i < 300; ++i) {
    fs::create_directories(dir_ / std::to_string(i));
    int err = 0;
    watches.push_back(FolderWatch::Create(dir_ / std::to_string(i), &err));
    ASSERT_NE(watches.back(), nullptr) << i << " errno " << err;
  }
  Touch(dir_ / "299" / "x.eml");
  EXPECT_EQ(WaitOne(*watches[299], 2000), WaitResult::Signaled);
  // Sharing must not spread signals: the change in folder 299 leaves the watch on folder 0 quiet.
  EXPECT_EQ(watches[0]->TryAcquire(), WaitResult::Timeout) << "only the changed folder's watch";
  // two watches of one folder both see a change; dropping one keeps the other
  auto again = FolderWatch::Create(dir_ / "7");
  Touch(dir_ / "7" / "a");
  EXPECT_EQ(WaitOne(*watches[7], 2000), WaitResult::Signaled);
  EXPECT_EQ(WaitOne(*again, 2000), WaitResult::Signaled);
  // inotify hands out one watch descriptor per folder and instance, so two watches sharing an
  // instance share it too. Dropping it with the first of them would silence watches[7].
  again.reset();
  Touch(dir_ / "7" / "b");
  EXPECT_EQ(WaitOne(*watches[7], 2000), WaitResult::Signaled);
}


// Without inotify instances left the watches compare modification times.
class FolderWatchPolling : public FolderWatchTest {
 protected:
  void SetUp() override {
    FolderWatchTest::SetUp();
    detail::SetFolderWatchPolling(true);
  }
  void TearDown() override {
    // The switch is not part of the fixture object and would outlast it, leaving later tests in
    // this process polling.
    detail::SetFolderWatchPolling(false);
    FolderWatchTest::TearDown();
  }
};

TEST_F(FolderWatchPolling, SameContractWithoutInotify) {
  auto w = FolderWatch::Create(dir_);
  ASSERT_NE(w, nullptr);
  // There is no descriptor to wait on in this mode, so the waits below have to notice changes by
  // looking again.
  EXPECT_EQ(w->PollFd(), -1);
  EXPECT_EQ(w->TryAcquire(), WaitResult::Timeout);
  Touch(dir_ / "a.eml");
  EXPECT_EQ(WaitOne(*w, 2000), WaitResult::Signaled);
  EXPECT_EQ(w->TryAcquire(), WaitResult::Timeout);
  auto ev = NamedEvent::Create("watch-poll-end", true, false);
  std::thread writer([&] {
    std::this_thread::sleep_for(100ms);
    // A rename within the folder updates the folder's modification time, which is what the
    // comparison relies on.
    fs::rename(dir_ / "a.eml", dir_ / "b.eml");
  });
  Waitable* objs[] = {ev.get(), w.get()};
  size_t idx = 9;
  EXPECT_EQ(WaitAny(objs, 5000, &idx), WaitResult::Signaled);
  EXPECT_EQ(idx, 1u);
  writer.join();
  fs::remove_all(dir_);
  EXPECT_EQ(WaitOne(*w, 2000), WaitResult::Signaled);
  // Removal must be noticed in this mode too: one last signal, then the watch reports the folder
  // gone and refuses to be rearmed.
  EXPECT_TRUE(w->FolderGone());
  EXPECT_FALSE(w->Rearm());
}

}  // namespace
}  // namespace korv
