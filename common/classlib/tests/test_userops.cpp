// The user editors' operations on user files and usergrp.dat, and the
// copies they push into the services' folder.
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "korvstore.h"
#include "classlib_test_support.h"
#include "korv/registry.h"
#include "korv/test/nondefault.h"
#include "korvuserops.h"
#include "svcctllib.h"

using namespace classlib_test;
namespace fs = std::filesystem;

namespace {

const std::string kRoot(korv::reg::kProductRoot);

std::unique_ptr<korv::reg::Key> Key(const std::string& sub) {
  std::unique_ptr<korv::reg::Key> k;
  EXPECT_EQ(korv::reg::Key::Create(kRoot + "\\" + sub, k), korv::reg::Status::Ok);
  return k;
}

class UserOpsTest : public ClassLibTest {
 protected:
  TKorvEditLock window_{kUserRecord, ""};
  void SetUp() override {
    ClassLibTest::SetUp();
    ASSERT_TRUE(korv::test::UseAdministrator("山田太郎"));
    CopyFixture("usergrp.dat", GroupDir() + "/usergrp.dat");
    CopyFixture("userlib.dat", GroupDir() + "/userlib.dat");
    CopyFixture("userlib.001", GroupDir() + "/userlib.001");
    // The operations as the user window uses them: its lock held, the
    // users loaded once and changed for as long as it is open.
    ASSERT_TRUE(window_.Lock());
    groups.Load(0);
  }
  void TearDown() override {
    if (service_ > 0) {
      ::write(servicePipe_, "x", 1);
      ::close(servicePipe_);
      korv::test::Child c{service_};
      korv::test::WaitChild(c);
    }
    SetServiceCopyWaitBound(std::chrono::seconds(30));
    ClassLibTest::TearDown();
  }
  static std::string GroupDir() { return TKorvRegDat::GetGroupDir(); }
  static std::string SvcDir() { return TKorvRegDat::GetServiceGroupDir(); }
  std::string GroupIni(const std::string& section, const std::string& key) {
    TKorvMemIniFile f(GroupDir() + "/usergrp.dat");
    return f.ReadString(section, key, "<none>");
  }
  static std::unique_ptr<TKorvNetUser> NewUser(const std::string& name, const std::string& tel = "") {
    auto u = std::make_unique<TKorvNetUser>();
    u->Name = name;
    u->Comment = "説明 " + name;
    u->Telephone[0] = tel;
    return u;
  }
  // A service registered by a second process: start pending, then running.
  void StartService() {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto child = korv::test::ForkChild([fds] {
      ::close(fds[1]);
      uint32_t err = 0;
      KorvSvcHandle h = KorvSvcRegister(&err);
      if (!h) return 2;
      KorvSvcSetStatus(h, KORV_SERVICE_RUNNING, 0);
      char c;
      (void)::read(fds[0], &c, 1);
      KorvSvcUnregister(h, 0);
      return 0;
    });
    ::close(fds[0]);
    service_ = child.pid;
    servicePipe_ = fds[1];
    ASSERT_TRUE(korv::test::WaitFor([] {
      KorvServiceStatus s{};
      uint32_t e = 0;
      return KorvGetSrvcStatus(&s, &e) != 0 && s.dwCurrentState == KORV_SERVICE_RUNNING;
    }));
  }
  void PortType(int type) {
    WriteText(InstallPath("service/Korvsreg.ini"),
              "[ROOT\\Setting]\nX=1\n[ROOT\\Setting\\Port\\COM1]\nPortType=1\n[ROOT\\Setting\\Port\\COM2]\nPortType=" +
                  std::to_string(type) + "\n");
  }

  TKorvUserGroupList groups;
  pid_t service_ = -1;
  int servicePipe_ = -1;
};

}  // namespace

TEST(IsValidIniName, Cases) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"Alpha", true},       {"  山田 太郎  ", true}, {"", false},          {"   ", false},
      {"a]b", false},        {"a[b", true},          {"\x01" "abc", false}, {"abc\x1f", false},
      {"ab\tc", true},       {"①②", true},          // NEC special characters are in CP932
      {"\xff\xfe", false},   // not UTF-8 at all
      {"한국", false},        // no CP932 form
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidIniName(c.text), c.valid) << c.text;
}

