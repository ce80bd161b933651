// User and user group CSV files: refusals with line and column, the export
// read by Python's csv module, and users moved into another installation.
#include <algorithm>
#include <cstdio>

#include "exim_test_support.h"
#include "internal.h"
#include "korv/profile.h"
#include "korv/test/nondefault.h"
#include "korvdat.h"
#include "korvuser.h"
#include "site_builder.h"
#include "strcipher.h"

using namespace exim_test;
using namespace korv::exim;

namespace {

class CsvTest : public EximTest {
 protected:
  void SetUp() override {
    EximTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    BuildSite(Install());
    ASSERT_EQ(Korv_Exim_Init(0), 0);
  }
  fs::path File(const char* name) const { return Install().parent_path() / name; }
  // UTF-8 lines joined by CR LF, stored as CP932.
  fs::path Write(const char* name, const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    Put(File(name), out);
    return File(name);
  }
  std::unique_ptr<Ctx> Loaded() {
    auto c = std::make_unique<Ctx>();
    EXPECT_EQ(Korv_Exim_LoadUsersFromSystem(*c), 0);
    return c;
  }
  static std::string Reason(EximContext* c) { return Korv_Exim_GetReasonPhrase(c); }
};

}  // namespace

TEST_F(CsvTest, UserImportRefusalsNameLineAndColumn) {
  const std::string head = "users,QX01-00\n! comment\n";
  struct Case {
    const char* what;
    std::string text;
    int32_t code;
    std::string reason;
    int overwrite = 0;
  };
  const std::string marked = [] {
    std::string s;
    EncodeTransferPassword("2468", s);
    return s;
  }();
  const Case cases[] = {
      {"first line with the type token only", "users\nnew1,営業\n", 1004, "の書式が不正です"},
      {"type token in capitals", "Users,QX01-00\n", 1004, "の書式が不正です"},
      {"version 07-256", "users,QX07-256\n", 1004, "の書式が不正です"},
      {"version 07 alone", "users,QX07\n", 1004, "の書式が不正です"},
      {"version 7-2, no third field", "users,QX7-2\nnew1,営業", 0, ""},
      {"empty file", "", 1004, "の書式が不正です"},
      {"comments and empty lines only", head + "\n!x,y\n,z\n", 0, ""},
      {"name of 21 bytes", head + std::string(21, 'n') + ",営業\n", 1002, "は長すぎます（"},
      {"name with a semicolon", head + "a;b,営業\n", 1017, "ユーザ名 a;b は不正です"},
      {"missing group column", head + "new1\n", 1003, "3 行 2 列目の値が定義されていません"},
      {"unknown group", head + "new1,総務\n", 8996, "指定されたユーザグループ 総務 は存在しません"},
      {"unclosed quote", head + "new1,\"営業\n", 1004, "3 行 2 列目の値を解釈できません"},
      {"text after a closing quote", head + "new1,\"営業\"x,c\n", 1004, "3 行 2 列目の値を解釈できません"},
      {"comment of 101 bytes", head + "new1,営業," + std::string(101, 'c') + "\n", 1017,
       "ユーザ new1 の 説明 列の値が長すぎます（" },
      {"bad mark", head + "new1,営業,,△\n", 1017, "管理者 列の値を解釈できません"},
      {"telephone repeat 31", head + "new1,営業,,,,,,,,,,,,,,,,,,,,,,,31\n", 1015, "電話繰返 列の値が 1 以上 30 以下ではありません"},
      {"password with a letter", head + "new1,営業,,,12a4\n", 1017, "パスワードが四桁の数字ではありません"},
      {"password of five digits", head + "new1,営業,,,12345\n", 1017, "パスワード 列の値が長すぎます"},
      {"marked password of another key", head + "new1,営業,,,~$~%~@~&AAAAAAAA\n", 1017, "パスワード 列の値を解釈できません"},
      {"language JA", head + "new1,営業" + std::string(34, ',') + "JA\n", 1017, "言語種別"},
      {"existing user without overwrite", head + "taro,営業\n", 8998, "ユーザ taro はすでに存在します"},
      {"a quoted line break counts one record", head + "new1,営業,\"c\nd\"\nbad;name,営業\n", 1017, "の4行1列目"},
      {"the administrator without the code", head + "demo,標準のユーザグループ\n", 8987, "", 1},
  };
  for (const Case& k : cases) {
    auto c = Loaded();
    Korv_Exim_SetOverwriteMode(*c, k.overwrite);
    if (std::string(k.what) == "the administrator without the code") (*c)->authCode = "9";
    const fs::path f = Write("in.csv", k.text);
    EXPECT_EQ(Korv_Exim_LoadFromUserCsv(*c, f.c_str(), nullptr), k.code) << k.what << "\n" << DebugLog();
    if (!k.reason.empty()) {
      EXPECT_NE(Reason(*c).find(k.reason), std::string::npos) << k.what << ": " << Reason(*c);
    }
  }
  // A record holding a name and a group only takes the defaults, and so do
  // the columns a record does not reach (the SMS carrier of one that ends
  // after column 28); the apostrophe keeps only zeros.
  auto c = Loaded();
  const fs::path f = Write("in.csv", head + "new1,営業\nnew2,営業,,,０１２３,,,'0123,'123,,,,,,,,,,,,,,,,,,,2\nnew3,営業,,,\"" +
                                         marked + "\"");
  ASSERT_EQ(Korv_Exim_LoadFromUserCsv(*c, f.c_str(), nullptr), 0) << DebugLog();
  const UserInfo& n1 = (*c)->users.at("new1");
  EXPECT_EQ(n1.iTelRepeatCount, 1);
  EXPECT_EQ(n1.szSmsCorp, "Docomo5");
  EXPECT_EQ(n1.iRusudenWaitSec, 10);
  EXPECT_EQ(n1.telInfo[3].bIsAuth, 1);
  EXPECT_EQ(n1.isNew, 1);
  EXPECT_EQ(n1.isLoaded, 1);
  const UserInfo& n2 = (*c)->users.at("new2");
  EXPECT_EQ(n2.szPassword, "0123");
  EXPECT_EQ(n2.szFaxNumber, "0123");
  EXPECT_EQ(n2.telInfo[0].szNumber, "'123");
  EXPECT_EQ(n2.iSmsRepeatCount, 2);
  EXPECT_EQ(n2.szSmsCorp, "Docomo5");
  EXPECT_EQ((*c)->passwordUseCounts[123], 1);
  EXPECT_EQ((*c)->users.at("new3").szPassword, "2468");
  // userList names users whole: "xnew2y" names nobody, "new22;new1" not new2;
  // a list that takes nobody (names joined by commas too) is told in the
  // public log and the reason text, naming the list.
  for (const auto& [list, taken] : std::vector<std::pair<const char*, std::vector<std::string>>>{
           {"xnew2y", {}}, {"new22;new1", {"new1"}}, {"new2;new3", {"new2", "new3"}}, {"new1,new2", {}}, {"", {}}}) {
    SCOPED_TRACE(list);
    auto d = Loaded();
    const size_t logged = PublicLog().size();
    ASSERT_EQ(Korv_Exim_LoadFromUserCsv(*d, f.c_str(), list), 0);
    for (const char* n : {"new1", "new2", "new3"})
      EXPECT_EQ((*d)->users.count(n), std::count(taken.begin(), taken.end(), n)) << n;
    const std::string warning = std::string("ユーザ名の一覧 [") + list + "] に一致するユーザが " + f.string() + " にない";
    const bool told = taken.empty() && *list != '\0';  // an empty list asks for nobody
    EXPECT_EQ(Reason(*d).find(warning) != std::string::npos, told) << Reason(*d);
    EXPECT_EQ(PublicLog().substr(logged).find(warning) != std::string::npos, told) << PublicLog();
  }
}

