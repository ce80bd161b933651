// What the service's start does with a restore that was broken off: put
// back from the plan and the snapshot the restore wrote, refused while a
// restore holds its mutex or when the plan cannot be followed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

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

}  // namespace
