// Users, user files and user groups.
#include <filesystem>

#include "korvstore.h"
#include "classlib_test_support.h"
#include "korv/registry.h"
#include "korv/test/nondefault.h"
#include "korvuser.h"
#include "monhelper.h"

using namespace classlib_test;
namespace fs = std::filesystem;

namespace {

const std::string kRoot(korv::reg::kProductRoot);

std::unique_ptr<korv::reg::Key> Key(const std::string& sub) {
  std::unique_ptr<korv::reg::Key> k;
  EXPECT_EQ(korv::reg::Key::Create(kRoot + "\\" + sub, k), korv::reg::Status::Ok);
  return k;
}

std::string RegString(const std::string& sub, const std::string& name) {
  std::unique_ptr<korv::reg::Key> k;
  std::string v;
  if (korv::reg::Key::Open(kRoot + "\\" + sub, k) == korv::reg::Status::Ok) k->GetString(name, v);
  return v;
}

// Every stored field of two users, as one comparable text.
std::string Dump(const TKorvNetUser& u) {
  std::string s = u.Name + "|" + u.Comment + "|" + u.Password + "|" + u.CallbackNumber;
  for (const auto& t : u.Telephone) s += "|" + t;
  s += "|" + std::to_string(u.TelephoneRepeat) + "|" + std::to_string(u.TelWaitTime);
  for (int i = 0; i < 4; ++i)
    s += "|" + std::to_string(u.TelAnswer[i]) + std::to_string(u.CertifyTel[i]) + std::to_string(u.IsIPphone[i]);
  s += "|" + u.Lang + "|" + u.PokebellNumber + "|" + u.PokebellMessage + "|" + std::to_string(u.PokebellMessageType) +
       "|" + u.PokebellCorp + "|" + std::to_string(u.PokebellRepeatNumber);
  for (const auto& m : u.MailAddress) s += "|" + m;
  s += "|" + u.MailUser + "|" + u.MailPassword + "|" + std::to_string(u.VMailUse) + "|" + std::to_string(u.VMailbox) +
       "|" + std::to_string(u.VMSendTel) + std::to_string(u.VMSendBell) + std::to_string(u.VMSendMail) +
       std::to_string(u.VMSendMsgHarbor) + "|" + u.FaxNumber + "|" + u.MsgHarborNAddr + "|" + u.MsgHarborLineNum + "|" +
       u.MsgHarborPass + "|" + std::to_string(u.CalenderType) + "|" + u.CalenderRef + "|" +
       std::to_string(u.ScheduleType) + "|" + u.ScheduleRef + "|cal:" + std::to_string(u.Calender != nullptr) +
       "|sch:" + std::to_string(u.Schedule != nullptr);
  if (u.Calender) s += "|" + std::to_string(u.Calender->Count()) + std::to_string(u.Calender->WeekDayOff[0]);
  if (u.Schedule) s += "|" + std::string(u.Schedule->Data.begin(), u.Schedule->Data.end());
  return s;
}

class UserTest : public ClassLibTest {
 protected:
  std::string GroupDir() { return TKorvRegDat::GetGroupDir(); }
  void PutUserFixtures() {
    CopyFixture("userlib.dat", GroupDir() + "/userlib.dat");
    CopyFixture("calgrp.001", TKorvRegDat::GetCalenderDir() + "/山田太郎.tca");
    CopyFixture("schgrp.001", TKorvRegDat::GetScheduleDir() + "/山田太郎.tsh");
    ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting", "Admin User Name", "山田太郎"));
  }
};

}  // namespace