TEST_F(UserOpsTest, InsertWritesTheUserFileAndTheUserFileKeyOfOtherGroups) {
  TKorvNetUserList* std = groups.FindByName(std::string(kDefaultUserGroupName));
  ASSERT_NE(std, nullptr);
  const int fixtureUsers = CountAllUsers(groups);
  TKorvNetUserList* made = CreateUserGroup(groups, "新グループ");
  EXPECT_TRUE(made->FileName.starts_with("userlib.")) << made->FileName;
  EXPECT_EQ(GroupIni("新グループ", "FileName"), made->FileName);

  AddUser(*made, NewUser("Alpha", "0311112222"));
  AddUser(*std, NewUser("Bravo"));
  {
    TKorvMemIniFile f(made->FilePath);
    EXPECT_EQ(f.ReadString("Alpha", "Telephone1", ""), "0311112222");
  }
  EXPECT_EQ(GroupIni("$UserFile", "Alpha"), made->FileName);
  EXPECT_EQ(GroupIni("$UserFile", "Bravo"), "<none>");
  // Copies: both user files and usergrp.dat, byte for byte.
  EXPECT_EQ(Bytes(SvcDir() + "/" + made->FileName), Bytes(made->FilePath));
  EXPECT_EQ(Bytes(SvcDir() + "/userlib.dat"), Bytes(std->FilePath));
  EXPECT_EQ(Bytes(SvcDir() + "/usergrp.dat"), Bytes(GroupDir() + "/usergrp.dat"));

  // Refusals leave the files as they were.
  const std::string before = Bytes(made->FilePath);
  EXPECT_EQ(ErrorOf([&] { InsertUser(*made, NewUser("alpha")); }), kDuplicateUserText);
  made->UserMax = 1;
  EXPECT_EQ(ErrorOf([&] { InsertUser(*made, NewUser("Charlie")); }), kUserLimitText);
  EXPECT_EQ(Bytes(made->FilePath), before);
  EXPECT_EQ(CountAllUsers(groups), fixtureUsers + 2);
}

TEST_F(UserOpsTest, NewGroupFilesSkipNamesOnDisk) {
  // Every name but one is taken by a file no group names.
  for (int n = 0; n < 1000; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "userlib.%03d", n);
    if (n != 417 && !Exists(GroupDir() + "/" + name)) korv::test::WriteFileBytes(GroupDir() + "/" + name, "");
  }
  fs::remove(GroupDir() + "/userlib.417");
  TKorvNetUserList* g = CreateUserGroup(groups, "最後");
  EXPECT_EQ(g->FileName, "userlib.417");
  EXPECT_TRUE(Exists(g->FilePath));
  EXPECT_EQ(ErrorOf([&] { CreateUserGroup(groups, "もう一つ"); }).empty(), false);
}

TEST_F(UserOpsTest, AdministratorMarkMovesAndIsRecorded) {
  TKorvNetUserList* std = groups.FindByName(std::string(kDefaultUserGroupName));
  TKorvNetUser* old = GetAdminUser(*std);
  ASSERT_NE(old, nullptr);
  auto u = NewUser("新管理者");
  u->IsAdmin = true;
  TKorvNetUser* added = AddUser(*std, std::move(u));
  EXPECT_EQ(GetAdminUser(*std), added);
  EXPECT_FALSE(old->IsAdmin);
  std::string v;
  Key("Setting")->GetString("Admin User Name", v);
  EXPECT_EQ(v, "新管理者");
  EXPECT_EQ(GroupIni("$GroupProperty", "Admin User Name"), "新管理者");
}

// A deletion reaches the service's copies as every other change does, and
// later changes still reach them: a deleted user is no longer called, a
// changed one is called at the new number.
TEST_F(UserOpsTest, EraseReachesTheCopiesAndLaterChangesToo) {
  TKorvNetUserList* maint = groups.FindByName("保守グループ");
  ASSERT_NE(maint, nullptr);
  ASSERT_GT(maint->Count(), 1);
  const std::string name = maint->Get(0)->Name;
  {
    auto own = std::make_unique<TKorvCalender>();
    SaveCalenderFile(*own, name + ".tca", TKorvRegDat::GetCalenderDir(), TKorvRegDat::GetServiceCalenderDir());
  }
  CopyUserFileToService(*maint);
  CopyUserGroupFileToService();
  DeleteUserFiles(*static_cast<TKorvNetUser*>(maint->Get(0)));
  DeleteUser(*maint, static_cast<TKorvNetUser*>(maint->Get(0)));
  EXPECT_FALSE(Key("Setting\\Other")->HasValue("$NotAllowedSynchronize"));
  EXPECT_EQ(GroupIni("$UserFile", name), "<none>");
  for (const std::string& path : {maint->FilePath, SvcDir() + "/" + maint->FileName}) {
    TKorvMemIniFile f(path);
    std::vector<std::string> s;
    f.ReadSections(s);
    EXPECT_EQ(std::find(s.begin(), s.end(), name), s.end()) << path;
  }
  {
    TKorvMemIniFile svcGroups(SvcDir() + "/usergrp.dat");
    EXPECT_EQ(svcGroups.ReadString("$UserFile", name, "<none>"), "<none>");
  }
  EXPECT_FALSE(Exists(TKorvRegDat::GetServiceCalenderDir() + "/" + name + ".tca"));
  // Later changes reach the copy at once.
  auto* other = static_cast<TKorvNetUser*>(maint->Get(0));
  ReadUserFromFile(*other, maint->FilePath);
  other->MailAddress[0] = "later@example.test";
  UpdateUser(*maint, *other);
  AddUser(*maint, NewUser("後の人"));
  EXPECT_EQ(Bytes(SvcDir() + "/" + maint->FileName), Bytes(maint->FilePath));
}

