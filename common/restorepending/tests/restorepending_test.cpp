// What the service's start does with a restore that was broken off: put
// back from the plan and the snapshot the restore wrote, refused while a
// restore holds its mutex or when the plan cannot be followed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "kobjlib.h"
#include "korv/registry.h"
#include "korv/restorepending.h"
#include "korv/test/fixture.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;
namespace pending = korv::pending;

constexpr const char* kBefore = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting\\Before";

class RestorePendingTest : public korv::test::KorvTest {
 protected:
  // This process plays the restore: its own stores pass while its plan stands.
  const pending::RestoreTurn turn_;
  std::string Value(const char* name) {
    std::unique_ptr<korv::reg::Key> k;
    std::string v;
    if (korv::reg::Key::Open(kBefore, k) != korv::reg::Status::Ok || k->GetString(name, v) != korv::reg::Status::Ok)
      return "<none>";
    return v;
  }
  void Set(const char* name, const std::string& v) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(kBefore, k), korv::reg::Status::Ok);
    k->SetString(name, v);
  }
  // A restore as the console runs it, broken off after its file copies were
  // saved and its first changes made: a changed file, an added one, a
  // changed registry value.
  void BrokenOffRestore() {
    const std::string folder = pending::PendingFolderOf(Install().string());
    const fs::path probe = Install() / "lib/probe.dat", added = Install() / "lib/probe-added.dat";
    WriteFileBytes(probe, "before\r\n");
    Set("Probe", "before");
    ASSERT_TRUE(pending::BeginRegistryPhase(folder, nullptr));
    pending::CFilePlan plan(folder);
    plan.AddFile(probe.string(), probe.string() + "_Back");
    plan.AddFile(added.string(), added.string() + "_Back");
    ASSERT_TRUE(plan.Write(nullptr));
    ASSERT_EQ(pending::CopyFileKeepingTimes(probe.string(), probe.string() + "_Back"), 0);
    ASSERT_TRUE(plan.MarkSaved(nullptr));
    WriteFileBytes(probe, "restored\r\n");
    WriteFileBytes(added, "added\r\n");
    Set("Probe", "restored");
  }
};

TEST_F(RestorePendingTest, TheStartPutsABrokenOffRestoreBack) {
  std::string line;
  EXPECT_EQ(pending::SettleAtStart(Install().string(), nullptr, &line), pending::StartOutcome::None);
  EXPECT_EQ(line, "");
  BrokenOffRestore();
  ASSERT_TRUE(pending::IsPending(Install().string()));
  EXPECT_EQ(pending::SettleAtStart(Install().string(), nullptr, &line), pending::StartOutcome::RolledBack);
  EXPECT_NE(line.find(pending::PendingFolderOf(Install().string())), std::string::npos) << line;
  EXPECT_EQ(ReadFileBytes(Install() / "lib/probe.dat"), "before\r\n");
  EXPECT_FALSE(fs::exists(Install() / "lib/probe-added.dat"));
  EXPECT_FALSE(fs::exists(Install() / "lib/probe.dat_Back"));
  EXPECT_EQ(Value("Probe"), "before");
  EXPECT_FALSE(pending::IsPending(Install().string()));
}