TEST_F(UserTest, LoadsTheHandWrittenUserFile) {
  PutUserFixtures();
  TKorvStoreTurn turn66(kUserRecord);  // loaded and saved as one writer
  TKorvNetUserList list(GroupDir() + "/userlib.dat");
  list.Load();
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.FileName, "userlib.dat");
  TKorvNetUser* y = list.GetUser(0);
  EXPECT_EQ(y->Name, "山田太郎");
  EXPECT_EQ(y->Comment, "営業部 課長");
  EXPECT_EQ(y->Password, "Q2hhbmdlTWU");
  EXPECT_EQ(y->Telephone[3], "sip:yamada@example.jp");
  EXPECT_EQ(y->TelephoneRepeat, 3);
  EXPECT_EQ(y->TelWaitTime, 15);
  EXPECT_EQ(y->TelAnswer, (std::array<bool, 4>{false, true, false, false}));
  EXPECT_EQ(y->CertifyTel, (std::array<bool, 4>{true, false, true, true}));
  EXPECT_EQ(y->IsIPphone, (std::array<bool, 4>{false, false, false, true}));
  EXPECT_EQ(y->PokebellMessage, "サーバ障害");
  EXPECT_EQ(y->MailAddress[2], "y.mobile@example.jp");
  EXPECT_EQ(y->VMailbox, 12);
  EXPECT_EQ(y->VMSendTel, 2);
  EXPECT_EQ(y->MsgHarborLineNum, "3");
  ASSERT_TRUE(y->Calender);
  EXPECT_EQ(y->Calender->Count(), 6);
  ASSERT_TRUE(y->Schedule);
  EXPECT_TRUE(y->Schedule->Get(0, 0, korv::DayType::WorkingDay));
  EXPECT_EQ(y->CalenderFile, TKorvRegDat::GetCalenderDir() + "/山田太郎.tca");
  EXPECT_EQ(y->ScheduleFile, TKorvRegDat::GetScheduleDir() + "/山田太郎.tsh");
  EXPECT_TRUE(y->IsAdmin);
  EXPECT_EQ(list.Admin, y);

  TKorvNetUser* s = list.GetUser(1);
  EXPECT_EQ(s->CalenderType, 2);
  EXPECT_EQ(s->CalenderRef, "calgrp.001");
  EXPECT_FALSE(s->Calender);
  EXPECT_FALSE(s->IsAdmin);
  EXPECT_EQ(list.FindByName("SUZUKI"), s);
  EXPECT_EQ(list.FindByName("tanaka"), nullptr);
}

TEST_F(UserTest, SaveWritesTheDocumentedLayoutAndLoadsBackEqual) {
  TKorvStoreTurn turn(kUserRecord);  // one writer: its loads and saves in one turn
  PutUserFixtures();
  TKorvNetUserList list(GroupDir() + "/userlib.dat");
  list.Load();

  TKorvNetUserList copy(GroupDir() + "/userlib.002");
  copy.Assign(list);
  EXPECT_EQ(copy.Admin, copy.GetUser(0));
  copy.Save();
  EXPECT_EQ(Bytes(GroupDir() + "/userlib.002"), Fixture("userlib.dat"));

  TKorvNetUserList back(GroupDir() + "/userlib.002");
  back.Load();
  ASSERT_EQ(back.Count(), list.Count());
  for (int i = 0; i < list.Count(); ++i) EXPECT_EQ(Dump(*back.GetUser(i)), Dump(*list.GetUser(i)));

  // Saving over the file it came from leaves it as it was.
  list.Save();
  EXPECT_EQ(Bytes(GroupDir() + "/userlib.dat"), Fixture("userlib.dat"));
  // Own calendar and schedule land in both folders.
  EXPECT_EQ(Bytes(TKorvRegDat::GetServiceCalenderDir() + "/山田太郎.tca"), Fixture("calgrp.001"));
  EXPECT_EQ(Bytes(TKorvRegDat::GetServiceScheduleDir() + "/山田太郎.tsh"), Fixture("schgrp.001"));
  EXPECT_EQ(RegString("Setting", "Admin User Name"), "山田太郎");
}

