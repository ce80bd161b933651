// The message editor's files: schedule line and checks, message file,
// msgeditor.ini histories, send file, and the mail-box command on a real
// installation.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <ctime>
#include <filesystem>

#include "korv/codec.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/peopletexts.h"
#include "msgtools/msgdoc.h"
#include "msgtools/msghist.h"
#include "msgtools/msgsched.h"
#include "msgtools/msgsend.h"

namespace fs = std::filesystem;
using namespace korv::msgtools;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

namespace {

const fs::path kData = fs::path(KORV_MSGTOOLS_DATA);

std::tm Now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

TEST(SendSchedule, LinesOfEveryKind) {
  struct Case {
    SendSchedule s;
    const char* line;
  } cases[] = {
      {{0, 2025, 3, 7, 0, 8, 0}, ""},
      {{1, 2025, 3, 7, 0, 8, 0}, "_$WaitingForSchedule_Only[2025/03/07/08/00]"},
      {{2, 0, 0, 0, 1, 9, 5}, "_$WaitingForSchedule_Week[sun/09/05]"},
      {{3, 0, 0, 0, 0, 23, 59}, "_$WaitingForSchedule_Day[23/59]"},
      {{4, 0, 0, 31, 0, 0, 1}, "_$WaitingForSchedule_Month[31/00/01]"},
      {{5, 0, 0, 0, 0, 1, 30}, "_$WaitingForSchedule_Interval[01/30]"},
      {{6, 0, 0, 0, 0, 1, 30}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.s.Format(), c.line);
    if (!*c.line) continue;
    SendSchedule back;
    back.Parse(c.line);
    EXPECT_EQ(back.Format(), c.line);
  }
}

TEST(SendSchedule, ParseKeepsWhatTheLineLacks) {
  SendSchedule s{1, 2024, 2, 29, 0, 10, 45};
  s.Parse("_$WaitingForSchedule_Only[2025/03/07/08");  // cut after the hour
  EXPECT_EQ(s, (SendSchedule{1, 2025, 3, 7, 0, 8, 45}));
  s.Parse("_$WaitingForSchedule_Retry[2025/03/07/08/00]");
  EXPECT_EQ(s.kind, 1);
  EXPECT_EQ(s.weekday, 0);
  s.Parse("_$WaitingForSchedule_Week[Mon/09/05]");
  EXPECT_EQ(s.kind, 2);
  EXPECT_EQ(s.weekday, 0);
  s.Parse("_$WaitingForSchedule_Week[sat/07/06]");
  EXPECT_EQ(s, (SendSchedule{2, 2025, 3, 7, 7, 7, 6}));
}

TEST(SendSchedule, NumberTexts) {
  for (const char* yes : {" 12", "-3", "7 ", "", "0"}) EXPECT_TRUE(IsNumberText(yes)) << yes;
  for (const char* no : {"1 2", "3-", "1a", "--1"}) EXPECT_FALSE(IsNumberText(no)) << no;
}

TEST(SendSchedule, DialogChecks) {
  const std::tm n = Now();
  const std::string y = std::to_string(n.tm_year + 1900 + 1);
  int leapYear = n.tm_year + 1900 + 1;
  while (DaysOfMonth(leapYear, 2) != 29) ++leapYear;
  const std::string leap = std::to_string(leapYear);
  struct Case {
    ScheduleInput in;
    const char* message;
  } cases[] = {
      {{1, 1, leap, "2", "29", "10", "0"}, nullptr},
      {{1, 1, "2000", "2", "29", "10", "0"}, "過去の時刻を指定することはできません"},
      {{1, 1, "2024", "2", "29", "10", "0"}, "過去の時刻を指定することはできません"},
      {{1, 1, "2023", "2", "29", "10", "0"}, "2023年2月の日付は1から28までの整数で指定してください"},
      {{1, 1, "2100", "2", "29", "10", "0"}, "2100年2月の日付は1から28までの整数で指定してください"},
      {{1, 1, "0", "1", "1", "10", "0"}, "年には１以上の整数を指定してください"},
      {{1, 1, "-5", "1", "1", "10", "0"}, "年には１以上の整数を指定してください"},
      {{1, 1, y, "13", "1", "10", "0"}, "月には1から12までの整数を指定してください"},
      {{1, 1, y, "1", "1", " ", "0"}, "時間を指定してください"},
      {{1, 1, y, "1", "1", "1x", "0"}, "時間に数字以外の文字を指定することはできません"},
      {{1, 1, y, "1", "1", "1", ""}, "分を指定してください"},
      {{1, 1, y, "1", "", "1", "2"}, "日付けを指定してください"},
      {{1, 1, "", "1", "1", "1", "2"}, "年を指定してください"},
      {{1, 1, y, "x", "1", "1", "2"}, "月に数字以外の文字を指定することはできません"},
      {{1, 1, y, "1", "1", "24", "0"}, "時間には0から23までの整数を指定してください"},
      {{1, 1, y, "1", "1", "23", "60"}, "分には0から59までの整数を指定してください"},
      {{2, 0, "", "", "", "9", "5"}, "曜日を指定してください"},
      {{2, 3, "", "", "", "9", "5"}, nullptr},
      {{3, 1, "", "", "", "", "5"}, "時間を指定してください"},
      {{4, 1, "", "", "31", "0", "0"}, nullptr},
      {{4, 1, "", "", "32", "0", "0"}, "日付には1から31までの整数を指定してください"},
      {{5, 1, "x", "x", "x", "1", "30"}, nullptr},
  };
  for (const auto& c : cases) {
    SendSchedule out;
    EXPECT_EQ(CheckSchedule(c.in, out), c.message ? c.message : "") << c.in.kind << " " << c.in.year;
  }
  SendSchedule out;
  CheckSchedule({1, 4, "2031", "2", "29", "10", "7"}, out);
  EXPECT_EQ(out, (SendSchedule{1, 2031, 2, 29, 4, 10, 7}));  // disabled fields are kept too
}

TEST(SendSchedule, CurrentMinuteIsNotPast) {
  std::tm n = Now();
  if (n.tm_sec > 57) {
    sleep(3);
    n = Now();
  }
  EXPECT_TRUE(IsNotPast(n.tm_year + 1900, n.tm_mon + 1, n.tm_mday, n.tm_hour, n.tm_min));
  std::time_t t = std::time(nullptr) - 60;
  std::tm e{};
  localtime_r(&t, &e);
  EXPECT_FALSE(IsNotPast(e.tm_year + 1900, e.tm_mon + 1, e.tm_mday, e.tm_hour, e.tm_min));
}

MessageDoc FullDoc() {
  MessageDoc d;
  d.recipient = "ops@example.jp";
  d.subject = " 障害通知 ";
  d.sender = "me@example.jp";
  d.body = "サーバが停止しました\n確認してください";
  d.schedule = {1, 2025, 3, 7, 0, 8, 0};
  d.forwardTo.enabled = true;
  d.forwardTo.value = "fwd@example.jp";
  d.command.enabled = true;
  d.command.value = "notify -x ]x";
  d.lamp.enabled = true;
  d.lamp.value = "赤 点灯";
  d.fax.enabled = true;
  d.fax.value = "0312345678";
  return d;
}

class MsgFiles : public korv::test::KorvTest {};

TEST_F(MsgFiles, SaveMatchesFixtureAndReadsBack) {
  const fs::path out = Install() / "m.kvm";
  ASSERT_EQ(WriteMessageFile(out.string(), FullDoc()), 0);
  EXPECT_EQ(ReadFileBytes(out), ReadFileBytes(kData / "full.kvm"));
  MessageDoc back;
  ASSERT_EQ(ReadMessageFile(out.string(), back), 0);
  EXPECT_EQ(back.subject, " 障害通知 ");
  EXPECT_EQ(back.body, "サーバが停止しました\r\n確認してください\r\n");
  EXPECT_EQ(back.forwardTo.value, "fwd@example.jp");
  EXPECT_EQ(back.command.value, "notify -x ]x");
  EXPECT_EQ(back.lamp.value, "赤 点灯");
  EXPECT_TRUE(back.fax.enabled);
  EXPECT_EQ(back.schedule, FullDoc().schedule);
  // The read body ends in a line break: a second save adds none before the marker.
  ASSERT_EQ(WriteMessageFile(out.string(), back), 0);
  EXPECT_EQ(ReadFileBytes(out), ReadFileBytes(kData / "full.kvm"));
}

TEST_F(MsgFiles, HandWrittenFileLoads) {
  MessageDoc d;
  d.fax.enabled = false;
  d.lamp.enabled = true;
  d.lamp.value = "kept";
  ASSERT_EQ(ReadMessageFile((kData / "hand.kvm").string(), d), 0);
  EXPECT_EQ(d.recipient, "boss@example.jp");
  EXPECT_EQ(d.sender, "sender@example.jp");
  EXPECT_EQ(d.subject, "月次報告");
  EXPECT_EQ(d.schedule.kind, 2);
  EXPECT_EQ(d.schedule.weekday, 2);
  EXPECT_TRUE(d.command.enabled);
  EXPECT_EQ(d.command.value, "");
  EXPECT_TRUE(d.lamp.enabled);  // lines missing from the file leave requests alone
  EXPECT_EQ(d.lamp.value, "kept");
  // Without a fax request the marker is body text; the last line gets its CR LF.
  EXPECT_EQ(d.body, "一行目\r\n_$InternetFAX_end\r\n最後\r\n");
}

// The editor's 保存 and 開く: every text of the table saved and read back
// as written, in CP932 while CP932 holds it; a file written on Linux
// (UTF-8, with or without a byte-order mark) and one of the product
// (CP932) open with their texts.
TEST_F(MsgFiles, EveryTextIsSavedAndOpenedWhole) {
  const fs::path out = Install() / "t.kvm";
  for (const auto& t : korv::test::PeopleTexts()) {
    SCOPED_TRACE(t.text.substr(0, 30));
    MessageDoc d;
    d.recipient = "ops@example.test";
    d.subject = t.text;
    d.body = t.text + "\r\n";
    ASSERT_EQ(WriteMessageFile(out.string(), d), 0);
    std::string cp932;
    const std::string bytes = ReadFileBytes(out);
    if (korv::codec::ExactToCp932(t.text, cp932)) EXPECT_NE(bytes.find(cp932), std::string::npos);
    MessageDoc back;
    ASSERT_EQ(ReadMessageFile(out.string(), back), 0);
    EXPECT_EQ(back.subject, t.text);
    EXPECT_EQ(back.body, t.text + "\r\n");
    EXPECT_EQ(bytes.find('?'), std::string::npos);
  }
  // The header, the (empty) request lines, the body.
  const std::string text = "To: ops@example.test\r\nSubject: 障害 café\r\n\r\n\r\n髙橋 ㈱ 5 €\r\n";
  const std::string cp = "To: ops@example.test\r\nSubject: 障害 髙橋\r\n\r\n\r\n山﨑 ① Ⅲ\r\n";
  std::string cpBytes;
  ASSERT_TRUE(korv::codec::ExactToCp932(cp, cpBytes));
  struct Case {
    std::string bytes, subject, body;
  } cases[] = {{text, "障害 café", "髙橋 ㈱ 5 €\r\n"},
               {"\xEF\xBB\xBF" + text, "障害 café", "髙橋 ㈱ 5 €\r\n"},
               {cpBytes, "障害 髙橋", "山﨑 ① Ⅲ\r\n"}};
  for (const Case& c : cases) {
    WriteFileBytes(out, c.bytes);
    MessageDoc d;
    ASSERT_EQ(ReadMessageFile(out.string(), d), 0);
    EXPECT_EQ(d.subject, c.subject);
    EXPECT_EQ(d.body, c.body);
  }
}

TEST(MessageText, EdgeForms) {
  MessageDoc d;
  ReadMessageText("To: a@b\r\nX: y\r\nSubject: s", d);  // no empty line at all
  EXPECT_EQ(d.recipient, "a@b");
  EXPECT_EQ(d.subject, "s");
  EXPECT_EQ(d.body, "");
  MessageDoc plain;
  plain.recipient = "a@b";
  plain.body = "x";
  EXPECT_EQ(MessageFileText(plain), "To: a@b\r\n\r\n\r\nx");
  plain.fax.enabled = true;
  plain.body = "a\nb";
  EXPECT_EQ(MessageFileText(plain), "To: a@b\r\n\r\n_$InternetFAX[]\r\n\r\na\r\nb\r\n_$InternetFAX_end\r\n");
  MessageDoc back;
  ReadMessageText(MessageFileText(plain) + "after\r\n", back);
  EXPECT_EQ(back.body, "a\r\nb\r\n");
  RequestHeader cmd(RequestHeader::CommandExecution);
  for (const char* l : {"_$Command_Execution", "_$Command_Execution run", "_$Command_Execution[ run it ]"}) {
    cmd.Parse(l);
    EXPECT_EQ(cmd.value, std::string(l).find('[') == std::string::npos ? "" : "run it");
  }
}

TEST(MessageFile, FailedWriteAndReadReportTheCause) {
  MessageDoc d = FullDoc();
  EXPECT_EQ(WriteMessageFile("/nonexistent-dir/x.kvm", d), ENOENT);
  EXPECT_NE(ReadMessageFile("/nonexistent-dir/x.kvm", d), 0);
  EXPECT_EQ(d.recipient, "ops@example.jp");
}

class MsgHist : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    fs::create_directories(Install() / "program");
    ::setenv("XDG_CONFIG_HOME", Config().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    KorvTest::TearDown();
  }
  fs::path Config() const { return inst_->Base() / "config"; }
};

