// The permission merge into the korvane.ini of a `korvinit create`
// installation and the administrator and default group checks on its nets.
#include "korvbackup/permmerge.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvhelpers/korvhelpers.h"

namespace {

namespace fs = std::filesystem;
using namespace korv::backup;
using korv::helpers::CKorvProfile;
using korv::test::WriteFileBytes;

// Key that Get() opens, with the hive name as part of the string. DefaultGroup and "Admin User
// Name", the two values the second test follows, are both read from it.
const std::string kSetting = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting";

class PermMergeTest : public korv::test::KorvTest {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running, so no test merges into a half-made
  // installation. The log folder is made beside the installation before the log is constructed on
  // it.
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    logs_ = Install().parent_path() / "logs";
    fs::create_directories(logs_);
    log_ = std::make_unique<CBackupLog>(Mode::Restore, std::vector<std::string>{logs_.string()}, "");
  }
  // An absent key gives "", and the status of the value read is ignored. An expected "" therefore
  // does not tell a cleared value from an absent one.
  std::string Get(const char* name) {
    std::unique_ptr<korv::reg::Key> k;
    std::string v;
    if (korv::reg::Key::Open(kSetting, k) == korv::reg::Status::Ok) k->GetString(name, v);
    return v;
  }
  // The log is stored in CP932. It is converted before the search so that the Japanese message can
  // be compared as written in this source.
  std::string ResultLog() { return korv::codec::TextFromCp932(korv::test::ReadFileBytes(logs_ / "restore.log")); }
  fs::path logs_;
  std::unique_ptr<CBackupLog> log_;
};

TEST_F(PermMergeTest, OnlyThePermissionSectionsComeFromTheBackup) {
  const fs::path ini = Install() / "program/korvane.ini";
  // korvinit ships no permission file: the product's INI writer makes one.
  {
    // The enclosing block destroys this writer before the merge opens the same path, and the
    // backup's writer below is scoped in the same way.
    CKorvProfile mine(ini.string());
    mine.WriteString("AllowMsgProtocolHeader", "_$InternetFAX", "1");
    // Neither this entry nor _$InternetFAX is in the backup. The merge takes the value of
    // _$InternetFAX away but must leave this one alone.
    mine.WriteString("AllowMsgProtocolHeader", "Other", "keep");
    mine.WriteString("AllowCommandExecution", "mine.sh", "1");
    mine.WriteString("Elsewhere", "x", "y");
  }
  const fs::path backup = Install().parent_path() / "backup.ini";
  {
    CKorvProfile b(backup.string());
    b.WriteString("AllowMsgProtocolHeader", "_$Command_Execution", "1");
    b.WriteString("AllowMailProtocolHeader", "_$Relay_Switching_ON", "1");
    b.WriteString("AllowAgentProtocolHeader", "_$Command_Execution", "1");
    b.WriteString("AllowCommandExecution", "theirs.sh", "1");
    // An entry with an empty value must not be carried over, so blank.sh is missing from the key
    // list expected below.
    b.WriteString("AllowCommandExecution", "blank.sh", "");
    // The same key holds another value in a section outside the permissions; this installation's
    // "y" has to win.
    b.WriteString("Elsewhere", "x", "changed");
  }
  ASSERT_TRUE(KorCopyKorIni(ini.string(), backup.string(), log_.get()));
  CKorvProfile mine(ini.string());
  // The fallback is "absent", so getting "" means the entry is still in the file with an empty
  // value: the merge blanks it and does not delete it.
  EXPECT_EQ(mine.GetString("AllowMsgProtocolHeader", "_$InternetFAX", "absent"), "");
  EXPECT_EQ(mine.GetString("AllowMsgProtocolHeader", "_$Command_Execution", ""), "1");
  EXPECT_EQ(mine.GetString("AllowMsgProtocolHeader", "Other", ""), "keep");
  EXPECT_EQ(mine.GetString("AllowMailProtocolHeader", "_$Relay_Switching_ON", ""), "1");
  EXPECT_EQ(mine.GetString("AllowAgentProtocolHeader", "_$Command_Execution", ""), "1");
  std::vector<std::string> cmds;
  mine.GetKeyNames("AllowCommandExecution", cmds);
  // The whole list is compared, because this section is replaced and not merged: mine.sh goes
  // although the backup says nothing about it.
  EXPECT_EQ(cmds, (std::vector<std::string>{"theirs.sh"}));
  EXPECT_EQ(mine.GetString("Elsewhere", "x", ""), "y");
  // A backup file that does not exist makes the merge return false.
  EXPECT_FALSE(KorCopyKorIni(ini.string(), (Install() / "none.ini").string(), log_.get()));
}

TEST_F(PermMergeTest, AdministratorAndDefaultGroupFollowTheRestoredNets) {
  const fs::path g = Install() / "lib/group";
  for (const auto& e : fs::directory_iterator(g))
    if (e.path().filename().string().rfind("group.", 0) == 0) fs::remove(e.path());
  struct Case {
    std::vector<std::string> groupFiles;
    std::string before, after;
  };
  // With 005 set but no group.005, the result is 001 when group.001 exists or when there are no
  // group files, and 998 when group.999 is the only one. A default whose file exists stays, and an
  // empty default stays empty.
  const std::vector<Case> cases = {
      {{"group.001", "group.010", "group.999"}, "005", "001"},
      {{"group.999"}, "005", "998"},
      {{}, "005", "001"},
      {{"group.005"}, "005", "005"},
      {{}, "", ""},
  };
  for (const auto& c : cases) {
    // The files of the preceding case must go first. Otherwise the third case, which has none,
    // would still find group.999 and end at 998 instead of 001.
    for (const auto& e : fs::directory_iterator(g))
      if (e.path().filename().string().rfind("group.", 0) == 0) fs::remove(e.path());
    for (const auto& f : c.groupFiles) WriteFileBytes(g / f, "[x]\r\n");
    ASSERT_TRUE(korv::test::DefaultNotifyGroup(c.before));
    bool changed = false, settings = false;
    EXPECT_TRUE(KorModifyNetData(Install().string(), &changed, &settings, log_.get()));
    EXPECT_EQ(Get("DefaultGroup"), c.after) << c.before;
  }
  // The administrator differs from a user only in case: cleared, and told.
  CKorvProfile(( g / "userlib.dat").string()).WriteString("Tanaka", "Comment", "x");
  ASSERT_TRUE(korv::test::RemoveDefaultFile(Install(), "lib/group/usergrp.dat"));
  ASSERT_TRUE(korv::test::UseAdministrator("TANAKA"));
  bool changed = false, settings = false;
  EXPECT_TRUE(KorModifyNetData(Install().string(), &changed, &settings, log_.get()));
  EXPECT_EQ(Get("Admin User Name"), "");
  // Both flags were false before the call, so clearing the administrator is what raises them. They
  // stay true into the last call below, which is why they are not checked again there.
  EXPECT_TRUE(changed);
  EXPECT_TRUE(settings);
  EXPECT_NE(ResultLog().find("★TANAKA がユーザ登録にないためシステム管理者設定を無効にしました"), std::string::npos) << ResultLog();
  // A known administrator stays.
  ASSERT_TRUE(korv::test::UseAdministrator("Tanaka"));
  EXPECT_TRUE(KorModifyNetData(Install().string(), &changed, &settings, log_.get()));
  EXPECT_EQ(Get("Admin User Name"), "Tanaka");
}

}  // namespace
