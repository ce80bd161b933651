// The device monitor's shared services: message files, the request
// command's arguments, the message table, the notification schedule test,
// the manual-inhibit bits and the record writer.
#include <sys/stat.h>

#include "csvread.h"
#include "devmon_fixture.h"
#include "korv/test/modes.h"
#include "korv/test/nondefault.h"
#include "korvdevmon/common.h"

namespace {

using namespace korv::devmon;
using devmontest::DevMonTest;
namespace fs = std::filesystem;

TEST_F(DevMonTest, NotifyFileReplacesEveryObservationAndKeepsOtherTildes) {
  // "×" is 0x81 0x7E in CP932: its second byte is no tilde, so
  // "×Observation~" holds no variable. A tilde right before one stays.
  Write(Install() / "data/t.txt",
        "監視 ~ComputerName~\r\n~~Observation~ / ~Observation~\r\n×Observation~\r\nno tilde\r\n");
  std::string out;
  ASSERT_TRUE(Make_Notify_File((Install() / "data/t.txt").string(), "×,Signal,COM1,Local,ランプ", out));
  EXPECT_EQ(fs::path(out).parent_path(), Install() / "service/Temp");
  EXPECT_EQ(fs::path(out).filename().string().rfind("DVN", 0), 0u);
  EXPECT_EQ(fs::path(out).extension(), ".txt");
  EXPECT_EQ(Read(out), "監視 ~ComputerName~\r\n~×,Signal,COM1,Local,ランプ / ×,Signal,COM1,Local,ランプ\r\n×Observation~\r\nno tilde\r\n");
  std::string none;
  EXPECT_FALSE(Make_Notify_File((Install() / "data/missing.txt").string(), "x", none));
  EXPECT_EQ(TempFiles(), 1u);  // the failed one left nothing
  EXPECT_NE(DebugLog().find("Make_Notify_File: Fail in Open Template File."), std::string::npos);
}

TEST_F(DevMonTest, TempFilesAreNewPrivateFiles) {
  // The folder, made again when missing, is the installation's whatever the umask.
  ASSERT_TRUE(korv::test::RemoveDefaultFolder(Install(), "service/Temp"));
  std::string a, b;
  {
    korv::test::ScopedUmask mask(077);
    ASSERT_TRUE(Create_TempFile(a, "DVIMAGE", ".bmp"));
  }
  EXPECT_EQ(korv::test::RuleModeMismatch(Install() / "service/Temp", 02770), "");
  ASSERT_TRUE(Create_TempFile(b, "DVI", ".bmp"));
  EXPECT_NE(a, b);
  EXPECT_EQ(fs::path(a).filename().string().substr(0, 3), "DVI");
  struct stat st {};
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DevMonTest, RequestArgumentsAreOneElementEach) {
  std::vector<std::string> argv;
  AppendDialcmdArg(argv, nullptr, nullptr);
  ASSERT_EQ(argv, std::vector<std::string>{(Install() / "program/dialcmd").string()});
  const std::string tricky = "a \"b\" -id 9";
  AppendDialcmdArg(argv, "-u", &tricky);
  AppendDialcmdArg(argv, "-d", nullptr);
  EXPECT_EQ(argv.size(), 4u);
  EXPECT_EQ(argv[2], tricky);
}

TEST_F(DevMonTest, MessageTableAndUnknownNumbers) {
  DevmonMessageLog(1101, "host,1234", "ウェブ");
  DevmonMessageLog(1102, "host,1234", "c", 2);
  DevmonMessageLog(1105, "ignored");
  DevmonMessageLog(1129, "メールサーバ稼動監視定義の読み込み失敗");
  const std::string log = MessageLog();
  EXPECT_NE(log.find("1101-I ×,Service,host,1234,ウェブ"), std::string::npos) << log;
  EXPECT_NE(log.find("1102-I △,Service,host,1234,c,2"), std::string::npos);
  EXPECT_NE(log.find("999-E メッセージが見つかりません（メッセージＩＤ=1105）"), std::string::npos);
  EXPECT_NE(log.find("1129-E メールサーバ稼動監視定義の読み込み失敗によりメールサーバ稼動監視が行えません。"),
            std::string::npos);
}

// A schedule open on working days and closed on days off, a calendar of
// only working days and one of only days off, so each row shows which
// files were taken.
constexpr const char* kOpenWeekdays = "[ScheduleWeekDay]\r\n[ScheduleHoliDay]\r\n"
                                      "0=1\r\n1=1\r\n2=1\r\n3=1\r\n4=1\r\n5=1\r\n6=1\r\n7=1\r\n8=1\r\n9=1\r\n10=1\r\n"
                                      "11=1\r\n12=1\r\n13=1\r\n14=1\r\n15=1\r\n16=1\r\n17=1\r\n18=1\r\n19=1\r\n20=1\r\n"
                                      "21=1\r\n22=1\r\n23=1\r\n";
constexpr const char* kWorking = "[WeekDay]\r\nWeekDay=0,0,0,0,0,0,0\r\n";
constexpr const char* kDaysOff = "[WeekDay]\r\nWeekDay=1,1,1,1,1,1,1\r\n";
std::string AllClosed() {
  std::string s = "[ScheduleWeekDay]\r\n";
  for (int h = 0; h < 24; ++h) s += std::to_string(h) + "=1\r\n";
  s += "[ScheduleHoliDay]\r\n";
  for (int h = 0; h < 24; ++h) s += std::to_string(h) + "=1\r\n";
  return s;
}

TEST_F(DevMonTest, NotifyScheduleFileChoice) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // name under DevMon (or "calgrp.000")
    int useSch;
    std::string sch;
    int useCal;
    std::string cal;
    bool expected;
  };
  const std::string closed = AllClosed();
  const std::vector<Row> rows = {
      {"no schedule anywhere: allowed, calendar never read", {}, 1, "none.tsh", 1, "none.tca", true},
      {"UseSchedule 0 takes the common schedule", {{"schdev.tsh", closed}, {"calgrp.000", kWorking}}, 0, "own.tsh", 0, "", false},
      {"own schedule over the common one", {{"own.tsh", kOpenWeekdays}, {"schdev.tsh", closed}, {"calgrp.000", kWorking}}, 1, "own.tsh", 0, "", true},
      {"own schedule missing: the common one", {{"schdev.tsh", kOpenWeekdays}, {"calgrp.000", kWorking}}, 1, "own.tsh", 0, "", true},
      {"own calendar of days off closes", {{"own.tsh", kOpenWeekdays}, {"own.tca", kDaysOff}, {"calgrp.000", kWorking}}, 1, "own.tsh", 1, "own.tca", false},
      {"calendar missing, no caldev: the group calendar", {{"own.tsh", kOpenWeekdays}, {"calgrp.000", kWorking}}, 1, "own.tsh", 1, "own.tca", true},
      {"common calendar when UseCalendar is 0", {{"own.tsh", kOpenWeekdays}, {"caldev.tca", kDaysOff}, {"own.tca", kWorking}, {"calgrp.000", kWorking}}, 1, "own.tsh", 0, "own.tca", false},
      {"no calendar at all: the test fails, nothing sent", {{"own.tsh", kOpenWeekdays}}, 1, "own.tsh", 0, "", false},
      {"a name outside the folder is not taken", {{"schdev.tsh", kOpenWeekdays}, {"calgrp.000", kWorking}}, 1, "../../../etc/passwd", 0, "", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    for (const char* f : {"own.tsh", "schdev.tsh", "own.tca", "caldev.tca"}) fs::remove(Lib() / f);
    // Each row brings its own common calendar, or none.
    korv::test::RemoveDefaultFile(Install(), "service/lib/calender/calgrp.000");
    for (const auto& [n, text] : r.files) {
      if (n == "calgrp.000") {
        ASSERT_TRUE(korv::test::OwnCommonCalendar(Install(), text));
      } else {
        Write(Lib() / n, text);
      }
    }
    EXPECT_EQ(Check_Notify_Schedule(r.useSch, r.useCal, r.sch, r.cal), r.expected);
  }
}