TEST_F(MsgHist, HistoriesByteForByte) {
  const std::string ini = SettingsFile();
  ASSERT_EQ(ini, (Config() / "korvane/msgeditor.ini").string());
  EXPECT_TRUE(LoadHistory(ini, kSendToSection, kSendToPrefix).empty());
  EXPECT_EQ(GetLastHistory(ini, kSenderSection, kSenderPrefix), "");
  EXPECT_TRUE(ReadConfirmSetting(ini));
  AddHistory(ini, kSendToSection, kSendToPrefix, " Ops@Example.JP ");
  AddHistory(ini, kSendToSection, kSendToPrefix, "ops@example.jp");
  AddHistory(ini, kSendToSection, kSendToPrefix, "  ");
  AddHistory(ini, kSendToSection, kSendToPrefix, "b@x");
  for (const char* s : {"s1@x", "s2@x;s3@x", "s4@x"}) AddHistory(ini, kSenderSection, kSenderPrefix, s);
  MoveHistoryToEnd(ini, kSenderSection, kSenderPrefix, "S1@x");
  SaveConfirmSetting(ini, false);
  EXPECT_EQ(ReadFileBytes(ini),
            "[SendToHistory]\r\nSendTo1=ops@example.jp\r\nSendTo2=b@x\r\n"
            "[SenderHistory]\r\nSender1=s2@x\r\nSender2=s3@x\r\nSender3=s4@x\r\nSender4=s1@x\r\n"
            "[ConfirmDlg]\r\nDisplayDlg=0\r\n");
  EXPECT_EQ(GetLastHistory(ini, kSenderSection, kSenderPrefix), "s1@x");
  EXPECT_EQ(LoadHistory(ini, kSenderSection, kSenderPrefix), (std::vector<std::string>{"s1@x", "s4@x", "s3@x", "s2@x"}));
  EXPECT_FALSE(ReadConfirmSetting(ini));
  ClearHistory(ini, kSendToSection);
  EXPECT_TRUE(LoadHistory(ini, kSendToSection, kSendToPrefix).empty());
}

