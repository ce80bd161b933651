// A store made while a restore is pending would be undone by the service's
// next start: the web console's user entry and a settings import made after
// the real backupkit was killed half way through a restore are refused,
// naming the pending restore and the way out, and taken once the start has
// settled it.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <unistd.h>

#include "korv/codec.h"
#include "korv/restorepending.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/test/webconsole.h"
#include "restore_test_support.h"

namespace {

namespace fs = std::filesystem;
using backuptest::RunProg;
using korv::test::ReadFileBytes;

class RestorePendingStoreTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    home_ = Install().parent_path() / "home";
    fs::create_directories(home_);
    kit_ = korv::test::BuiltProgram("backupkit");
    set_ = home_ / "full.exp";
    ASSERT_EQ(RunProg({kit_.string(), "-m", "backup", "-ef", set_.string(), "-nd", "-ns"}, home_), 0);
  }
  // setimex through its driver, as the administration program calls it: result and message.
  std::pair<int, std::string> Setimex(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {SETIMEXDRV, SETIMEX_SO};
    argv.insert(argv.end(), args.begin(), args.end());
    RunProg(argv, home_);
    const std::string out = korv::codec::Cp932ToUtf8(ReadFileBytes(home_ / "out.txt"));
    const size_t r = out.find("result="), m = out.find("message=");
    return {r == std::string::npos ? -1 : std::atoi(out.c_str() + r + 7), m == std::string::npos ? "" : out.substr(m + 8)};
  }
  korv::test::WebRun UserEntry(const std::string& name) {
    const std::vector<std::string> header = {"Subject: _%Korvane_WEBCONSOLE_Message", "From: web@example.org",
                                             "To: korvane@example.org", "_%Korvane_WEBCONSOLE_REQUEST: UEntry",
                                             "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_7",
                                             "_%Korvane_WEBCONSOLE_RECEIVE: r7.txt"};
    return korv::test::RunWebProgram(
        Install(), "wcuser",
        korv::test::WebRequestText(header, {"[$Korvane_Admin_User]", "UserName=" + name, "[Common]", "UserName=" + name}));
  }
  fs::path home_, kit_, set_;
};

TEST_F(RestorePendingStoreTest, AStoreWhileARestoreIsPendingIsRefusedByNameAndTakenOnceTheStartSettledIt) {
  const fs::path users = home_ / "users.txt";
  ASSERT_EQ(Setimex({"export-users", "*", users.string(), "0", "1"}).first, 1);
  // The restore killed while it saves its copies (before the copy of the
  // user library's folder is made): its plan stands.
  const std::string stage = (Install() / "lib" / ".group_Back.XXXXXX").string();
  const std::vector<std::string> restore = {"env", std::string("LD_PRELOAD=") + FAULT_COUNTER_LIB, "KORV_FAULT_PROGRAM=backupkit",
                                            "KORV_FAULT_KILL=mkdtemp\t" + stage + "\t1", kit_.string(), "-m", "restore",
                                            "-if", set_.string(), "-nd", "-ns"};
  // 213: another restore on this machine (a test of another tree) holds
  // the machine-wide restore lock; this one changed nothing, try again.
  int code = RunProg(restore, home_);
  for (int i = 0; i < 60 && code == 213; ++i) {
    ::sleep(5);
    code = RunProg(restore, home_);
  }
  ASSERT_EQ(code, 128 + SIGKILL) << ReadFileBytes(home_ / "err.txt");
  ASSERT_TRUE(korv::pending::IsPending(Install().string()));
  const std::string pending = korv::pending::PendingFolderOf(Install().string());
  const fs::path userLib = Install() / "lib" / "group" / "userlib.dat";
  const std::string libBefore = ReadFileBytes(userLib);

  korv::test::WebRun run = UserEntry("hanako");
  EXPECT_EQ(run.exitCode, 255) << ::testing::PrintToString(run.logLines);
  bool named = false;
  for (const auto& l : run.logLines) named = named || (l.find(pending) != std::string::npos && l.find("もう一度リストア") != std::string::npos);
  EXPECT_TRUE(named) << ::testing::PrintToString(run.logLines);
  EXPECT_FALSE(run.Logged("ユーザ情報の登録が完了しました"));
  // The refusal reaches the requester: the reply's body is the mark and the reason.
  ASSERT_EQ(run.replies.size(), 1u);
  const std::string reply = korv::codec::Cp932ToUtf8(run.Reply());
  EXPECT_NE(reply.find("\r\n\r\nKorvWBH-Error_104 Restore Pending.\r\n"), std::string::npos) << reply;
  EXPECT_NE(reply.find(pending), std::string::npos) << reply;
  EXPECT_NE(reply.find("もう一度リストア"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("UserName"), std::string::npos) << reply;
  fs::remove(run.replies[0]);
  EXPECT_EQ(ReadFileBytes(userLib), libBefore);

  const auto import = Setimex({"import-users", users.string(), "1", "*"});
  EXPECT_EQ(import.first, 0) << import.second;
  EXPECT_NE(import.second.find(pending), std::string::npos) << import.second;
  EXPECT_EQ(ReadFileBytes(userLib), libBefore);

  // A notification hold from the command line: refused on its error output,
  // no hold in the hold file (its format line, which every run writes
  // first, is all it may gain). The model that needs no login is a deliberately
  // non-default setting, so that the hold needs no account.
  const fs::path holdFile = Install() / "lib" / "kvnnthld.ini";
  ASSERT_TRUE(korv::test::UseProductModel(3));
  const std::vector<std::string> hold = {korv::test::BuiltProgram("suspendcmd").string(), "-n", "001/all", "-m", "mail",
                                         "-user", "taro", "-i", "0042"};
  EXPECT_EQ(RunProg(hold, home_), 255);
  const std::string holdErr = ReadFileBytes(home_ / "err.txt");
  EXPECT_NE(holdErr.find(pending), std::string::npos) << holdErr;
  EXPECT_EQ(ReadFileBytes(holdFile).find("0042"), std::string::npos) << ReadFileBytes(holdFile);
  ASSERT_TRUE(korv::test::UseProductModel(1));  // back to the installed model for the stores below

  // The service's start settles the restore; the same stores are taken.
  EXPECT_EQ(backuptest::StartServiceOnly(home_), 1) << ReadFileBytes(home_ / "err.txt");
  ASSERT_FALSE(korv::pending::IsPending(Install().string()));
  run = UserEntry("hanako");
  EXPECT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  EXPECT_TRUE(run.Logged("ユーザ情報の登録が完了しました"));
  EXPECT_NE(ReadFileBytes(userLib).find("[hanako]"), std::string::npos);
  EXPECT_EQ(Setimex({"import-users", users.string(), "1", "*"}).first, 1);
  ASSERT_TRUE(korv::test::UseProductModel(3));
  EXPECT_EQ(RunProg(hold, home_), 0) << ReadFileBytes(home_ / "err.txt");
  EXPECT_NE(ReadFileBytes(holdFile).find("0042"), std::string::npos) << ReadFileBytes(holdFile);
}

}  // namespace