TEST_F(RestorePendingTest, ARunningRestoreOrAPlanThatCannotBeFollowedKeepsTheServiceFromStarting) {
  BrokenOffRestore();
  // Another process holds the restore mutex: a restore is running.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  auto child = korv::test::ForkChild([&] {
    KorvHandle h = KorvXPCreateMutex(nullptr, 0, pending::kBackupRestoreMutex);
    if (!h || KorvWaitForSingleObject(h, 0) != KORV_WAIT_OBJECT_0) return 1;
    (void)!::write(ready[1], "x", 1);
    ::sleep(30);
    return 0;
  });
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  std::string line;
  EXPECT_EQ(pending::SettleAtStart(Install().string(), nullptr, &line), pending::StartOutcome::Running);
  EXPECT_FALSE(line.empty());
  EXPECT_EQ(ReadFileBytes(Install() / "lib/probe.dat"), "restored\r\n");
  EXPECT_EQ(Value("Probe"), "restored");
  ::kill(child.pid, SIGKILL);
  korv::test::WaitChild(child);
  ::close(ready[0]);
  ::close(ready[1]);
  // A plan others could have written is never followed: nothing changes and it stays.
  const fs::path plan = fs::path(pending::PendingFolderOf(Install().string())) / pending::kFilePlanName;
  fs::permissions(plan, fs::perms::others_write, fs::perm_options::add);
  EXPECT_EQ(pending::SettleAtStart(Install().string(), nullptr, &line), pending::StartOutcome::Failed);
  EXPECT_EQ(ReadFileBytes(Install() / "lib/probe.dat"), "restored\r\n");
  EXPECT_TRUE(fs::exists(plan));
  // Its own again: followed.
  fs::permissions(plan, fs::perms::others_write, fs::perm_options::remove);
  EXPECT_EQ(pending::SettleAtStart(Install().string(), nullptr, &line), pending::StartOutcome::RolledBack);
  EXPECT_EQ(Value("Probe"), "before");
}