TEST_F(UserOpsTest, RenameOverAnotherGroupDeletesItWithItsUsersAndFiles) {
  TKorvNetUserList* b = CreateUserGroup(groups, "B");
  TKorvNetUserList* c = CreateUserGroup(groups, "C");
  auto u = NewUser("Cuser");
  u->CalenderType = 1;
  u->Calender = std::make_unique<TKorvCalender>();
  AddUser(*c, std::move(u));
  const std::string cFile = c->FilePath;
  ASSERT_TRUE(Exists(TKorvRegDat::GetCalenderDir() + "/Cuser.tca"));

  RenameUserGroup(groups, b, "c");
  EXPECT_EQ(groups.FindByName("B"), nullptr);
  EXPECT_EQ(groups.FindByName("c"), b);
  EXPECT_EQ(b->GroupName, "c");
  EXPECT_FALSE(Exists(cFile));
  EXPECT_FALSE(Exists(TKorvRegDat::GetCalenderDir() + "/Cuser.tca"));
  EXPECT_EQ(GroupIni("B", "FileName"), "<none>");
  EXPECT_EQ(GroupIni("C", "FileName"), "<none>");
  EXPECT_EQ(GroupIni("c", "FileName"), b->FileName);
  EXPECT_EQ(GroupIni("$UserFile", "Cuser"), "<none>");
  // The deleted group's user file goes from the service's copies too.
  EXPECT_FALSE(Exists(SvcDir() + "/" + fs::path(cFile).filename().string()));
  TKorvMemIniFile svcGroups(SvcDir() + "/usergrp.dat");
  EXPECT_EQ(svcGroups.ReadString("C", "FileName", "<none>"), "<none>");

  // The administrator group follows its rename.
  TKorvNetUserList* std = groups.FindByName(std::string(kDefaultUserGroupName));
  EXPECT_TRUE(IsAdminGroup(groups, kDefaultUserGroupName));
  RenameUserGroup(groups, std, "本部");
  SetAdminGroup(groups, *std);
  EXPECT_TRUE(IsAdminGroup(groups, "本部"));
  EXPECT_EQ(GroupIni("本部", "FileName"), "userlib.dat");
}

TEST_F(UserOpsTest, DeletingAnEmptyGroupRemovesItsSection) {
  TKorvNetUserList* g = CreateUserGroup(groups, "空");
  fs::remove(g->FilePath);  // a group whose user file was never written
  const int before = groups.Count();
  DeleteUserGroup(groups, g);
  EXPECT_EQ(groups.Count(), before - 1);
  EXPECT_EQ(GroupIni("空", "FileName"), "<none>");
}

TEST_F(UserOpsTest, PasswordsAreFoundInTheirStoredForm) {
  TKorvCrypt crypt;
  auto u = NewUser("Pin");
  u->Password = crypt.Encode("4321");
  AddUser(*groups.GetItem(0), std::move(u));
  TKorvNetUser* found = FindUserByPassword(groups, crypt.Encode("4321"));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Name, "Pin");
  EXPECT_EQ(FindUserByPassword(groups, crypt.Encode("9999")), nullptr);
}

TEST_F(UserOpsTest, StoppedServiceGetsTheWholeFile) {
  TKorvNetUserList* std = groups.FindByName(std::string(kDefaultUserGroupName));
  auto* u = static_cast<TKorvNetUser*>(std->FindByName("山田太郎"));
  ReadUserFromFile(*u, std->FilePath);
  u->Telephone[0] = "0399998888";
  UpdateUser(*std, *u);
  EXPECT_EQ(Bytes(SvcDir() + "/userlib.dat"), Bytes(std->FilePath));
}