TEST_F(DevMonTest, InhibitBitsAndCustomTemplate) {
  EXPECT_EQ(ReadDevmonInhibit("Plamp", "COM1_CH0"), 0u);
  Dword("Service\\DevMon\\Inhibit\\Plamp", "COM1_CH0", 3);
  EXPECT_EQ(ReadDevmonInhibit("Plamp", "COM1_CH0"), 3u);
  EXPECT_EQ(ReadDevmonInhibit("MServ", "COM1_CH0"), 0u);
  std::string t;
  // The installation has the standard file; without its entry the lookup fails.
  ASSERT_TRUE(Get_Temprate_NotifyFile("DevmonMAIL", t));
  EXPECT_EQ(t, (Install() / "service/data/Template/DevmonMAIL.txt").string());
  EXPECT_GT(fs::file_size(t), 0u);
  ASSERT_TRUE(korv::test::RemoveDefaultValue("Setting\\CustomFile\\DevmonMAIL", "CustomFileName"));
  EXPECT_FALSE(Get_Temprate_NotifyFile("DevmonMAIL", t));
  EXPECT_NE(DebugLog().find("Fail in Get Temprate File Name. Key["), std::string::npos);
  ASSERT_TRUE(korv::test::UseOwnMessageFile("DevmonMAIL", "data\\devmon.txt"));
  ASSERT_TRUE(Get_Temprate_NotifyFile("DevmonMAIL", t));
  EXPECT_EQ(t, (Install() / "service/data/devmon.txt").string());
}