TEST_F(UserTest, ReadDefaultsAndTheOlderAnswerIndex) {
  TKorvStoreTurn turn(kUserRecord);  // one writer: its loads and saves in one turn
  WriteText(GroupDir() + "/userlib.dat",
            "[only]\nTelephone1=0311112222\n[old]\nTelAnswerIndex=3\nCalenderType=1\nScheduleType=1\n");
  TKorvNetUserList list(GroupDir() + "/userlib.dat");
  list.Load();
  ASSERT_EQ(list.Count(), 2);
  TKorvNetUser* u = list.GetUser(0);
  EXPECT_EQ(u->Telephone[0], "0311112222");
  EXPECT_EQ(u->TelephoneRepeat, 1);
  EXPECT_EQ(u->TelWaitTime, 10);
  EXPECT_EQ(u->PokebellMessageType, 2);
  EXPECT_TRUE(u->VMailUse);
  EXPECT_EQ(u->CertifyTel, (std::array<bool, 4>{true, true, true, true}));
  EXPECT_EQ(u->IsIPphone, (std::array<bool, 4>{}));
  EXPECT_EQ(list.Admin, nullptr) << "no administrator recorded";

  TKorvNetUser* old = list.GetUser(1);
  EXPECT_EQ(old->TelAnswer, (std::array<bool, 4>{false, false, true, false}));
  EXPECT_FALSE(old->Calender) << "type 1 without a .tca file: no calendar, no error";
  EXPECT_FALSE(old->Schedule);

  TKorvUserList plain(GroupDir() + "/userlib.dat");
  plain.Load();
  EXPECT_EQ(plain.Count(), 2);
  plain.Save();  // base users write their comment only and keep nothing else
  {
    TKorvMemIniFile f(GroupDir() + "/userlib.dat");
    EXPECT_EQ(f.ReadString("old", "TelAnswerIndex", "<none>"), "<none>");
  }

  list.Save();
  TKorvMemIniFile f(GroupDir() + "/userlib.dat");
  EXPECT_EQ(f.ReadString("old", "TelAnswerIndex", ""), "0");
  EXPECT_EQ(f.ReadString("old", "TelAnswerIndex3", ""), "1");
  EXPECT_EQ(f.ReadString("old", "TelAnswerIndex1", ""), "0");
  EXPECT_EQ(f.ReadString("old", "TelAnswerIndex4", ""), "0");
}

TEST_F(UserTest, SaveErasesUsersNoLongerInTheList) {
  TKorvStoreTurn turn(kUserRecord);  // one writer: its loads and saves in one turn
  PutUserFixtures();
  TKorvNetUserList list(GroupDir() + "/userlib.dat");
  list.Load();
  list.Delete(1);
  auto extra = std::make_unique<TKorvNetUser>();
  extra->Name = "tanaka";
  extra->Comment = "say \"hi\"";
  extra->MailAddress[0] = "\"tanaka\"";
  list.Add(std::move(extra));
  list.Save();
  TKorvNetUserList back(GroupDir() + "/userlib.dat");
  back.Load();
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.GetUser(0)->Name, "山田太郎");
  EXPECT_EQ(back.GetUser(1)->Name, "tanaka");
  EXPECT_EQ(back.GetUser(1)->Comment, "say \"hi\"");
  EXPECT_EQ(back.GetUser(1)->MailAddress[0], "\"tanaka\"") << "quotes survive the round trip";
}