TEST_F(UserOpsTest, RunningServiceWithALinePortKeepsNumbersPasswordAndMarks) {
  TKorvNetUserList* std = groups.FindByName(std::string(kDefaultUserGroupName));
  auto* u = static_cast<TKorvNetUser*>(std->FindByName("山田太郎"));
  ReadUserFromFile(*u, std->FilePath);
  CopyUserFileToService(*std);  // the copy as the service has it
  PortType(0);
  StartService();
  ASSERT_TRUE(HasServicePortOfType0Or2());

  // Only the comment: the whole file.
  u->Comment = "コメントだけ";
  UpdateUser(*std, *u);
  EXPECT_EQ(Bytes(SvcDir() + "/userlib.dat"), Bytes(std->FilePath));

  // Telephone, password and a mark changed with the comment.
  const std::string oldTel = u->Telephone[0], oldPass = u->Password;
  const bool oldMark = u->IsIPphone[3];
  u->Telephone[0] = "0311110000";
  u->Password = TKorvCrypt().Encode("1234");
  u->IsIPphone[3] = !oldMark;
  u->Comment = "新しい説明";
  UpdateUser(*std, *u);
  TKorvMemIniFile copy(SvcDir() + "/userlib.dat");
  EXPECT_EQ(copy.ReadString("山田太郎", "Telephone1", ""), oldTel);
  EXPECT_EQ(copy.ReadString("山田太郎", "Password", ""), oldPass);
  EXPECT_EQ(copy.ReadBool("山田太郎", "IsIPphone4", !oldMark), oldMark);
  EXPECT_EQ(copy.ReadString("山田太郎", "Comment", ""), "新しい説明");
  EXPECT_FALSE(Exists(SvcDir() + "/userlib.bak"));
  {
    TKorvMemIniFile lib(std->FilePath);
    EXPECT_EQ(lib.ReadString("山田太郎", "Telephone1", ""), "0311110000");
  }
}

TEST_F(UserOpsTest, RunningServiceGetsANewUserWithoutItsNumbers) {
  TKorvNetUserList* std = groups.FindByName(std::string(kDefaultUserGroupName));
  CopyUserFileToService(*std);
  PortType(2);
  StartService();
  auto u = NewUser("新人", "0355556666");
  u->Password = TKorvCrypt().Encode("7777");
  u->IsIPphone[0] = true;
  AddUser(*std, std::move(u));
  TKorvMemIniFile copy(SvcDir() + "/userlib.dat");
  EXPECT_EQ(copy.ReadString("新人", "Comment", ""), "説明 新人");
  EXPECT_EQ(copy.ReadString("新人", "Telephone1", "x"), "");
  EXPECT_EQ(copy.ReadString("新人", "Password", "x"), "");
  EXPECT_EQ(copy.ReadString("新人", "IsIPphone1", "x"), "0");
}

TEST_F(UserOpsTest, RunningServiceWithOnlyOtherPortsTakesTheWholeFile) {
  TKorvNetUserList* std = groups.FindByName(std::string(kDefaultUserGroupName));
  CopyUserFileToService(*std);
  PortType(1);
  StartService();
  AddUser(*std, NewUser("別人", "0355556666"));
  EXPECT_EQ(Bytes(SvcDir() + "/userlib.dat"), Bytes(std->FilePath));
}

TEST_F(UserOpsTest, AHeldCopyMutexDelaysTheCopyUntilTheBound) {
  TKorvNetUserList* std = groups.FindByName(std::string(kDefaultUserGroupName));
  const std::string marker = (inst_->Base() / "held").string();
  auto holder = Probe({"mutexall-hold", "KorvaneUserMutex_userlib.dat", marker, "5000"});
  ASSERT_TRUE(korv::test::WaitFor([&] { return Exists(marker + ".locked"); }));
  SetServiceCopyWaitBound(std::chrono::seconds(1));
  const auto t0 = std::chrono::steady_clock::now();
  const std::string error = ErrorOf([&] { CopyUserFileToService(*std); });
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_TRUE(error.starts_with(kUserWriteErrorPrefix)) << error;
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::milliseconds(4000));
  EXPECT_FALSE(Exists(SvcDir() + "/userlib.dat"));
  ::kill(holder.pid, SIGTERM);
  korv::test::WaitChild(holder);
}
