// Validation, deletion, and the file layouts of the saves (calendars,
// schedules, group files, entry lines), on a site the programs wrote.
#include "exim_test_support.h"
#include "internal.h"
#include "korv/test/nondefault.h"
#include "site_builder.h"
#include "strcipher.h"

using namespace exim_test;
using namespace korv::exim;

namespace {

class OpsTest : public EximTest {
 protected:
  void SetUp() override {
    EximTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    BuildSite(Install());
    ASSERT_EQ(Korv_Exim_Init(0), 0);
  }
  std::unique_ptr<Ctx> Load(bool nets = true) {
    auto c = std::make_unique<Ctx>();
    EXPECT_EQ(Korv_Exim_LoadUsersFromSystem(*c), 0);
    if (nets) {
      EXPECT_EQ(Korv_Exim_LoadNetFromSystem(*c), 0);
    }
    return c;
  }
  static uint32_t RegDword(const std::string& sub, const std::string& name) {
    uint32_t v = 0;
    Key(sub)->GetDword(name, v);
    return v;
  }
};

}  // namespace

TEST_F(OpsTest, UserValidationTable) {
  struct Case {
    const char* what;
    std::function<void(EximContext*)> change;
    const char* list;
    int32_t result;
    const char* reason;
  } cases[] = {
      {"as loaded", [](EximContext*) {}, nullptr, 0, ""},
      {"users at the limit", [](EximContext*) {}, nullptr, 0, ""},
      {"one user too many", [](EximContext*) {}, nullptr, 8990, "ユーザ数が登録可能な上限 3 を超えます。"},
      {"too many user groups", [](EximContext*) {}, nullptr, 8988, "ユーザグループ数が登録可能な上限 1 を超えます。"},
      {"too many in a group", [](EximContext*) {}, nullptr, 8989, nullptr},
      {"two administrators", [](EximContext* c) { c->users.at("taro").bIsAdmin = 1; }, nullptr, 8992, nullptr},
      {"no administrator", [](EximContext* c) { c->users.at("demo").bIsAdmin = 0; }, nullptr, 8993, nullptr},
      {"administrator moved", [](EximContext* c) { c->adminUser->iGroupIndex ^= 1; }, nullptr, 8991, nullptr},
      {"shared password", [](EximContext* c) { c->passwordUseCounts[5678] = 2; }, nullptr, 8999,
       "複数のユーザに同じパスワードを設定することはできません。"},
      {"empty list", [](EximContext*) {}, "", 8983, nullptr},
      {"named user not imported", [](EximContext*) {}, "taro;", 8997,
       "指定されたユーザ taro はユーザ定義ファイルに含まれていません。"},
      {"named users imported", [](EximContext* c) { c->users.at("taro").isLoaded = c->users.at("hanako").isLoaded = 1; },
       "taro;hanako", 0, nullptr},
      {"leading separator", [](EximContext* c) { c->users.at("taro").isLoaded = 1; }, ";taro", 8997, nullptr},
      {"name too long", [](EximContext*) {}, "abcdefghijklmnopqrstu", 8997, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string what(k.what);
    ASSERT_TRUE(korv::test::EntryLimit("$UserTotalMax", what == "users at the limit" ? 4 : what == "one user too many" ? 3 : 300));
    ASSERT_TRUE(korv::test::EntryLimit("$UserMax", what == "too many in a group" ? 2 : 300));
    ASSERT_TRUE(korv::test::EntryLimit("$UserGroupMax", std::string(k.what) == "too many user groups" ? 1 : 2));
    Korv_Exim_Term();
    ASSERT_EQ(Korv_Exim_Init(0), 0);
    auto c = Load(false);
    k.change(*c);
    EXPECT_EQ(Korv_Exim_ValidateUsers(*c, k.list, ';'), k.result);
    if (k.reason) {
      EXPECT_STREQ(Korv_Exim_GetReasonPhrase(*c), k.reason);
    }
  }
  // The shared password is in no log line and no reason text.
  EXPECT_FALSE(korv::test::HoldsNumber(DebugLog(), "5678"));
}

TEST_F(OpsTest, NetValidationAndOverwrite) {
  auto c = Load();
  EXPECT_EQ(Korv_Exim_ValidateNets(*c, 0), 0);
  // The self reference of net 0002 is a warning, not a refusal.
  {
    auto& n = *(*c)->networkGroups.at(1)->nets.at(2);
    n.calRefNID = 2;
    EXPECT_EQ(Korv_Exim_ValidateNets(*c, 0), 0);
    EXPECT_NE(PublicLog().find("連絡網 001/0002 のカレンダー参照先に、自分自身のID 001/0002 が指定されています。"),
              std::string::npos);
  }
  ASSERT_TRUE(korv::test::EntryLimit("$NetIDMax", 1));
  Korv_Exim_Term();
  ASSERT_EQ(Korv_Exim_Init(0), 0);
  EXPECT_EQ(Korv_Exim_ValidateNets(*c, 0), 8983);
  EXPECT_STREQ(Korv_Exim_GetReasonPhrase(*c), "連絡網グループ 001 に所属する連絡網数が上限の 1 を超えます。");
  EXPECT_EQ(Korv_Exim_ValidateNets(*c, 1), 0);  // strict: no capacity checks
  // A missing user of an imported net refuses in strict mode only.
  auto& n = *(*c)->networkGroups.at(1)->nets.at(2);
  static_cast<UserMediaNotif&>(*n.notif.at(0)).UserName = "nobody";
  EXPECT_EQ(Korv_Exim_ValidateNets(*c, 1), 0);
  n.isLoaded = 1;
  EXPECT_EQ(Korv_Exim_ValidateNets(*c, 1), 1017);
  EXPECT_STREQ(Korv_Exim_GetReasonPhrase(*c), "連絡網 001/0002 の 1 番目の通知先に、存在しないユーザ nobody が指定されています。");
  // Overwrites and the default group.
  EXPECT_EQ(Korv_Exim_isNetsOverwrite(*c, 1, 0), 1017);
  EXPECT_STREQ(Korv_Exim_GetReasonPhrase(*c), "連絡網 001/0002 はすでに存在します。");
  EXPECT_EQ(Korv_Exim_isNetsOverwrite(*c, 2, 0), 0);
  (*c)->networkGroups.at(1)->isDefault = 0;
  EXPECT_EQ(Korv_Exim_isNetsOverwrite(*c, 1, 1), 1017);
  EXPECT_STREQ(Korv_Exim_GetReasonPhrase(*c), "標準の連絡網グループは一つ以上必要です。");
  // With purgeRemains a group not imported counts for nothing.
  (*c)->networkGroups.at(1)->isDefault = 1;
  Korv_Exim_SetPurgeRemains(*c, 1);
  EXPECT_EQ(Korv_Exim_ValidateNets(*c, 0), 1017);
}

TEST_F(OpsTest, DeletingUsersKeepsTheAdministrator) {
  ASSERT_TRUE(fs::exists(CalDir() / "taro.tca"));
  auto c = Load(false);
  int32_t changed = -1;
  EXPECT_EQ(Korv_Exim_DeleteUsersFromSystem(*c, "demo", &changed), 1017);
  EXPECT_EQ(changed, 0);
  EXPECT_STREQ(Korv_Exim_GetReasonPhrase(*c), "システム管理者に指定されたユーザ demo は削除できません。");
  EXPECT_EQ(Korv_Exim_DeleteUsersFromSystem(*c, "abcdefghijklmnopqrstu", &changed), 1002);
  EXPECT_STREQ(Korv_Exim_GetReasonPhrase(*c), "ユーザ名 abcdefghijklmnopqrst... は長すぎます。");
  EXPECT_EQ(Korv_Exim_DeleteUsersFromSystem(*c, ",", &changed), 1017);
  EXPECT_EQ(RegDword("Setting\\Other", "$NotAllowedSynchronize"), 0u);

  EXPECT_EQ(Korv_Exim_DeleteUsersFromSystem(*c, nullptr, &changed), 0) << DebugLog();
  EXPECT_EQ(changed, 1);
  // The deletion reaches the service's copies; it stops no later copy.
  EXPECT_EQ(RegDword("Setting\\Other", "$NotAllowedSynchronize"), 0u);
  EXPECT_EQ(Text(Install() / "service/lib/group/userlib.dat").find("[taro]"), std::string::npos);
  EXPECT_NE(Text(Install() / "service/lib/group/userlib.dat").find("[demo]"), std::string::npos);
  EXPECT_FALSE(fs::exists(CalDir() / "taro.tca"));
  EXPECT_FALSE(fs::exists(SchDir() / "taro.tsh"));
  const std::string lib = Text(GroupDir() / "userlib.dat"), grp = Text(GroupDir() / "usergrp.dat");
  EXPECT_NE(lib.find("[demo]"), std::string::npos);
  EXPECT_EQ(lib.find("[taro]"), std::string::npos);
  EXPECT_EQ(Text(GroupDir() / "userlib.001").find("[suzuki]"), std::string::npos);
  EXPECT_EQ(grp.find("suzuki"), std::string::npos);
  EXPECT_NE(PublicLog().find("ユーザ taro の情報を削除しました。"), std::string::npos);
  // The class library's load sees only the administrator now.
  Ctx again;
  EXPECT_EQ(Korv_Exim_LoadUsersFromSystem(again), 0);
  EXPECT_EQ(again->users.size(), 1u);
}

TEST_F(OpsTest, DeletingUserGroups) {
  auto c = Load(false);
  int32_t changed = -1;
  EXPECT_EQ(Korv_Exim_DeleteUserGroupsFromSystem(*c, "標準のユーザグループ", &changed), 1017);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(Korv_Exim_DeleteUserGroupsFromSystem(*c, "営業", &changed), 0) << DebugLog();
  EXPECT_EQ(changed, 1);
  EXPECT_FALSE(fs::exists(GroupDir() / "userlib.001"));
  EXPECT_EQ(Text(GroupDir() / "usergrp.dat").find("営業"), std::string::npos);
  EXPECT_NE(PublicLog().find("ユーザグループ 営業 の情報を削除しました。"), std::string::npos);
}

TEST_F(OpsTest, SavedUserAndGroupFilesReadBack) {
  auto c = Load();
  UserInfo& taro = (*c)->users.at("taro");
  taro.szComment = "line\r\nPassword=1";
  EXPECT_EQ(Korv_Exim_SaveOneUserToSystem(*c, "taro"), 1017);
  EXPECT_STREQ(Korv_Exim_GetReasonPhrase(*c), "ユーザ taro の Comment に改行などの制御文字が含まれています。");
  // A user name that would lead out of the calendar folder is refused.
  UserInfo stray = taro;
  stray.szName = "../stray";
  (*c)->users["../stray"] = stray;
  (*c)->userCalendars["../stray"] = Calendar();
  EXPECT_EQ(Korv_Exim_SaveOneUserToSystem(*c, "../stray"), 1017);
  EXPECT_FALSE(fs::exists(Install() / "lib" / "stray.tca"));
  (*c)->users.erase("../stray");
  taro.szComment = "更新";
  taro.szPassword = "4321";
  EXPECT_EQ(Korv_Exim_SaveOneUserToSystem(*c, "taro"), 0);
  EXPECT_EQ(Korv_Exim_SaveOneUserToSystem(*c, "nobody"), 8997);
  const std::string lib = Text(GroupDir() / "userlib.dat");
  EXPECT_FALSE(korv::test::HoldsNumber(lib, "4321"));
  std::string enc;
  korv::strcipher::Encode("4321", enc);
  EXPECT_NE(lib.find("Password=" + enc), std::string::npos);
  EXPECT_NE(PublicLog().find("ユーザ taro の情報を更新しました。"), std::string::npos);

  // A group of seven lines as written, and a net with a four-digit reference.
  auto& g = *(*c)->networkGroups.at(1);
  g.comment = "Sales";
  g.calType = 0;
  g.schType = 2;
  g.schRefNGID = 3;
  EXPECT_EQ(Korv_Exim_SaveNetworkGroupToSystem(*c, 1), 0) << DebugLog();
  const std::string file = Text(GroupDir() / "group.001");
  EXPECT_EQ(file.rfind("[Settings]\r\nTitle=\"Sales\"\r\nCalenderType=0\r\nCalenderRef=\r\nScheduleType=2\r\nScheduleRef=003\r\n", 0),
            0u)
      << file;
  EXPECT_NE(file.find("CalenderRef=0001"), std::string::npos);
  EXPECT_NE(file.find("Entry3=,257,回転灯,2,\"2,5\",1,1,127.0.0.1,0,"), std::string::npos) << file;
  EXPECT_NE(file.find("EOD"), std::string::npos);
  EXPECT_FALSE(korv::test::HoldsNumber(file, "9999"));
  EXPECT_EQ(Korv_Exim_SaveNetworkGroupToSystem(*c, 999), 9002);
  EXPECT_EQ(Korv_Exim_SaveNetworkGroupToSystem(*c, 5), 1003);
  // Read back, the context is what was saved.
  Ctx again;
  EXPECT_EQ(Korv_Exim_LoadUsersFromSystem(again), 0);
  EXPECT_EQ(Korv_Exim_LoadNetFromSystem(again), 0);
  EXPECT_EQ(again->users.at("taro").szPassword, "4321");
  EXPECT_EQ(again->networkGroups.at(1)->comment, "Sales");
  const auto& n1 = *(*c)->networkGroups.at(1)->nets.at(2);
  const auto& n2 = *again->networkGroups.at(1)->nets.at(2);
  ASSERT_EQ(n1.notif.size(), n2.notif.size());
  for (size_t i = 0; i < n1.notif.size(); ++i) EXPECT_EQ(n1.notif[i]->describe(), n2.notif[i]->describe()) << i;
}

TEST_F(OpsTest, UnknownItemsAndForeignFileNamesAreSafe) {
  // An item kind the library does not edit is written back unchanged; a
  // calendar name that is no plain name of its pattern is never opened.
  const fs::path g = GroupDir() / "group.001";
  std::string text = Text(g);
  const std::string count = "Count=10";
  ASSERT_NE(text.find(count), std::string::npos);
  text.replace(text.find(count), count.size(),
               "Count=12\r\nEntry10=,263,IP班,x,y\r\nEntry11=,257,外,1,\"0\",0,0,,0,,1,../../../etc/passwd,0,,0,60,,0,0,0,0,"
               "20000,0,,0:1:0");
  ASSERT_TRUE(korv::test::OwnGroupFile(g, text));
  auto c = Load();
  const auto& n = *(*c)->networkGroups.at(1)->nets.at(2);
  ASSERT_EQ(n.notif.size(), 12u);
  EXPECT_EQ(n.notif[10]->getMediaId(), 263);
  const auto& lamp = static_cast<const PLampNotif&>(*n.notif[11]);
  EXPECT_TRUE(lamp.calFileName.empty());
  EXPECT_FALSE(lamp.calendar);
  EXPECT_EQ(Korv_Exim_SaveAllNetworkGroupToSystem(*c), 0);
  const std::string saved = Text(g);
  EXPECT_NE(saved.find("Entry10=,263,IP班,x,y\r\n"), std::string::npos);
  EXPECT_EQ(saved.find("passwd"), std::string::npos);
}

TEST(EximUnits, CalendarAndScheduleLayouts) {
  Calendar cal;
  cal.dayOfWeek = {1, 0, 0, 0, 0, 0, 1};
  cal.days[20240101] = 1;
  EXPECT_EQ(RenderCalendar(cal), "[WeekDay]\r\nWeekDay=1,0,0,0,0,0,1\r\n[Days]\r\n20240101=1\r\n");
  EXPECT_EQ(cal.describe(), "{oxxxxxo;20240101=1}");
  Schedule s;
  s.weekday[9][0] = 1;
  const std::string plain = RenderSchedule(s, false), sip = RenderSchedule(s, true);
  EXPECT_NE(plain.find("\r\n9=1,0,0,0,0,0,0,0,0,0,0,0,0\r\n"), std::string::npos);
  EXPECT_NE(sip.find("\r\n9=1,0,0,0,0,0,0,0,0,0,0,0,0,1\r\n"), std::string::npos);
  EXPECT_EQ(std::count(plain.begin(), plain.end(), '\n'), 50);
}

TEST(EximUnits, NamesAndFields) {
  EXPECT_TRUE(IsValidUserName("taro"));
  for (const char* bad : {"ta ro", "a;b", "a?b", "\t", ""}) EXPECT_FALSE(IsValidUserName(bad)) << bad;
  EXPECT_TRUE(IsValidUserGroupName("a;b"));
  int32_t g = 0, n = 0;
  EXPECT_TRUE(ParseNgid("998", &g));
  EXPECT_FALSE(ParseNgid("999", &g));
  EXPECT_TRUE(ParseNgidNid("001/9998", &g, &n));
  EXPECT_FALSE(ParseNgidNid("001/9999", &g, &n));
  std::string out;
  EXPECT_EQ(FormatCsvField("a\"b", out), 0);
  EXPECT_EQ(out, "\"a\"\"b\"");
  out = "Night job";
  QuoteIfSpaced(out);
  EXPECT_EQ(out, "\"Night job\"");
  std::vector<std::string> names;
  EXPECT_EQ(SplitNameList(",", ";,", 20, names), 0);
  EXPECT_TRUE(names.empty());
  Network net;
  net.ngid = 5;
  net.nid = 12;
  EXPECT_TRUE(PlainItemFileName("0012_b000000007.005", net, kMediaBoard, false));
  EXPECT_TRUE(PlainItemFileName("CMD_0012_000000007.005", net, kMediaCommand, true));
  for (const char* bad : {"../0012_b000000007.005", "0012_b00000007.005", "0012_P000000007.005", "0013_b000000007.005"})
    EXPECT_FALSE(PlainItemFileName(bad, net, kMediaBoard, false)) << bad;
}

TEST_F(OpsTest, AuthenticationCodeOfTheAdministrator) {
  for (auto [code, result] : {std::pair{"0000", 0}, std::pair{"1111", 8987}}) {
    Ctx c;
    EXPECT_EQ(Korv_Exim_SetAuthInfo(c, code), 0);
    EXPECT_EQ(Korv_Exim_LoadUsersFromSystem(c), result) << code;
  }
  EXPECT_FALSE(korv::test::HoldsNumber(DebugLog(), "1111"));
  EXPECT_FALSE(korv::test::HoldsNumber(DebugLog(), "0000"));
}

TEST_F(OpsTest, ItemDetailFilesAndNames) {
  // A command item keeps a free sequence number; a taken one is replaced.
  Network net;
  net.ngid = 12;
  net.nid = 5;
  CommandNotif cmd;
  cmd.fileSeq = 7;
  cmd.comment = "Night job";
  cmd.commandLine = "backup";
  cmd.lineFlag = 1;
  {
    Batch b;
    ASSERT_EQ(WriteCommandDefFile(net, cmd), 0);
    ASSERT_EQ(b.Commit(), 0);
  }
  EXPECT_EQ(cmd.fileSeq, 7);
  const std::string cmdFile = Text(GroupDir() / "CMD_0005_000000007.012");
  EXPECT_NE(cmdFile.find("ActionCnt=2"), std::string::npos);
  std::string line;
  ASSERT_EQ(FormatNotifLine(net, cmd, "", line), 0);
  EXPECT_EQ(line, ",256,\"Night job\",backup,0,1,CMD_0005_000000007.012");
  {
    Batch b;
    ASSERT_EQ(WriteCommandDefFile(net, cmd), 0);
    ASSERT_EQ(b.Commit(), 0);
  }
  EXPECT_NE(cmd.fileSeq, 7);
  EXPECT_TRUE(fs::exists(GroupDir() / "CMD_0005_000000007.012"));

  // A SIP-IM destination line and the mail group's empty sections.
  SipImNotif sip;
  sip.imAddrs.push_back({"taro", {1, 0, 1, 0}, 0});
  MailGroupNotif mail;
  {
    Batch b;
    ASSERT_EQ(WriteSipImDefFile(net, sip), 0);
    ASSERT_EQ(WriteMailGroupDefFile(net, mail), 0);
    ASSERT_EQ(b.Commit(), 0);
  }
  char name[64];
  std::snprintf(name, sizeof name, "SIPIMGRP_0005_%09d.012", sip.fileSeq);
  EXPECT_NE(Text(GroupDir() / name).find("Entry0=taro,1,0,1,0,0,1,1,1,1"), std::string::npos);
  std::snprintf(name, sizeof name, "MAILGRP_0005_%09d.012", mail.fileSeq);
  const std::string m = Text(GroupDir() / name);
  for (const char* sec : {"[To]", "[Cc]", "[Bcc]", "[ReplyTo]"}) EXPECT_NE(m.find(sec), std::string::npos) << sec;

  // Entry lines of the other kinds.
  PLampNotif lamp;
  lamp.switchAll = 0;
  lamp.switches[1] = lamp.switches[4] = 1;
  lamp.soundAction = 1, lamp.soundNo = 3, lamp.soundRepeat = 10;
  ASSERT_EQ(FormatNotifLine(net, lamp, "", line), 0);
  EXPECT_EQ(line.rfind(",257,,1,\"2,5\",0,0,,0,,0,,0,,0,60,,0,0,0,0,20000,0,,1:3:10", 0), 0u) << line;
  WebNotif web;
  ASSERT_EQ(FormatNotifLine(net, web, "", line), 0);
  EXPECT_EQ(line.substr(line.size() - 4), ",EOD");
  DispBoardNotif board;
  board.options[0].msg = "a\"b";
  ASSERT_EQ(FormatNotifLine(net, board, "", line), 0);
  EXPECT_NE(line.find("\"1,0,\"\"a\"\"\"\"b\"\",1,10,0,0,1,0,0,0\""), std::string::npos) << line;
  MailConfirmNotif conf;
  conf.othersNetIDs = {"0001", "0002", "0003", "0004", "0005", "0006"};
  ASSERT_EQ(FormatNotifLine(net, conf, "MCONF_012_0005_07", line), 0);
  EXPECT_NE(line.find(",MCONF_012_0005_07,"), std::string::npos);
  EXPECT_NE(line.find("\"0001,0002,0003,0004,0005\""), std::string::npos);
  UserMediaNotif user(0);
  user.UserName = "ta,ro";
  ASSERT_EQ(FormatNotifLine(net, user, "", line), 0);
  EXPECT_EQ(line, "\"ta,ro\",0");
}

TEST_F(OpsTest, PurgeRemovesWhatTheImportDidNotBring) {
  // A second group only in the system, and net 0001 of group 001 not imported.
  Put(GroupDir() / "group.005", "[Settings]\r\nTitle=\"old\"\r\n[0001]\r\nCount=0\r\n");
  Put(CalDir() / "0001.005", "[WeekDay]\r\nWeekDay=1,0,0,0,0,0,0\r\n");
  auto c = Load();
  ASSERT_EQ((*c)->networkGroups.size(), 2u);
  auto& g1 = *(*c)->networkGroups.at(1);
  g1.isLoaded = 1;
  g1.nets.at(2)->isLoaded = 1;
  Korv_Exim_SetPurgeRemains(*c, 1);
  EXPECT_EQ(Korv_Exim_SaveAllNetworkGroupToSystem(*c), 0) << DebugLog();
  EXPECT_FALSE(fs::exists(GroupDir() / "group.005"));
  EXPECT_FALSE(fs::exists(CalDir() / "0001.005"));
  const std::string file = Text(GroupDir() / "group.001");
  EXPECT_EQ(file.find("[0001]"), std::string::npos);
  EXPECT_NE(file.find("[0002]"), std::string::npos);
  const std::string pub = PublicLog();
  EXPECT_NE(pub.find("連絡網グループ 005 の情報を削除しました。"), std::string::npos);
  EXPECT_NE(pub.find("連絡網 001/0001 の情報を削除しました。"), std::string::npos);
  EXPECT_NE(pub.find("連絡網 001/0002 の情報を更新しました。"), std::string::npos);
  EXPECT_NE(pub.find("連絡網グループ 001 の情報を更新しました。"), std::string::npos);
}

TEST_F(OpsTest, RegroupedUsersMoveBetweenUserFiles) {
  // suzuki moves from 営業 (userlib.001) to the standard group.
  auto c = Load(false);
  UserInfo& suzuki = (*c)->users.at("suzuki");
  for (size_t i = 0; i < (*c)->userGroupNames.size(); ++i)
    if ((*c)->userGroupNames[i] == "標準のユーザグループ") suzuki.iGroupIndex = static_cast<int32_t>(i);
  suzuki.isLoaded = 1;
  (*c)->regroupedUserNames = {"suzuki"};
  EXPECT_EQ(Korv_Exim_SaveAllUsersToSystem(*c), 0) << DebugLog();
  EXPECT_TRUE((*c)->regroupedUserNames.empty());
  EXPECT_NE(DebugLog().find("removed user [suzuki]"), std::string::npos);
  EXPECT_EQ(Text(GroupDir() / "userlib.001").find("[suzuki]"), std::string::npos);
  EXPECT_NE(Text(GroupDir() / "userlib.dat").find("[suzuki]"), std::string::npos);
  EXPECT_EQ(Text(GroupDir() / "usergrp.dat").find("suzuki="), std::string::npos);
  Ctx again;
  ASSERT_EQ(Korv_Exim_LoadUsersFromSystem(again), 0);
  EXPECT_EQ(again->userGroupNames.at(static_cast<size_t>(again->users.at("suzuki").iGroupIndex)), "標準のユーザグループ");
}

TEST_F(OpsTest, ReferenceWarningsDoNotRefuse) {
  ASSERT_TRUE(korv::test::EntryLimit("$UserGroupMax", 2));
  Korv_Exim_Term();
  ASSERT_EQ(Korv_Exim_Init(0), 0);
  auto c = Load(false);
  (*c)->users.at("hanako").szCalRef = "ghost";
  (*c)->users.at("hanako").schType = 2;
  (*c)->users.at("hanako").szSchRef = "suzuki";
  EXPECT_EQ(Korv_Exim_ValidateUsers(*c, nullptr, ';'), 0);
  const std::string pub = PublicLog();
  EXPECT_NE(pub.find("-W ["), std::string::npos);
  EXPECT_NE(pub.find("ユーザ hanako のカレンダー参照先として存在しないユーザ ghost が指定されています。"), std::string::npos);
  EXPECT_NE(pub.find("ユーザ hanako のスケジュール参照先としてスケジュール定義の無いユーザ suzuki が指定されています。"),
            std::string::npos);
}

TEST_F(OpsTest, MailConfirmationSectionsRunOutAtAHundred) {
  auto c = Load();
  auto& net = *(*c)->networkGroups.at(1)->nets.at(1);
  for (int i = 0; i < 100; ++i) net.notif.push_back(std::make_unique<MailConfirmNotif>());
  EXPECT_EQ(Korv_Exim_SaveNetworkGroupToSystem(*c, 1), 0) << DebugLog();
  const std::string file = Text(GroupDir() / "group.001");
  for (int i = 0; i < 100; ++i) {
    char sec[32];
    std::snprintf(sec, sizeof sec, "[MCONF_001_0001_%02d]", i);
    EXPECT_NE(file.find(sec), std::string::npos) << sec;
  }
  net.notif.push_back(std::make_unique<MailConfirmNotif>());
  const auto before = Text(GroupDir() / "group.001");
  EXPECT_EQ(Korv_Exim_SaveNetworkGroupToSystem(*c, 1), 1000);
  EXPECT_EQ(Text(GroupDir() / "group.001"), before);
}