TEST_F(MsgHist, GapsAndTheEndMarker) {
  const std::string ini = SettingsFile();
  WriteFileBytes(ini, "[SendToHistory]\r\nSendTo1=a@x\r\nSendTo3=c@x\r\n[SenderHistory]\r\nSender1=***nolist***\r\n"
                      "Sender2=z@x\r\n");
  EXPECT_EQ(LoadHistory(ini, kSendToSection, kSendToPrefix), (std::vector<std::string>{"a@x"}));
  AddHistory(ini, kSendToSection, kSendToPrefix, "d@x");
  EXPECT_EQ(korv::profile::GetString(ini, "SendToHistory", "SendTo2", "", 64).text, "d@x");
  // Only the exact marker ends a list read for the combo; the other
  // operations take any case of it as the end.
  EXPECT_EQ(LoadHistory(ini, kSenderSection, kSenderPrefix), (std::vector<std::string>{"z@x", "***nolist***"}));
  AddHistory(ini, kSenderSection, kSenderPrefix, "n@x");
  EXPECT_EQ(korv::profile::GetString(ini, "SenderHistory", "Sender1", "", 64).text, "n@x");
}

// Each person keeps settings of their own; the program folder's file, where
// one is kept, is only the first default, and a write that fails is said.
TEST_F(MsgHist, APersonStartsFromTheProgramFoldersFileAndAFailedWriteIsSaid) {
  WriteFileBytes(Install() / "program/msgeditor.ini", "[SenderHistory]\r\nSender1=site@x\r\n");
  const std::string ini = SettingsFile();
  EXPECT_EQ(GetLastHistory(ini, kSenderSection, kSenderPrefix), "site@x");
  EXPECT_TRUE(AddHistory(ini, kSenderSection, kSenderPrefix, "mine@x"));
  EXPECT_EQ(GetLastHistory(ini, kSenderSection, kSenderPrefix), "mine@x");
  EXPECT_EQ(ReadFileBytes(Install() / "program/msgeditor.ini"), "[SenderHistory]\r\nSender1=site@x\r\n");

  // Another person (another settings folder) has only the defaults.
  ::setenv("XDG_CONFIG_HOME", (inst_->Base() / "other").c_str(), 1);
  EXPECT_EQ(GetLastHistory(SettingsFile(), kSenderSection, kSenderPrefix), "site@x");

  // A settings file that cannot be written (a folder stands at its name).
  const std::string blocked = SettingsFile();
  fs::remove(blocked);
  fs::create_directories(blocked);
  errno = 0;
  EXPECT_FALSE(SaveConfirmSetting(blocked, false));
  EXPECT_NE(errno, 0);
  EXPECT_FALSE(AddHistory(blocked, kSendToSection, kSendToPrefix, "a@x"));
  EXPECT_EQ(SaveFailure("/x/msgeditor.ini", EISDIR), "設定を保存できません: /x/msgeditor.ini: Is a directory");
}