TEST_F(UserTest, ClearAssignAndReadFields) {
  TKorvNetUser u;
  u.Name = "n";
  u.Comment = "c";
  u.VMSendMail = 2;
  u.VMSendTel = 3;
  u.IsAdmin = true;
  u.Calender = std::make_unique<TKorvCalender>();
  u.Clear();
  EXPECT_EQ(u.VMSendMail, 0);
  EXPECT_EQ(u.VMSendTel, 0);
  EXPECT_FALSE(u.IsAdmin);
  EXPECT_FALSE(u.Calender);
  EXPECT_EQ(u.Name, "n");
  EXPECT_EQ(u.Comment, "c");

  TKorvNetUser src;
  src.Name = "src";
  src.IsAdmin = true;
  src.Password = "enc";
  src.Schedule = std::make_unique<TKorvSchedule>();
  src.Schedule->Set(1, 1, korv::DayType::DayOff, true);
  src.CalenderFile = "/x.tca";
  TKorvNetUser dst;
  dst.Assign(src);
  EXPECT_EQ(dst.Password, "enc");
  ASSERT_TRUE(dst.Schedule);
  EXPECT_NE(dst.Schedule.get(), src.Schedule.get()) << "a deep copy";
  EXPECT_TRUE(dst.Schedule->Get(1, 1, korv::DayType::DayOff));
  EXPECT_FALSE(dst.IsAdmin);
  EXPECT_EQ(dst.CalenderFile, "");

  PutUserFixtures();
  struct Case {
    int kind;
    bool comment, tel1, tel4, mail, ip4;
  } cases[] = {
      {0, false, false, false, false, false}, {1, true, true, false, true, false},
      {16, false, false, false, true, false}, {32, false, false, false, true, false},
      {48, false, true, true, false, true},   {64, false, true, true, false, true},
  };
  for (const auto& c : cases) {
    TKorvNetUserList l(GroupDir() + "/userlib.dat");
    l.LoadForKind(c.kind);
    ASSERT_EQ(l.Count(), 2);
    TKorvNetUser* y = l.GetUser(0);
    EXPECT_EQ(y->Password, "Q2hhbmdlTWU") << c.kind;
    EXPECT_EQ(!y->Comment.empty(), c.comment) << c.kind;
    EXPECT_EQ(!y->Telephone[0].empty(), c.tel1) << c.kind;
    EXPECT_EQ(!y->Telephone[3].empty(), c.tel4) << c.kind;
    EXPECT_EQ(!y->MailAddress[0].empty(), c.mail) << c.kind;
    EXPECT_EQ(y->IsIPphone[3], c.ip4) << c.kind;
    EXPECT_EQ(y->TelephoneRepeat, 1) << "not read for any kind";
    EXPECT_EQ(l.Admin, y);
  }
}

TEST_F(UserTest, PasswordsNeverLieInTheClear) {
  TKorvCrypt crypt;
  TKorvStoreTurn turn248(kUserRecord);  // loaded and saved as one writer
  TKorvNetUserList list(GroupDir() + "/userlib.dat");
  auto u = std::make_unique<TKorvNetUser>();
  u->Name = "admin";
  u->Password = crypt.Encode("4821");
  u->MailPassword = crypt.Encode("Mail-Secret-77");
  u->MsgHarborPass = crypt.Encode("AgentPw");
  list.Add(std::move(u));
  list.Admin = list.GetUser(0);
  list.Save();
  std::string bytes = Bytes(GroupDir() + "/userlib.dat");
  for (const char* clear : {"4821", "Mail-Secret-77", "AgentPw"}) EXPECT_EQ(bytes.find(clear), std::string::npos) << clear;

  TKorvNetUserList back(GroupDir() + "/userlib.dat");
  back.Load();
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(crypt.Decode(back.GetUser(0)->Password), "4821");
  EXPECT_EQ(crypt.Decode(back.GetUser(0)->MailPassword), "Mail-Secret-77");
  EXPECT_EQ(crypt.Decode(back.GetUser(0)->MsgHarborPass), "AgentPw");
}

TEST_F(UserTest, NamesThatWouldLeaveTheFolderAreRefused) {
  const std::string installed = korv::test::ReadFileBytes(GroupDir() + "/userlib.dat");
  for (const char* bad : {"../evil", "a/b", "x\\y", ""}) {
    TKorvStoreTurn turn271(kUserRecord);  // loaded and saved as one writer
    TKorvNetUserList list(GroupDir() + "/userlib.dat");
    auto u = std::make_unique<TKorvNetUser>();
    u->Name = bad;
    u->Calender = std::make_unique<TKorvCalender>();
    list.Add(std::move(u));
    std::string msg = ErrorOf([&] { list.Save(); });
    EXPECT_EQ(msg, std::string("ユーザ名に使用できない名前です: ") + bad) << "the inner message alone";
  }
  EXPECT_FALSE(Exists(TKorvRegDat::GetLibDir() + "/evil.tca"));
  EXPECT_EQ(korv::test::ReadFileBytes(GroupDir() + "/userlib.dat"), installed) << "nothing written";

  // A hand-edited file with such a section still loads, without own files.
  WriteText(GroupDir() + "/userlib.dat", "[../../evil]\nCalenderType=1\nTelephone1=1\n");
  WriteText(TKorvRegDat::GetLibDir() + "/evil.tca", "[WeekDay]\nWeekDay=1,1,1,1,1,1,1\n");
  TKorvNetUserList list(GroupDir() + "/userlib.dat");
  list.Load();
  ASSERT_EQ(list.Count(), 1);
  EXPECT_FALSE(list.GetUser(0)->Calender);
  EXPECT_EQ(list.GetUser(0)->CalenderFile, "");
}

