// wcmailmon's requests beyond the fixture table: hostile requests refused
// whole, new accounts, the lists of a bare installation, the kept request.
#include <sys/stat.h>

#include <set>
#include <thread>

#include "wcmailmon_test_support.h"

using namespace wcmailmon_test;

namespace {

using korv::test::ReadFileBytes;
using korv::test::WebRun;
using korv::test::WriteFileBytes;

constexpr const char* kFailed = "メール受信監視情報の収集/登録が失敗しました";

class Wcmailmon : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  WebRun Run(const std::string& bytes) { return korv::test::RunWebProgram(Install(), "wcmailmon", bytes); }
  fs::path Dir() { return MailChk(Install()); }
  // The account files of the folder.
  std::vector<std::string> DataFiles() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(Dir()))
      if (e.path().filename().string().rfind("MAL", 0) == 0 && e.path().extension() == ".dat")
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(Wcmailmon, BareInstallationListsTheDefaults) {
  // korvinit makes no Setting\MailChk key: the settings window's defaults.
  WebRun run = Run(Request("MMList"));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  const std::vector<std::string> want = {
      "Subject: Re: 設定", "From: KORVWEBINF", "To: web@example.org", "_%Korvane_WEBCONSOLE_REQUEST: MMList",
      "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_7", "_%Korvane_WEBCONSOLE_RECEIVE: r7.txt", "", "[SYSTEM]",
      "SaveMailExtention=log", "NoSaveMAilHeader=0", "SaveMailInterval=0", "SaveRecvMail=1", "SaveSendMail=1",
      "CmdPassword=", "Password=", "AllowCommand=0", "IntervalTime=10"};
  EXPECT_EQ(Lines(korv::codec::TextFromCp932(run.Reply())), want);
  for (const char* code : {"MMCList", "MMSList"}) {
    WebRun r = Run(Request(code));
    ASSERT_EQ(r.exitCode, 0) << code;
    EXPECT_EQ(Lines(korv::codec::TextFromCp932(r.Reply())).size(), 7u) << code;  // the header alone
  }
}

// A data file without section Own is still an account; a file of another
// name is none.
TEST_F(Wcmailmon, ListTakesEveryAccountFileAndNoOther) {
  WriteFileBytes(Dir() / "MAL0009.dat", "[Other]\r\nx=1\r\n");
  WriteFileBytes(Dir() / "ACC0008.dat", "[Own]\r\nAccount=other\r\nFileKey=0008\r\n");
  WebRun run = Run(Request("MMList"));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  const std::vector<std::string> lines = Lines(korv::codec::TextFromCp932(run.Reply()));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[-Own]"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Account="), lines.end());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "Account=other"), lines.end());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "[0008-Own]"), lines.end());
}

TEST_F(Wcmailmon, UnknownCodeFailsWithoutReply) {
  WebRun run = Run(Request("mmlist"));
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_TRUE(run.replies.empty());
  EXPECT_TRUE(run.Logged("パラメタが誤っています。パラメタ[mmlist]"));
  EXPECT_EQ(run.logLines.back(), kFailed);
}

// A new account, and a key no account has, draw a free key; the account is
// the class library's, with a new account's values where the request is silent.
TEST_F(Wcmailmon, NewAccountsDrawFreeKeys) {
  for (const char* key : {"", "0077"}) {
    WebRun run = Run(Request("MMSet", {"[Own]", std::string("FileKey=") + key, "Account=新規" + std::string(key),
                                       "Password=pw", "POP3address=pop.example.jp", "ReceivesMail=1"}));
    ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
    EXPECT_TRUE(run.replies.empty());
  }
  const std::vector<std::string> files = DataFiles();
  ASSERT_EQ(files.size(), 2u);
  for (const std::string& f : files) {
    TKorvMailMonItem a;
    a.LoadFromFile((Dir() / f).string());
    EXPECT_EQ("MAL" + a.FileKey + ".dat", f);
    EXPECT_EQ(TKorvCrypt().Decode(a.Password), "pw");
    EXPECT_EQ(a.POP3PortNumber, "110");
    EXPECT_EQ(a.MonitorType, 1);
    EXPECT_EQ(a.Count(), 0);
    EXPECT_TRUE(a.DefaultFilter->UseFilter);
  }
}

// New accounts stored at the same time by several processes each claim a
// key of their own.
TEST_F(Wcmailmon, ConcurrentNewAccountsGetTheirOwnKeys) {
  constexpr int kRuns = 6;
  std::vector<std::thread> runs;
  std::vector<int> codes(kRuns, -1);
  for (int i = 0; i < kRuns; ++i)
    runs.emplace_back([&, i] {
      codes[i] = korv::test::RunWebProgram(Install(), "wcmailmon",
                                           Request("MMSet", {"[Own]", "FileKey=", "Account=acc" + std::to_string(i)}),
                                           "par" + std::to_string(i) + ".txt")
                     .exitCode;
    });
  for (auto& t : runs) t.join();
  for (int i = 0; i < kRuns; ++i) EXPECT_EQ(codes[i], 0) << i;
  const std::vector<std::string> files = DataFiles();
  ASSERT_EQ(files.size(), static_cast<size_t>(kRuns));
  std::set<std::string> names;
  for (const std::string& f : files) {
    TKorvMailMonItem a;
    a.LoadFromFile((Dir() / f).string());
    EXPECT_EQ("MAL" + a.FileKey + ".dat", f);
    names.insert(a.Account);
  }
  EXPECT_EQ(names.size(), static_cast<size_t>(kRuns));
}