TEST(SendFile, FormAndChecks) {
  MessageDoc d = FullDoc();
  EXPECT_EQ(SendFileText(d, true),
            "_$WaitingForSchedule_Only[2025/03/07/08/00]\r\nTo: ops@example.jp\r\nFrom: me@example.jp\r\n"
            "Subject:  障害通知 \r\n\r\nサーバが停止しました\r\n確認してください");
  EXPECT_EQ(SendFileText(d, false).substr(0, 4), "To: ");
  EXPECT_EQ(CheckSendConditions(d, false), "");
  EXPECT_EQ(CheckSendConditions(d, true), "過去の日付が指定されています。\n期日指定を設定し直してください。");
  d.schedule = {2, 0, 0, 0, 1, 0, 0};
  EXPECT_EQ(CheckSendConditions(d, true), "");
  d.schedule.Clear();
  EXPECT_EQ(CheckSendConditions(d, true), "期日指定設定をしてください");
  d.subject = " ";
  EXPECT_EQ(CheckSendConditions(d, false), "件名を入力してください");
  d.sender = "";
  EXPECT_EQ(CheckSendConditions(d, false), "送信者ｱﾄﾞﾚｽ設定をしてください");
  d.recipient = " ";
  EXPECT_EQ(CheckSendConditions(d, false), "宛先を入力してください");
  EXPECT_EQ(MailBoxCommandArgs("/opt/k v/program", "/t/kvm1", true),
            (std::vector<std::string>{"/opt/k v/program/msgboxcmd", "-f", "/t/kvm1", "-b", "OutWaiting", "-d"}));
  EXPECT_EQ(MailBoxCommandArgs("/p", "/t/kvm1", false)[4], "OutBox");
}