TEST_F(UserTest, FailuresCarryTheUserPrefix) {
  PutUserFixtures();
  WriteText(TKorvRegDat::GetCalenderDir() + "/山田太郎.tca", "[WeekDay]\nWeekDay=1,x,0,0,0,0,1\n");
  TKorvNetUserList list(GroupDir() + "/userlib.dat");
  EXPECT_EQ(ErrorOf([&] { list.Load(); }),
            std::string(kCalenderReadErrorPrefix) + "'x' is not a valid integer value")
      << "the calendar's own message passes unchanged";
  EXPECT_EQ(list.Count(), 0);

  CopyFixture("calgrp.001", TKorvRegDat::GetCalenderDir() + "/山田太郎.tca");
  ASSERT_TRUE(korv::test::RemoveDefaultKey("Setting"));
  EXPECT_EQ(ErrorOf([&] { list.Load(); }),
            std::string(kUserReadErrorPrefix) +
                "レジストリキーSOFTWARE\\Vantora soft\\Korvane\\Korvane\\Settingが開けません");
  EXPECT_EQ(list.Count(), 2) << "users read before the failure stay";
  EXPECT_EQ(ErrorOf([&] { list.LoadForKind(0); }),
            "レジストリキーSOFTWARE\\Vantora soft\\Korvane\\Korvane\\Settingが開けません");

  fs::create_directories(GroupDir() + "/dirfile");
  TKorvNetUserList dir(GroupDir() + "/dirfile");
  std::string msg = ErrorOf([&] { dir.Load(); });
  EXPECT_EQ(msg.rfind(std::string(kUserReadErrorPrefix), 0), 0u) << msg;
}

// ---------------------------------------------------------------------------

TEST_F(UserTest, UserGroupsLoadFromTheHandWrittenGroupFile) {
  PutUserFixtures();
  CopyFixture("usergrp.dat", GroupDir() + "/usergrp.dat");
  CopyFixture("userlib.001", GroupDir() + "/userlib.001");
  TKorvUserGroupList groups;
  groups.Load(1);
  ASSERT_EQ(groups.Count(), 3) << "$GroupProperty, $UserFile and $userfile skipped";
  EXPECT_EQ(groups.GetItem(0)->GroupName, "標準のユーザグループ");
  EXPECT_EQ(groups.GetItem(0)->Count(), 2);
  EXPECT_EQ(groups.GetItem(0)->Admin, groups.GetItem(0)->GetUser(0));
  EXPECT_EQ(groups.GetItem(1)->GroupName, "保守グループ");
  ASSERT_EQ(groups.GetItem(1)->Count(), 2);
  EXPECT_EQ(groups.GetItem(1)->GetUser(0)->Comment, "保守担当");
  EXPECT_EQ(groups.GetItem(1)->GetUser(0)->MailAddress[0], "sato@example.jp");
  EXPECT_EQ(groups.GetItem(2)->GroupName, "空のグループ");
  EXPECT_EQ(groups.GetItem(2)->Count(), 0) << "no FileName: no users";
  EXPECT_EQ(groups.Find("SUZUKI"), groups.GetItem(0));
  EXPECT_EQ(groups.Find("yamada"), groups.GetItem(1));
  EXPECT_EQ(groups.Find("nobody"), nullptr);
}

TEST_F(UserTest, TwoGroupsOnOneUserFileAndABadFileName) {
  PutUserFixtures();
  WriteText(GroupDir() + "/usergrp.dat",
            "[$GroupProperty]\nAdminGrp=A\n[A]\nFileName=userlib.dat\n[B]\nFileName=userlib.dat\n");
  TKorvUserGroupList groups;
  groups.Load(0);
  ASSERT_EQ(groups.Count(), 2);
  EXPECT_EQ(groups.GetItem(1)->Count(), 2);
  EXPECT_EQ(groups.Find("suzuki"), groups.GetItem(0));

  WriteText(GroupDir() + "/usergrp.dat", "[A]\nFileName=../../../etc/passwd\n");
  EXPECT_THROW(groups.Load(0), TKorvException);
}