// Every row is refused whole: exit -1, no reply, no file changed.
TEST_F(Wcmailmon, HostileRequestsChangeNothing) {
  StoreSettings();
  StoreAccounts();
  // A stored account whose calendar is a link out of the folder, one whose
  // data file is a link, one naming a file of another folder.
  {
    TKorvMailMonItem c;
    c.FileKey = "0003";
    c.Account = "linked";
    c.SaveToFile((Dir() / "MAL0003.dat").string());
  }
  WriteFileBytes(Install() / "outside.cal", "[WeekDay]\r\nWeekDay=1,1,1,1,1,1,1\r\n");
  fs::create_symlink(Install() / "outside.cal", Dir() / "MMN0003.cal");
  {
    TKorvMemIniFile ini((Dir() / "MAL0003.dat").string());
    ini.WriteString("Own", "MMonCalFile", "MMN0003.cal");
  }
  fs::create_symlink(Dir() / "MAL0002.dat", Dir() / "MAL0004.dat");
  {
    TKorvMailMonItem e;
    e.FileKey = "0005";
    e.Account = "elsewhere";
    e.SaveToFile((Dir() / "MAL0005.dat").string());
    TKorvMemIniFile ini((Dir() / "MAL0005.dat").string());
    ini.WriteString("Own", "MMonSchFile", "../schedule/schgrp.000");
  }
  const Tree before = Snapshot(Install());
  struct Row {
    const char* what;
    std::vector<std::string> own;
  };
  const std::vector<Row> rows = {
      {"key ..", {"FileKey=..", "Account=x"}},
      {"key ../x", {"FileKey=../x", "Account=x"}},
      {"key of five digits", {"FileKey=00011", "Account=x"}},
      {"key 9999", {"FileKey=9999", "Account=x"}},
      {"linked calendar", {"FileKey=0003", "Comment=x"}},
      {"linked data file", {"FileKey=0004", "Comment=x"}},
      {"schedule of another folder", {"FileKey=0005", "Comment=x"}},
      {"control character", {"FileKey=0001", "Comment=a\x1b[2Jb"}},
      {"escape", {"FileKey=0001", "Account=a\x1b"}},
      {"port 0", {"FileKey=0001", "POP3PortNumber=0"}},
      {"port text", {"FileKey=0001", "POP3PortNumber=110;rm"}},
      {"port too high", {"FileKey=0001", "POP3PortNumber=65536"}},
      {"mask with nothing stored", {"FileKey=", "Account=new", "Password=********"}},
      {"no account name", {"FileKey=", "Comment=x"}},
      {"empty account name", {"FileKey=0001", "Account="}},
      {"account name with _", {"FileKey=0001", "Account=a_b"}},
      {"account name with /", {"FileKey=0001", "Account=../x"}},
      {"account name over 50 bytes", {"FileKey=0001", "Account=" + std::string(34, 'x') + "あいうえおかきくけ"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::string> body = {"[Own]"};
    body.insert(body.end(), row.own.begin(), row.own.end());
    WebRun run = Run(Request("MMSet", body));
    EXPECT_EQ(run.exitCode, 255) << ::testing::PrintToString(run.logLines);
    // Refused with a reply that says why, as the run's log does (MMSet
    // answers nothing when it stores).
    ASSERT_GE(run.logLines.size(), 3u);
    EXPECT_TRUE(run.RefusedWithReply(run.logLines[run.logLines.size() - 3])) << run.ReplyBody();
    EXPECT_EQ(run.logLines.back(), kFailed);
    EXPECT_TRUE(Snapshot(Install()) == before) << Changed(before, Snapshot(Install()));
  }
  // The lists refuse the linked and the foreign names too.
  for (const char* code : {"MMList", "MMCList", "MMSList"}) {
    WebRun run = Run(Request(code));
    EXPECT_EQ(run.exitCode, 255) << code;
    // Answered with the refusal of the name.
    EXPECT_EQ(run.replies.size(), 1u) << code;
    EXPECT_NE(run.ReplyBody().find("ファイル名が不正です。MMonCalFile[MMN0003.cal]"), std::string::npos) << run.ReplyBody();
    EXPECT_TRUE(run.NothingButARefusal()) << code;
  }
  fs::remove(Dir() / "MAL0003.dat");
  fs::remove(Dir() / "MAL0005.dat");
  WebRun run = Run(Request("MMCList"));
  EXPECT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  EXPECT_EQ(run.Reply().find("1,1,1,1,1,1,1"), std::string::npos);
}

// A failed MMSet kept for inspection keeps no clear password.
TEST_F(Wcmailmon, KeptRequestIsMasked) {
  korv::test::SetWebDebug(true);
  WebRun run = Run(Request("MMSet", {"[Own]", "FileKey=..", "Password=geheim"}));
  EXPECT_EQ(run.exitCode, 255);
  ASSERT_TRUE(fs::exists(run.requestPath));
  const std::string kept = ReadFileBytes(run.requestPath);
  EXPECT_EQ(kept.find("geheim"), std::string::npos);
  EXPECT_NE(kept.find("Password=********"), std::string::npos);
  korv::test::SetWebDebug(false);
}

}  // namespace