TEST_F(DevMonTest, RecordsValueFieldsAndSettings) {
  int err = 0;
  // No settings: nothing written, not a failure.
  EXPECT_TRUE(WriteDevRecord("DevMn_MailServer", {"○", "SMTP", "mx", "", "1.234", "c"}, 1u << 4, &err));
  EXPECT_TRUE(Records("DevMn_MailServer").empty());
  RecordsOn("DevMn_MailServer", 1);
  ASSERT_TRUE(WriteDevRecord("DevMn_MailServer", {"×", "POP3", "pop", "POP3認証エラー", "0.020", "a,b"}, 1u << 4, &err));
  std::error_code ec;
  fs::path file;
  for (auto& e : fs::directory_iterator(Install() / "Record", ec)) file = e.path();
  auto text = korvstats_test::DecodeCp932WithIconv(file);
  ASSERT_TRUE(text);
  auto rows = korvstats_test::ParseCsv(*text);
  ASSERT_TRUE(rows);
  ASSERT_FALSE(rows->empty());
  const auto& row = rows->back();
  ASSERT_EQ(row.size(), 8u);
  EXPECT_EQ(row[2], "×");
  EXPECT_EQ(row[5], "POP3認証エラー");
  EXPECT_EQ(row[6], "'0.020");  // the seconds are a value field
  EXPECT_EQ(row[7], "a,b");     // text fields never get one
}

TEST_F(DevMonTest, EntryFieldsAndMasking) {
  auto f = SplitEntry("1,,x");
  EXPECT_EQ(FieldInt(f, 0, 9), 1);
  EXPECT_EQ(FieldInt(f, 1, 9), 9);
  EXPECT_EQ(FieldInt(f, 5, 7), 7);
  EXPECT_EQ(Field(f, 2), "x");
  EXPECT_EQ(ShowArgv({"isarelaylib", "-pw", "secret", "-l", "a b"}), "isarelaylib -pw ******** -l \"a b\"");
  EXPECT_EQ(Decipher("not-enciphered"), "");
}

// DevMon.dat's sizes count the stored form (CP932 while CP932 holds the
// text, a character it lacks as two bytes), never UTF-8's; a cut is said in
// the message log with the section and the field, a text that fits is not.
TEST_F(DevMonTest, FieldsAreCutAtTheirStoredSizeAndTheCutIsSaid) {
  // 60 characters, 103 bytes stored, 146 in UTF-8.
  const std::string sixty = std::string("é € 😀 髙 ①") + "監視対象のメールサーバ監視対象のメールサーバ監視対象のメールサーバ監視対象の"
                            "abcdefghijklm";
  struct Case {
    std::string text;
    size_t size;
    std::string kept;
    bool said;
  } cases[] = {
      {"ランプ", 4, "ラン", true},
      {"ランプ", 6, "ランプ", false},
      {"é€😀髙①", 9, "é€😀髙", true},  // 2+2+2+2, ① would need two more
      {sixty, 103, sixty, false},
      {sixty + "x", 103, sixty, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const size_t before = MessageLog().size();
    EXPECT_EQ(Cut(c.text, c.size, "MSERV", "Comment"), c.kept);
    const std::string said = MessageLog().substr(before);
    EXPECT_EQ(said.find("DevMon.dat[MSERV]のCommentは" + std::to_string(c.size) + "バイトを超えるため、文字の切れ目で切りました。") !=
                  std::string::npos,
              c.said)
        << said;
  }
}

}  // namespace