// What each start finds, what it does and the line it writes: a line
// says only what that start did.
TEST_F(RestorePendingTest, EachStartSaysWhatItDidAndOnlyThat) {
  const std::string folder = pending::PendingFolderOf(Install().string());
  const fs::path probe = Install() / "lib/probe.dat";
  struct Case {
    const char* what;
    std::function<void()> leave;  // what a run broken off left
    pending::StartOutcome outcome;
    const char* line;  // "" for none
    const char* probe;  // the file afterwards
    const char* value;  // the registry value afterwards
  };
  auto snapshotOnly = [&] { ASSERT_TRUE(pending::BeginRegistryPhase(folder, nullptr)); };
  // Killed before the rename of its plan's temporary (the plan written, not yet under its name).
  auto strayPlan = [&] {
    snapshotOnly();
    WriteFileBytes(fs::path(folder) / ".files.plan.Ab12Cd", "KORVPLAN1\n");
    WriteFileBytes(fs::path(folder) / ".registry.snap.Zz99Yy", "KORVSNAP1");
  };
  auto planNotSaved = [&] {
    snapshotOnly();
    pending::CFilePlan plan(folder);
    plan.AddFile(probe.string(), probe.string() + "_Back");
    ASSERT_TRUE(plan.Write(nullptr));
    ASSERT_EQ(pending::CopyFileKeepingTimes(probe.string(), probe.string() + "_Back"), 0);
  };
  // The rollback of an earlier start killed after it had put everything
  // back, before the plan went.
  auto rolledBackBefore = [&] {
    BrokenOffRestore();
    pending::CFilePlan plan(folder);
    bool damaged = false;
    ASSERT_TRUE(plan.Load(nullptr, &damaged));
    plan.Settle(nullptr);
    ASSERT_TRUE(pending::RecoverRegistry(folder, nullptr));
    fs::remove(fs::path(folder) / pending::kSnapshotName);
  };
  auto committed = [&] {
    BrokenOffRestore();
    pending::CFilePlan plan(folder);
    bool damaged = false;
    ASSERT_TRUE(plan.Load(nullptr, &damaged));
    ASSERT_TRUE(plan.MarkCommitted(nullptr));
  };
  const std::string inFolder = "(" + folder + ")";
  const std::vector<Case> cases = {
      {"nothing", [] {}, pending::StartOutcome::None, "", "before\r\n", "before"},
      // Left before the snapshot, or after a plan went: nothing to tell.
      {"an empty pending folder", [&] { fs::create_directories(folder); }, pending::StartOutcome::None, "", "before\r\n",
       "before"},
      {"the snapshot only", snapshotOnly, pending::StartOutcome::Cleared, "設定は変更されていません", "before\r\n", "before"},
      {"a plan's temporary", strayPlan, pending::StartOutcome::Cleared, "設定は変更されていません", "before\r\n", "before"},
      {"a plan whose copies were being made", planNotSaved, pending::StartOutcome::Cleared, "設定は変更されていません",
       "before\r\n", "before"},
      {"a saved plan and changes", [&] { BrokenOffRestore(); }, pending::StartOutcome::RolledBack,
       "中断されたリストアを検出し、リストア前の設定に戻しました。", "before\r\n", "before"},
      {"a rollback killed before its end", rolledBackBefore, pending::StartOutcome::RolledBack,
       "中断されたリストアの取り消しの残りを終えました。", "before\r\n", "before"},
      {"a committed plan", committed, pending::StartOutcome::Finished, "中断されたリストアを完了しました。",
       "restored\r\n", "restored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    WriteFileBytes(probe, "before\r\n");
    fs::remove(Install() / "lib/probe-added.dat");
    Set("Probe", "before");
    c.leave();
    // Only a plan under its name is the pending state.
    EXPECT_EQ(pending::IsPending(Install().string()), fs::exists(fs::path(folder) / pending::kFilePlanName));
    std::string line;
    EXPECT_EQ(pending::SettleAtStart(Install().string(), nullptr, &line), c.outcome);
    if (*c.line) {
      EXPECT_NE(line.find(c.line), std::string::npos) << line;
      EXPECT_NE(line.find(inFolder), std::string::npos) << line;
    } else {
      EXPECT_EQ(line, "");
    }
    EXPECT_EQ(ReadFileBytes(probe), c.probe);
    EXPECT_EQ(Value("Probe"), c.value);
    EXPECT_FALSE(fs::exists(probe.string() + "_Back"));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(pending::IsPending(Install().string()));
    // The next start finds nothing.
    EXPECT_EQ(pending::SettleAtStart(Install().string(), nullptr, &line), pending::StartOutcome::None);
    EXPECT_EQ(line, "");
  }
}

// A saved plan whose registry was not put back yet, without its snapshot,
// is never half followed; a plan's last line cut short is dropped, not
// merged with the next.
TEST_F(RestorePendingTest, APlanIsFollowedWholeOrNotAtAll) {
  const std::string folder = pending::PendingFolderOf(Install().string());
  BrokenOffRestore();
  fs::remove(fs::path(folder) / pending::kSnapshotName);
  std::string line;
  EXPECT_EQ(pending::SettleAtStart(Install().string(), nullptr, &line), pending::StartOutcome::Failed);
  EXPECT_EQ(ReadFileBytes(Install() / "lib/probe.dat"), "restored\r\n");
  EXPECT_TRUE(pending::IsPending(Install().string()));
  fs::remove_all(folder);
  fs::remove(Install() / "lib/probe-added.dat");

  BrokenOffRestore();
  const fs::path plan = fs::path(folder) / pending::kFilePlanName;
  WriteFileBytes(plan, ReadFileBytes(plan) + "X\t1");  // "X\t12" cut short would mark another unit done
  EXPECT_EQ(pending::SettleAtStart(Install().string(), nullptr, &line), pending::StartOutcome::RolledBack) << line;
  EXPECT_EQ(ReadFileBytes(Install() / "lib/probe.dat"), "before\r\n");
  EXPECT_FALSE(fs::exists(Install() / "lib/probe-added.dat"));
  EXPECT_EQ(Value("Probe"), "before");
}

// What a program that stores into the installation shows while a restore
// is pending, and that nothing else makes it refuse.
TEST_F(RestorePendingTest, AStoreIsRefusedOnlyWhileARestoreIsPending) {
  const std::string folder = pending::PendingFolderOf(Install().string());
  EXPECT_EQ(pending::StoreRefusal(Install().string()), "");
  ASSERT_TRUE(pending::BeginRegistryPhase(folder, nullptr));
  WriteFileBytes(fs::path(folder) / ".files.plan.Ab12Cd", "KORVPLAN1\n");
  EXPECT_EQ(pending::StoreRefusal(Install().string()), "");
  fs::remove_all(folder);
  BrokenOffRestore();
  const std::string why = pending::StoreRefusal(Install().string());
  EXPECT_NE(why.find(folder), std::string::npos) << why;
  EXPECT_NE(why.find("サービスを開始するか、もう一度リストア"), std::string::npos) << why;
}

}  // namespace