TEST_F(UserTest, DefaultGroupFileAndItsServiceCopy) {
  TKorvUserGroupList groups;
  groups.Load(0);
  ASSERT_EQ(groups.Count(), 1);
  EXPECT_EQ(groups.GetItem(0)->GroupName, "標準のユーザグループ");
  EXPECT_EQ(groups.GetItem(0)->FilePath, GroupDir() + "/userlib.dat");
  const std::string expected = Disk("[$GroupProperty]\nAdminGrp=標準のユーザグループ\n[標準のユーザグループ]\nFileName=userlib.dat\n");
  EXPECT_EQ(Bytes(GroupDir() + "/usergrp.dat"), expected);
  EXPECT_EQ(Bytes(InstallPath("service/lib/group/usergrp.dat")), expected);
}

TEST_F(UserTest, AdministratorSettingsReachTheServiceCopy) {
  TKorvStoreTurn turn(kUserRecord);  // one writer: its loads and saves in one turn
  PutUserFixtures();
  TKorvUserGroupList::WriteDefault();
  TKorvNetUserList list(GroupDir() + "/userlib.dat");
  list.Load();
  list.Admin->IsAdmin = false;
  list.Admin = list.GetUser(1);
  list.SaveAdminSettings();
  EXPECT_EQ(RegString("Setting", "Admin User Name"), "suzuki");
  TKorvMemIniFile svc(InstallPath("service/lib/group/usergrp.dat"));
  EXPECT_EQ(svc.ReadString("$GroupProperty", "Admin User Name", ""), "suzuki");

  // An old switch-off of the copies stops nothing.
  Key("Setting\\Other")->SetDword("$NotAllowedSynchronize", 1);
  list.Admin = list.GetUser(0);
  list.Save();
  TKorvMemIniFile group(GroupDir() + "/usergrp.dat");
  EXPECT_EQ(group.ReadString("$GroupProperty", "Admin User Name", ""), "山田太郎");
  TKorvMemIniFile svc2(InstallPath("service/lib/group/usergrp.dat"));
  EXPECT_EQ(svc2.ReadString("$GroupProperty", "Admin User Name", ""), "山田太郎");

  // A list without an administrator leaves the recorded one alone.
  TKorvNetUserList other(GroupDir() + "/userlib.005");
  other.Save();
  EXPECT_EQ(RegString("Setting", "Admin User Name"), "山田太郎");
}

TEST_F(UserTest, ServiceCopyOfTheGroupFileWaitsForItsGlobalMutex) {
  TKorvUserGroupList::WriteDefault();
  const std::string marker = (inst_->Base() / "grp").string();
  auto holder = Probe({"mutexall-hold", "usergrp.dat", marker, "300"});
  ASSERT_TRUE(korv::test::WaitFor([&] { return Exists(marker + ".locked"); }));
  ASSERT_TRUE(korv::test::RemoveDefaultFile(Install(), "service/lib/group/usergrp.dat"));
  CopyUserGroupFileToService();
  EXPECT_TRUE(Exists(marker + ".released"));
  EXPECT_TRUE(Exists(InstallPath("service/lib/group/usergrp.dat")));
  EXPECT_EQ(korv::test::WaitChild(holder), 0);
}

TEST_F(UserTest, AdminMailAddressesOfTheUserFile) {
  PutUserFixtures();
  TKorvNetUserList list(GroupDir() + "/userlib.dat");
  list.Load();
  ASSERT_NE(list.Admin, nullptr);
  EXPECT_EQ(GetAdminMailAddresses(), list.Admin->MailAddress);
  EXPECT_EQ(GetAdminMailAddresses()[2], "y.mobile@example.jp");
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting", "Admin User Name", ""));
  EXPECT_EQ(GetAdminMailAddresses(), (std::array<std::string, 3>{}));
}