// A send file that cannot be written whole leaves nothing in the folder: a
// child limited to a few bytes a file tries it.
TEST(SendFile, FailedWriteLeavesNoFile) {
  const fs::path dir = fs::temp_directory_path() / ("msgtools_fsize_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  MessageDoc d = FullDoc();
  d.body = std::string(70000, 'x');
  auto child = korv::test::ForkChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit lim{100, 100};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 99;
    std::string path;
    const int rc = CreateSendFile(dir.string(), d, false, path);
    return rc == EFBIG && path.empty() ? 0 : 1;
  });
  EXPECT_EQ(korv::test::WaitChild(child), 0);
  for (const auto& e : fs::directory_iterator(dir)) ADD_FAILURE() << "left behind: " << e.path();
  std::string path;
  EXPECT_EQ(CreateSendFile((dir / "missing").string(), d, false, path), ENOENT);
  EXPECT_TRUE(path.empty());
  fs::remove_all(dir);
}

// The real msgboxcmd of a korvinit installation takes the real send file.
class MsgBox : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  }
  int Run(const std::vector<std::string>& args) {
    auto p = korv::Process::Spawn(args);
    if (!p) return -1;
    return korv::test::EndCode(*p, 30000);
  }
  std::vector<fs::path> Box(const char* box) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(Install() / "mail" / box)) out.push_back(e.path());
    return out;
  }
};