TEST_F(CsvTest, UserGroupFileAndNameLists) {
  auto c = Loaded();
  const fs::path f = Write("g.csv", "usergroups,QX01-00\n! 1.グループ名\n\"総,務\"\n営業\n\n");
  ASSERT_EQ(Korv_Exim_LoadFromUserGroupCsv(*c, f.c_str()), 0) << DebugLog();
  EXPECT_EQ((*c)->userGroupNames.back(), "総,務");
  EXPECT_EQ((*c)->createdGroupIndexes.size(), 1u);
  EXPECT_EQ(Korv_Exim_LoadFromUserGroupCsv(*c, Write("g.csv", "usergroups,QX01-00\n\"a/b\"\n").c_str()), 1017);
  EXPECT_NE(Reason(*c).find("ユーザグループ名 a/b は不正です（"), std::string::npos);
  Ctx fresh;
  EXPECT_EQ(Korv_Exim_LoadFromUserGroupCsv(fresh, f.c_str()), 9000);

  // Exports: the name lists, an existing file, a group written once.
  const fs::path out = File("out.csv");
  EXPECT_EQ(Korv_Exim_SaveUsersToCsv(*c, out.c_str(), ("taro;" + std::string(257, 'x')).c_str()), 1002);
  EXPECT_EQ(Reason(*c), "ユーザ名が長すぎます。");
  EXPECT_EQ(Korv_Exim_SaveUsersToCsv(*c, out.c_str(), "taro;nobody"), 1003);
  EXPECT_EQ(Reason(*c), "指定されたユーザ nobody は存在しません。");
  ASSERT_EQ(Korv_Exim_SaveUserGroupsToCsv(*c, out.c_str(), ";;"), 0);
  EXPECT_EQ(Text(out), "usergroups,QX" + std::string("0") + std::to_string(Korv_Exim_GetProductInfo()->major) + "-" +
                           (Korv_Exim_GetProductInfo()->minor < 10 ? "0" : "") +
                           std::to_string(Korv_Exim_GetProductInfo()->minor) +
                           ",Windows\r\n! 1.グループ名\r\n標準のユーザグループ\r\n営業\r\n");
  EXPECT_EQ(Korv_Exim_SaveUserGroupsToCsv(*c, out.c_str(), "taro"), 8979);
  Korv_Exim_SetOverwriteMode(*c, 1);
  ASSERT_EQ(Korv_Exim_SaveUserGroupsToCsv(*c, out.c_str(), "taro;hanako"), 0);
  EXPECT_NE(Text(out).find("! 1.グループ名\r\n標準のユーザグループ\r\n"), std::string::npos);
  EXPECT_EQ(Text(out).find("営業"), std::string::npos);
}

