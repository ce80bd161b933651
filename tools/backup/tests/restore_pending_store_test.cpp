// A store made while a restore is pending would be undone by the service's
// next start: the web console's user entry and a settings import made after
// the real backupkit was killed half way through a restore are refused,
// naming the pending restore and the way out, and taken once the start has
// settled it; so is every other writer of the installation the search of
// the tree finds among the command and web-console programs, each refused
// by the store layer on its own road.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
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
  // The real restore killed while it saves its copies: its plan stands.
  void BreakOffARestore() {
    ASSERT_EQ(backuptest::BreakOffRestore(kit_, set_, Install(), home_, FAULT_COUNTER_LIB), 128 + SIGKILL)
        << ReadFileBytes(home_ / "err.txt");
    ASSERT_TRUE(korv::pending::IsPending(Install().string()));
  }
  bool NamesThePendingRestore(const std::string& text) const {
    const std::string pending = korv::pending::PendingFolderOf(Install().string());
    return text.find(pending) != std::string::npos && text.find("もう一度リストア") != std::string::npos;
  }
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
    const std::string out = korv::codec::TextFromCp932(ReadFileBytes(home_ / "out.txt"));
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
  ASSERT_NO_FATAL_FAILURE(BreakOffARestore());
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
  const std::string reply = korv::codec::TextFromCp932(run.Reply());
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
  // no hold in the hold file. The model that needs no login is a deliberately
  // non-default setting, so that the hold needs no account.
  const fs::path holdFile = Install() / "lib" / "kvnnthld.ini";
  {
    // The test's own change of the model passes the guard it tests.
    const korv::pending::RestoreTurn turn;
    ASSERT_TRUE(korv::test::UseProductModel(3));
  }
  const std::vector<std::string> hold = {korv::test::BuiltProgram("suspendcmd").string(), "-n", "001/all", "-m", "mail",
                                         "-user", "taro", "-i", "0042"};
  EXPECT_EQ(RunProg(hold, home_), 255);
  const std::string holdErr = ReadFileBytes(home_ / "err.txt");
  EXPECT_NE(holdErr.find(pending), std::string::npos) << holdErr;
  EXPECT_EQ(ReadFileBytes(holdFile).find("0042"), std::string::npos) << ReadFileBytes(holdFile);
  {
    const korv::pending::RestoreTurn turn;
    ASSERT_TRUE(korv::test::UseProductModel(1));  // back to the installed model for the stores below
  }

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