TEST_F(MsgBox, SendFileIntoBothBoxes) {
  fs::create_directories(Install() / "temp");
  MessageDoc d = FullDoc();
  d.schedule = {3, 0, 0, 0, 0, 8, 30};
  for (bool scheduled : {false, true}) {
    std::string send;
    ASSERT_EQ(CreateSendFile((Install() / "temp").string(), d, scheduled, send), 0);
    struct stat st{};
    ASSERT_EQ(::stat(send.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string bytes = ReadFileBytes(send);
    EXPECT_EQ(bytes, korv::codec::TextToCp932(SendFileText(d, scheduled)));
    const char* box = scheduled ? "OutWaiting" : "OutBox";
    for (const auto& f : Box(box)) fs::remove(f);
    ASSERT_EQ(Run(MailBoxCommandArgs((Install() / "program").string(), send, scheduled)), 0);
    auto files = Box(box);
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();
    EXPECT_EQ(name.substr(0, 3), "O6_");
    EXPECT_EQ(files[0].extension(), ".txt");
    EXPECT_EQ(ReadFileBytes(files[0]), bytes + "\r\n");
    EXPECT_FALSE(fs::exists(send));  // -d
  }
}

TEST_F(MsgBox, OptionsAndRefusals) {
  const std::string cmd = (Install() / "program/msgboxcmd").string();
  EXPECT_EQ(Run({cmd, "-t", "x@y", "-s", "件名", "-r", "me@y", "-c", "run", "-h", "text", "-b", "OutBox"}), 0);
  auto files = Box("OutBox");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(ReadFileBytes(files[0]),
            korv::codec::TextToCp932("To: x@y\r\nFrom: me@y\r\nSubject: 件名\r\n\r\n_$Command_Execution[run]\r\ntext\r\n"));
  for (const char* bad : {"../OutBox", "/tmp", "NoSuchBox", ""})
    EXPECT_EQ(Run({cmd, "-t", "x@y", "-b", bad}), 1) << bad;
  EXPECT_EQ(Run({cmd, "-t", "x\r\nBcc: z@y", "-b", "OutBox"}), 1);
  EXPECT_EQ(Run({cmd, "-f", "/nonexistent", "-b", "OutBox"}), 1);
  EXPECT_EQ(Box("OutBox").size(), 1u);
}

}  // namespace