TEST_F(CsvTest, ExportReadByPythonAndAQuotedLineBreakIsRefusedAtTheSave) {
  auto c = Loaded();
  UserInfo& t = (*c)->users.at("taro");
  t.szComment = "a,b \"q\"";
  t.szSmsNum = "0901";
  t.szMail2 = "x\ny";
  t.calType = 2;
  t.szCalRef = "hanako";
  t.szAgentPassword = "agent pw";
  const fs::path out = File("users.csv");
  ASSERT_EQ(Korv_Exim_SaveUsersToCsv(*c, out.c_str(), nullptr), 0) << DebugLog();
  const std::string py =
      "import csv,sys\n"
      "rows=list(csv.reader(open(sys.argv[1],encoding='cp932',newline='')))\n"
      "t=[r for r in rows if r and r[0]=='taro'][0]\n"
      "print(len(rows), len(t), t[2], t[26], repr(t[30]), t[5], t[4][:8], t[34][:8], t[35], rows[1][0][:7])\n";
  Put(File("check.py"), py);
  int st = 0;
  const std::string got = Shell("python3 '" + File("check.py").string() + "' '" + out.string() + "'", &st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(korv::codec::TextFrom(got, korv::codec::Codepage::Utf8),
            "6 36 a,b \"q\" '0901 'x\\ny' >hanako ~$~%~@~& ~$~%~@~& ja ! 1.ユーザ\n");
  // Read back, the line break reaches the model and the save refuses it
  // before anything is written.
  auto d = Loaded();
  Korv_Exim_SetOverwriteMode(*d, 1);
  ASSERT_EQ(Korv_Exim_LoadFromUserCsv(*d, out.c_str(), "taro"), 0) << DebugLog();
  EXPECT_EQ((*d)->users.at("taro").szMail2, "x\ny");
  EXPECT_EQ((*d)->users.at("taro").szAgentPassword, "agent pw");
  const auto before = Tree(Install() / "lib");
  EXPECT_EQ(Korv_Exim_SaveAllUsersToSystem(*d), 1017);
  EXPECT_EQ(Tree(Install() / "lib"), before);
}

// An export is written whole or not at all: a value that cannot go out
// (a field past the CSV's 2047 bytes) ends it with the line, column and
// record named, and the file there before stays byte for byte; the next
// good export replaces it, in UTF-8 after a mark once a text needs it.
TEST_F(CsvTest, AnExportThatCannotBeWrittenKeepsThePreviousFile) {
  auto c = Loaded();
  const fs::path out = File("keep.csv");
  ASSERT_EQ(Korv_Exim_SaveUsersToCsv(*c, out.c_str(), "taro"), 0) << DebugLog();
  const std::string before = korv::test::ReadFileBytes(out);
  ASSERT_EQ(before.rfind("users,", 0), 0u) << "CP932 holds every text: no mark";
  Korv_Exim_SetOverwriteMode(*c, 1);
  (*c)->users.at("taro").szComment = std::string(2100, 'c');
  EXPECT_EQ(Korv_Exim_SaveUsersToCsv(*c, out.c_str(), "taro"), 1002);
  EXPECT_NE(Reason(*c).find("3 行 3 列目の値（ユーザ taro）は2047バイトを超えるため出力できません"), std::string::npos)
      << Reason(*c);
  EXPECT_EQ(korv::test::ReadFileBytes(out), before);
  (*c)->users.at("taro").szComment = "café 😀";
  ASSERT_EQ(Korv_Exim_SaveUsersToCsv(*c, out.c_str(), "taro"), 0) << Reason(*c);
  const std::string after = korv::test::ReadFileBytes(out);
  EXPECT_EQ(after.rfind("\xEF\xBB\xBFusers,", 0), 0u) << after.substr(0, 16);
  EXPECT_NE(after.find(",café 😀,"), std::string::npos);
}

// The site's users exported from A and imported into B: the class library
// reads B's users as A's, passwords deciphering to the same PINs, and B
// exports the same files.
TEST_F(CsvTest, UsersMoveIntoAnotherInstallation) {
  const fs::path users = File("users.csv"), groups = File("groups.csv");
  {
    auto c = Loaded();
    ASSERT_EQ(Korv_Exim_SaveUserGroupsToCsv(*c, groups.c_str(), nullptr), 0);
    ASSERT_EQ(Korv_Exim_SaveUsersToCsv(*c, users.c_str(), nullptr), 0);
  }
  auto read = []() {
    TKorvRegDat::Reset();
    TKorvUserGroupList list;
    list.Load(0);
    std::map<std::string, std::string> out;
    for (int i = 0; i < list.Count(); ++i)
      for (int j = 0; j < list.GetItem(i)->Count(); ++j) {
        TKorvNetUser* u = list.GetItem(i)->GetUser(j);
        std::string pin;
        korv::strcipher::Decode(u->Password, pin);
        out[u->Name] = list.GetItem(i)->GroupName + "|" + u->Comment + "|" + pin + "|" + u->Telephone[0] + "|" +
                       u->MailAddress[0] + "|" + std::to_string(u->CalenderType) + u->CalenderRef + "|" +
                       u->MsgHarborPass + "|" + std::to_string(u->IsIPphone[1]) + std::to_string(u->TelAnswer[0]);
      }
    return out;
  };
  const auto usersA = read();
  const fs::path b = Install().parent_path() / "KorvaneB";
  ASSERT_TRUE(korv::test::KorvinitCreate(b));
  EXPECT_TRUE(korv::test::InstallationFolderAt(b));
  Korv_Exim_Term();
  ASSERT_EQ(Korv_Exim_Init(0), 0);
  // Without the shared transfer key: refused, nothing saved.
  const fs::path key = korv::strcipher::TransferKeyFile(), keep = Install().parent_path() / "transfer.keep";
  fs::rename(key, keep);
  ASSERT_EQ(KorvStrCipherEnsureTransferKey(), 0);
  const auto treeBefore = Tree(b / "lib");
  {
    auto c = Loaded();
    Korv_Exim_SetOverwriteMode(*c, 1);
    ASSERT_EQ(Korv_Exim_LoadFromUserGroupCsv(*c, groups.c_str()), 0);
    EXPECT_EQ(Korv_Exim_LoadFromUserCsv(*c, users.c_str(), nullptr), 1017);
    EXPECT_NE(Reason(*c).find("パスワード 列の値を解釈できません"), std::string::npos) << Reason(*c);
  }
  EXPECT_EQ(Tree(b / "lib"), treeBefore);
  fs::remove(key);
  fs::rename(keep, key);
  {
    auto c = Loaded();
    Korv_Exim_SetOverwriteMode(*c, 1);
    ASSERT_EQ(Korv_Exim_LoadFromUserGroupCsv(*c, groups.c_str()), 0);
    ASSERT_EQ(Korv_Exim_LoadFromUserCsv(*c, users.c_str(), nullptr), 0) << DebugLog();
    ASSERT_EQ(Korv_Exim_SaveAllUsersToSystem(*c), 0) << DebugLog();
  }
  EXPECT_EQ(read(), usersA);
  const fs::path users2 = File("users2.csv"), groups2 = File("groups2.csv");
  {
    auto c = Loaded();
    ASSERT_EQ(Korv_Exim_SaveUserGroupsToCsv(*c, groups2.c_str(), nullptr), 0);
    ASSERT_EQ(Korv_Exim_SaveUsersToCsv(*c, users2.c_str(), nullptr), 0);
  }
  EXPECT_EQ(korv::test::ReadFileBytes(users2), korv::test::ReadFileBytes(users));
  EXPECT_EQ(korv::test::ReadFileBytes(groups2), korv::test::ReadFileBytes(groups));
  EXPECT_TRUE(korv::test::InstallationFolderAt(Install()));
  TKorvRegDat::Reset();
}

TEST_F(CsvTest, CalendarAndScheduleRecords) {
  const std::string cal = "calendar,QX01-00\n! c\n";
  const std::string sch = "schedule,QX01-00\n! c\n";
  struct Case {
    const char* what;
    bool schedule;
    std::string text;
    int kinds;
    int32_t code;
    std::string reason;
  };
  const Case cases[] = {
      {"30 February", false, cal + "system,,2024/2/30,休日\n", 15, 1017, "3 行 3 列目の値を解釈できません"},
      {"month 13", false, cal + "system,,2024/13/1,休日\n", 15, 1017, "3 行 3 列目"},
      {"year 1899", false, cal + "system,,1899/1/1,休日\n", 15, 1017, "3 行 3 列目"},
      {"empty date", false, cal + "system,,,休日\n", 15, 1003, "3 行 3 列目の値が定義されていません"},
      {"kind neither", false, cal + "system,,月,祝日\n", 15, 1017, "3 行 4 列目"},
      {"target group is unknown", false, cal + "group,1,月,休日\n", 2, 1017, "3 行 1 列目"},
      {"bad user name", false, cal + "user,a;b,月,休日\n", 15, 1017, "ユーザ名 a;b は不正です"},
      {"bad network", false, cal + "net,1,月,休日\n", 15, 1017, "1 は連絡網の番号として不正です"},
      {"hour 24", true, sch + "system,,平日,24\n", 15, 1017, "3 行 4 列目"},
      {"media 1", true, sch + "system,,平日,9,1\n", 15, 1017, "3 行 5 列目"},
      {"triangle in column 9", true, sch + "system,,平日,9,○,○,○,○,△\n", 15, 1017, "3 行 9 列目"},
      {"table neither", true, sch + "system,,祝日,9\n", 15, 1017, "3 行 3 列目"},
  };
  for (const Case& k : cases) {
    auto c = Loaded();
    const fs::path f = Write("c.csv", k.text);
    const int32_t rc = k.schedule ? Korv_Exim_LoadFromScheduleCsv(*c, f.c_str(), k.kinds, nullptr)
                                  : Korv_Exim_LoadFromCalendarCsv(*c, f.c_str(), k.kinds, nullptr);
    EXPECT_EQ(rc, k.code) << k.what << "\n" << DebugLog();
    EXPECT_NE(Reason(*c).find(k.reason), std::string::npos) << k.what << ": " << Reason(*c);
  }
  auto c = Loaded();
  ASSERT_EQ(Korv_Exim_LoadNetFromSystem(*c), 0);
  // A user starts from the system's calendar; dates build on each other.
  const fs::path f = Write("c.csv", cal + "ユーザ,taro,土,休日\nsystem,,2024/1/1,休日\nシステム,,2024-01-02,休日\nSYSTEM,,２０２４年１月１日,平日\n"
                                          "連絡網,1/2,月曜日,休日\n");
  ASSERT_EQ(Korv_Exim_LoadFromCalendarCsv(*c, f.c_str(), 15, nullptr), 0) << DebugLog();
  const Calendar& taro = (*c)->userCalendars.at("taro");
  EXPECT_EQ(taro.isImported, 1);
  EXPECT_EQ(taro.dayOfWeek[6], 1);
  EXPECT_EQ(taro.dayOfWeek[0], (*c)->systemCalendar.dayOfWeek[0]);
  EXPECT_EQ((*c)->systemCalendar.days, (std::map<int32_t, int32_t>{{20240101, 0}, {20240102, 1}}));
  EXPECT_EQ((*c)->netCalendars.at("001/0002").dayOfWeek[1], 1);
  // Records of other kinds are passed over.
  auto d = Loaded();
  ASSERT_EQ(Korv_Exim_LoadFromCalendarCsv(*d, f.c_str(), 2, nullptr), 0);
  EXPECT_EQ((*d)->systemCalendar.isImported, 0);
  EXPECT_EQ((*d)->netCalendars.count("001/0002"), 0u);
  // A schedule record clears its hour and sets the marks given.
  const fs::path s = Write("s.csv", sch + "user,taro,平日,９時,×\n");
  ASSERT_EQ(Korv_Exim_LoadFromScheduleCsv(*c, s.c_str(), 2, nullptr), 0) << DebugLog();
  const Schedule& ts = (*c)->userSchedules.at("taro");
  EXPECT_EQ(ts.weekday[9][0], 1);
  for (int m = 1; m < kScheduleColumns; ++m) EXPECT_EQ(ts.weekday[9][m], 0);
  // A null selection exports the system's records only.
  const fs::path out = File("g.csv");
  ASSERT_EQ(Korv_Exim_SaveNetworkGroupsCalendarToCsv(*c, out.c_str(), nullptr), 0);
  const std::string text = Text(out);
  EXPECT_EQ(text.find("netgrp"), std::string::npos);
  EXPECT_NE(text.find("\r\nsystem,,日,"), std::string::npos);
  EXPECT_NE(text.find("\r\nsystem,,2024/1/1,平日\r\n"), std::string::npos);
}

// Calendars and schedules of users, the system, groups and networks move
// from A to B through the CSV files: B's files are A's, byte for byte.
TEST_F(CsvTest, CalendarsAndSchedulesMoveIntoAnotherInstallation) {
  const fs::path uc = File("uc.csv"), us = File("us.csv"), gc = File("gc.csv"), gs = File("gs.csv"),
                 users = File("users.csv"), groups = File("groups.csv");
  {
    auto c = Loaded();
    ASSERT_EQ(Korv_Exim_LoadNetFromSystem(*c), 0);
    ASSERT_EQ(Korv_Exim_SaveUserGroupsToCsv(*c, groups.c_str(), nullptr), 0);
    ASSERT_EQ(Korv_Exim_SaveUsersToCsv(*c, users.c_str(), nullptr), 0);
    ASSERT_EQ(Korv_Exim_SaveUserCalendarToCsv(*c, uc.c_str(), nullptr), 0);
    ASSERT_EQ(Korv_Exim_SaveUserScheduleToCsv(*c, us.c_str(), nullptr), 0);
    ASSERT_EQ(Korv_Exim_SaveNetworkGroupsCalendarToCsv(*c, gc.c_str(), "*"), 0);
    ASSERT_EQ(Korv_Exim_SaveNetworkGroupsScheduleToCsv(*c, gs.c_str(), "*"), 0);
  }
  EXPECT_NE(Text(uc).find("user,taro,土,休日"), std::string::npos);
  EXPECT_NE(Text(gc).find("netgrp,001,日,休日"), std::string::npos);
  int st = 0;
  Put(File("rows.py"), "import csv,sys\nfor p in sys.argv[1:]:\n  print(len(list(csv.reader(open(p,encoding='cp932',newline='')))))\n");
  EXPECT_EQ(Shell("python3 '" + File("rows.py").string() + "' '" + us.string() + "' '" + gs.string() + "'", &st),
            "50\n50\n");  // two lines, then 48 hours of the one user and of the system
  const fs::path a = Install(), b = Install().parent_path() / "KorvaneB";
  ASSERT_TRUE(korv::test::KorvinitCreate(b));
  EXPECT_TRUE(korv::test::InstallationFolderAt(b));
  Korv_Exim_Term();
  ASSERT_EQ(Korv_Exim_Init(0), 0);
  {
    auto c = Loaded();
    ASSERT_EQ(Korv_Exim_LoadNetFromSystem(*c), 0);
    Korv_Exim_SetOverwriteMode(*c, 1);
    ASSERT_EQ(Korv_Exim_LoadFromUserGroupCsv(*c, groups.c_str()), 0);
    ASSERT_EQ(Korv_Exim_LoadFromUserCsv(*c, users.c_str(), nullptr), 0) << DebugLog();
    ASSERT_EQ(Korv_Exim_LoadFromCalendarCsv(*c, uc.c_str(), 15, nullptr), 0) << DebugLog();
    ASSERT_EQ(Korv_Exim_LoadFromScheduleCsv(*c, us.c_str(), 15, nullptr), 0) << DebugLog();
    ASSERT_EQ(Korv_Exim_LoadFromCalendarCsv(*c, gc.c_str(), 15, "*"), 0) << DebugLog();
    ASSERT_EQ(Korv_Exim_LoadFromScheduleCsv(*c, gs.c_str(), 15, "*"), 0) << DebugLog();
    (*c)->networkGroups.at(1)->calType = 1;  // as A's group (the JSON file carries the type)
    (*c)->networkGroups.at(1)->isLoaded = 1;
    ASSERT_EQ(Korv_Exim_SaveAllUsersToSystem(*c), 0) << DebugLog();
    ASSERT_EQ(Korv_Exim_SaveAllNetworkGroupToSystem(*c), 0) << DebugLog();
    ASSERT_EQ(Korv_Exim_SaveSystemCalendar(*c), 0);
    ASSERT_EQ(Korv_Exim_SaveSystemSchedule(*c), 0);
  }
  // A calendar without days keeps its "[Days]" header line when this library writes it.
  for (const char* f : {"lib/calender/taro.tca", "lib/schedule/taro.tsh", "lib/calender/calgrp.001"}) {
    std::string fromA = korv::test::ReadFileBytes(a / f);
    if (std::string(f).find("calender") != std::string::npos && fromA.find("[Days]") == std::string::npos)
      fromA += "[Days]\r\n";
    EXPECT_EQ(korv::test::ReadFileBytes(b / f), fromA) << f;
  }
  // The service reads these at each notification: its copies took them.
  for (const char* f : {"calender/taro.tca", "schedule/taro.tsh", "calender/calgrp.001", "schedule/schgrp.001",
                        "group/usergrp.dat"})
    EXPECT_EQ(korv::test::ReadFileBytes(b / "service/lib" / f), korv::test::ReadFileBytes(b / "lib" / f)) << f;
  EXPECT_TRUE(korv::test::InstallationFolderAt(a));
  TKorvRegDat::Reset();
}

// A row over an existing user carries only its columns: the columns it does
// not reach keep their values, and so does every key the file has no column
// for (the mail login and password); a number column given empty keeps its
// number; the PIN given empty stays. The service's copy takes the result.
TEST_F(CsvTest, AShortRowChangesOnlyItsColumns) {
  const fs::path all = File("all.csv");
  const std::string lib = (Install() / "lib/group/userlib.dat").string();
  {
    TKorvRegDat::Reset();
    TKorvStoreTurn turn(kUserRecord);  // loaded and saved as one writer
    TKorvNetUserList list(lib);
    list.Load();
    TKorvNetUser* taro = list.FindNetUser("taro");
    ASSERT_TRUE(taro);
    taro->MailUser = "taro-pop";
    ASSERT_EQ(korv::strcipher::Encode("mail-pw", taro->MailPassword), 0);
    taro->TelephoneRepeat = 3;
    list.Save();
  }
  {
    auto c = Loaded();
    ASSERT_EQ(Korv_Exim_SaveUsersToCsv(*c, all.c_str(), "taro"), 0) << DebugLog();
  }
  auto record = [](const std::string& file) {
    std::map<std::string, std::string> out;
    for (const auto& k : korv::profile::KeyNames(file, "taro")) out[k] = korv::profile::ReadString(file, "taro", k, "");
    return out;
  };
  const auto before = record(lib);
  // The exported head and taro's row, cut after column 9 (telephone 1) with
  // the comment changed, then after column 25 with the count empty.
  const std::string text = korv::codec::TextFromCp932(korv::test::ReadFileBytes(all));
  const size_t row = text.find("\r\ntaro,") + 2;
  const std::string head = text.substr(0, row);
  std::vector<std::string> f;
  for (size_t i = row, e; i < text.size(); i = e + 1) {
    e = text.find_first_of(",\r", i);
    f.push_back(text.substr(i, e - i));
    if (text[e] == '\r') break;
  }
  ASSERT_GE(f.size(), 25u);
  struct Row {
    const char* what;
    std::string line;
    std::map<std::string, std::string> changed;
  };
  const Row rows[] = {
      {"nine of 36 columns", "taro," + f[1] + ",短い行,,,,,,0399990000",
       {{"Comment", "短い行"}, {"Telephone1", "0399990000"}, {"CalenderType", "0"}, {"ScheduleType", "0"}}},
      {"an empty count", "taro," + f[1] + ",短い行,,,,,,0399990000,,,,,,,,,,,,,,,,",
       {{"Comment", "短い行"}, {"Telephone1", "0399990000"}, {"CalenderType", "0"}, {"ScheduleType", "0"},
        {"Telephone2", ""}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    auto c = Loaded();
    Korv_Exim_SetOverwriteMode(*c, 1);
    std::string body = head;
    for (size_t at; (at = body.find("\r\n")) != std::string::npos;) body.replace(at, 2, "\n");
    const fs::path in = Write("short.csv", body + r.line + "\n");
    ASSERT_EQ(Korv_Exim_LoadFromUserCsv(*c, in.c_str(), nullptr), 0) << DebugLog() << Reason(*c);
    ASSERT_EQ(Korv_Exim_SaveAllUsersToSystem(*c), 0) << DebugLog() << Reason(*c);
    auto want = before;
    for (const auto& [k, v] : r.changed) want[k] = v;
    EXPECT_EQ(record(lib), want);
    EXPECT_EQ(record((Install() / "service/lib/group/userlib.dat").string()).at("Comment"), "短い行");
  }
}