TEST_F(RestorePendingStoreTest, EveryCommandAndWebWriterRefusesByNameAndIsTakenOnceTheStartSettledIt) {
  // What the writers change, there before the restore: a trap configuration
  // of the network node manager (which no installation makes; the importer
  // rewrites it in place), a message the agent left in the InBox, and a
  // trash list of the desktop agent as its shell writes it.
  const fs::path trapd = Install() / "V3" / "etc" / "trapd.conf";
  const std::string trapdBefore = "EVENT e1 .1.3.6.1 \"Status Events\" Normal\r\nFORMAT e1\r\nEXEC old\r\nSDESC\r\nEDESC\r\n";
  korv::test::WriteFileBytes(trapd, trapdBefore);
  const fs::path exchange = home_ / "trap.ini";
  korv::test::WriteFileBytes(exchange, "[e1]\r\nEXEC=/bin/echo new\r\n");
  const fs::path inbox = Install() / "mail" / "InBox";
  korv::test::WriteFileBytes(inbox / "m1.txt", "Subject: x\r\n\r\nbody\r\n");
  const fs::path agentBox = Install() / "Consolier" / "MsgBox" / "AttFiles";
  fs::create_directories(agentBox);
  const fs::path trashed = agentBox / "old.bmp";
  korv::test::WriteFileBytes(trashed, "x");
  korv::test::WriteFileBytes(agentBox / "Trash.dat", korv::codec::TextToCp932("[TrashList]\r\n" + trashed.string() + "=3\r\n"));
  const fs::path outbox = Install() / "mail" / "OutBox";
  auto boxFiles = [&](const fs::path& box) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(box)) names.insert(e.path().filename().string());
    return names;
  };
  const fs::path holdFile = Install() / "lib" / "kvnnthld.ini";
  const bool holdThere = fs::exists(holdFile);
  const std::string holdBefore = holdThere ? ReadFileBytes(holdFile) : std::string();

  ASSERT_NO_FATAL_FAILURE(BreakOffARestore());
  const std::set<std::string> outboxBefore = boxFiles(outbox);
  const std::string trashBefore = ReadFileBytes(agentBox / "Trash.dat");
  auto program = [](const char* name) { return korv::test::BuiltProgram(name).string(); };
  auto msgDel = [&] {
    const std::vector<std::string> header = {"Subject: _%Korvane_WEBCONSOLE_Message", "From: web@example.org",
                                             "To: korvane@example.org", "_%Korvane_WEBCONSOLE_REQUEST: MsgDel",
                                             "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_9",
                                             "_%Korvane_WEBCONSOLE_RECEIVE: r9.txt"};
    return korv::test::RunWebProgram(Install(), "wcagentmsg",
                                     korv::test::WebRequestText(header, {"[FileList]", "Count=1", "Entry0=InBox,m1.txt"}));
  };
  struct Row {
    const char* writer;
    std::function<int()> run;
    int refusedCode, takenCode;
    std::function<std::string()> said;    // where the refusal is told (none: the writer stores nothing)
    std::function<bool()> unchanged;      // nothing of the store happened
    std::function<bool()> taken;          // after the start: the store is there
  };
  const auto err = [&] { return ReadFileBytes(home_ / "err.txt"); };
  korv::test::WebRun web;
  const std::vector<Row> rows = {
      {"trapimport -i",
       [&] { return RunProg({program("trapimport"), "-f", trapd.string(), "-i", exchange.string()}, home_); }, 2, 0, err,
       [&] { return !fs::exists(trapd) || ReadFileBytes(trapd) == trapdBefore; },
       [&] { return ReadFileBytes(trapd).find("EXEC /bin/echo new") != std::string::npos; }},
      {"msgboxcmd",
       [&] { return RunProg({program("msgboxcmd"), "-t", "a@example.org", "-s", "s", "-h", "text", "-b", "OutBox"}, home_); },
       1, 0, err, [&] { return boxFiles(outbox) == outboxBefore; },
       [&] { return boxFiles(outbox).size() == outboxBefore.size() + 1; }},
      {"wcagentmsg MsgDel",
       [&] {
         web = msgDel();
         std::error_code ec;
         for (const auto& r : web.replies) fs::remove(r, ec);
         return web.exitCode;
       },
       255, 0,
       [&] {
         std::string all;
         for (const auto& l : web.logLines) all += l + "\n";
         return all;
       },
       [&] { return fs::exists(inbox / "m1.txt"); }, [&] { return !fs::exists(inbox / "m1.txt"); }},
      {"suspendcmd -t list", [&] { return RunProg({program("suspendcmd"), "-t", "list"}, home_); }, 0, 0, nullptr,
       [&] { return fs::exists(holdFile) == holdThere && (!holdThere || ReadFileBytes(holdFile) == holdBefore); },
       [&] { return true; }},
      {"desktrash", [&] { return RunProg({program("desktrash")}, home_); }, 1, 0, err,
       [&] { return ReadFileBytes(agentBox / "Trash.dat") == trashBefore && fs::exists(trashed); },
       [&] { return !fs::exists(trashed); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.writer);
    EXPECT_EQ(r.run(), r.refusedCode) << err();
    if (r.said) {
      const std::string said = r.said();
      EXPECT_TRUE(NamesThePendingRestore(said)) << said;
    }
    EXPECT_TRUE(r.unchanged());
  }
  // The web console's refusal reaches the requester as well.
  web = msgDel();
  ASSERT_EQ(web.replies.size(), 1u);
  const std::string reply = korv::codec::TextFromCp932(web.Reply());
  EXPECT_NE(reply.find("KorvWBH-Error_104 Restore Pending."), std::string::npos) << reply;
  EXPECT_EQ(reply.find("File Deleted"), std::string::npos) << reply;
  fs::remove(web.replies[0]);

  // The service's start settles the restore; every store is taken.
  EXPECT_EQ(backuptest::StartServiceOnly(home_), 1) << ReadFileBytes(home_ / "err.txt");
  ASSERT_FALSE(korv::pending::IsPending(Install().string()));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.writer);
    EXPECT_EQ(r.run(), r.takenCode) << err();
    EXPECT_TRUE(r.taken());
  }
}

}  // namespace
