// Command requests through the real daemon without a line: awaited
// commands run by its bounded pool, queued ones through the real command
// queue receiver (mncmdsvc); both only for a program that exists and may be
// run, with the cause of a refusal in the answer.
#include <gtest/gtest.h>
#include "korv/test/recordfields.h"
#include "korvrecords/textfield.h"
#include <sys/stat.h>

#include <map>
#include <set>
#include <sstream>

#include "korv/sysroot.h"
#include "korv/test/nondefault.h"
#include "ld_fixture.h"

namespace ldtest {
namespace {

class CommandTest : public LineDaemonTest {
 protected:
  void SetUp() override {
    LineDaemonTest::SetUp();
    group_ = (Install() / "lib/group/group.001").string();
    fs::create_directories(Install() / "lib/group");
    fs::create_directories(Install() / "service/lib/group");
    EXPECT_TRUE(korv::test::OwnGroupValue(group_, "Settings", "Name", "g"));
    prog_ = Install() / "program";
    fs::create_directories(prog_);
  }
  void TearDown() override {
    if (mncmd_) mncmd_->Terminate(5000, SIGTERM);
    mncmd_.reset();
    LineDaemonTest::TearDown();
  }
  void Script(const std::string& name, const std::string& body) {
    korv::test::WriteFileBytes(prog_ / name, "#!/bin/sh\n" + body);
    ::chmod((prog_ / name).c_str(), 0755);
  }
  // Entry n of net 0001: a command, awaited when waitSeconds >= 0 (its
  // command file with an action on), else with no command file.
  void Entry(int n, const std::string& line, int waitSeconds) {
    // Comma text: a field with blanks is quoted.
    std::string value = "cmd,256,title,\"" + line + "\",0";
    if (waitSeconds >= 0) {
      const std::string file = "cmd" + std::to_string(n) + ".ini";
      const std::string path = (Install() / "service/lib/group" / file).string();
      korv::profile::WriteString(path, "Command", "WaitEndTime", std::to_string(waitSeconds));
      korv::profile::WriteString(path, "Command", "WaitEntTimeUnit", "0");
      // The wait flag: a return-value action on (here on a time-out, with
      // nothing to run).
      korv::profile::WriteString(path, "Command", "ActionCnt", "1");
      korv::profile::WriteString(path, "Command", "DoAction_0", "1");
      korv::profile::WriteString(path, "Command", "CommandType_0", "4");
      value += ",," + file;
    }
    EXPECT_TRUE(korv::test::OwnGroupValue(group_, "0001", "Entry" + std::to_string(n), value));
  }
  KorvMrb NetBlock(int entry, int nstkid) {
    KorvMrb m = Block(KORV_MRB_COMMAND);
    m.mrb_ns_status = KORV_MRB_DEST_NET;
    (void)korv::records::SetFieldText(m.mrb_groupid, "001");
    (void)korv::records::SetFieldText(m.mrb_netid, "0001");
    m.mrb_entryno = entry;
    m.mrb_nstkid = nstkid;
    m.mrb_nstktime = static_cast<int32_t>(time(nullptr));
    return m;
  }
  // No allow list: that list is for outside requests, not for the
  // administrator's own commands.
  void StartMnCmd() {
    mncmd_ = korv::Process::Spawn({BuiltProgram("mncmdsvc").string()});
    ASSERT_TRUE(mncmd_);
    ASSERT_TRUE(WaitFor([] {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(korv::PipesDir(), ec))
        if (e.path().filename().string().find("korvane_cmdqueue") != std::string::npos) return true;
      return false;
    }));
  }
  std::string CommandLog() const {
    return korv::codec::TextFromCp932(ReadFileBytes(korv::logcore::LogFilePath("Command")));
  }

  std::string group_;
  fs::path prog_;
  std::unique_ptr<korv::Process> mncmd_;
};

TEST_F(CommandTest, AwaitedCommandsNeverRunMoreThanThePoolAllows) {
  EXPECT_TRUE(korv::test::ChangeDefaultValue("Setting\\ExeCmd\\CommandExecution", "MnCmdMaxProcessCount",
                                             100));  // capped at 64
  const fs::path run = Install() / "running";
  fs::create_directories(run);
  // Each run marks itself, counts the runs at that moment and ends with 3.
  Script("count", "touch \"$1/$$\"\nls \"$1\" | wc -l >> \"$1.counts\"\nsleep 0.4\nrm -f \"$1/$$\"\nexit 3\n");
  Entry(0, (prog_ / "count").string() + " " + run.string(), 30);
  Start();
  constexpr int kCount = 200;
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(Write(NetBlock(0, 1000 + i)));
  std::set<int> answered;
  for (int i = 0; i < kCount; ++i) {
    KorvMrb a{};
    ASSERT_TRUE(Read(a, 60000)) << i << Log();
    ASSERT_EQ(a.mrb_rcode, 0) << a.mrb_result << Log();
    EXPECT_EQ(a.mrb_cmdwait, 1);
    EXPECT_EQ(a.mrb_cmdtimeout, 0);
    EXPECT_EQ(a.mrb_cmdretval, 3);
    EXPECT_TRUE(answered.insert(a.mrb_nstkid).second) << "answered twice: " << a.mrb_nstkid;
  }
  EXPECT_TRUE(Quiet(300));
  int most = 0;
  std::istringstream counts(ReadFileBytes(Install() / "running.counts"));
  for (int c; counts >> c;) most = std::max(most, c);
  EXPECT_LE(most, 64);
  EXPECT_GT(most, 8) << "commands ran side by side";
  EXPECT_TRUE(LogHas("MnCmdMaxProcessCount=64"));
}

TEST_F(CommandTest, TimeOutAndCommandsThatCannotStart) {
  Script("slow", "sleep 20\n");
  Entry(0, (prog_ / "slow").string(), 1);
  Entry(1, (prog_ / "missing").string() + " x", 5);
  Entry(2, (prog_ / "slow").string(), -1);
  EXPECT_TRUE(korv::test::OwnGroupValue(group_, "0001", "Entry3", "taro,2"));
  Start();
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(Write(NetBlock(0, 1)));
  KorvMrb a{};
  ASSERT_TRUE(Read(a, 15000));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(8));
  EXPECT_EQ(a.mrb_rcode, 0);
  EXPECT_EQ(a.mrb_cmdtimeout, 1);
  EXPECT_TRUE(WaitFor([&] { return CommandLog().find("戻り値=不明(TIMEOUT)") != std::string::npos; }))
      << CommandLog();

  ASSERT_TRUE(Write(NetBlock(1, 2)));
  ASSERT_TRUE(Read(a, 15000));
  EXPECT_EQ(a.mrb_rcode, -1);
  EXPECT_EQ(a.mrb_result, 212);
  EXPECT_TRUE(WaitFor([&] { return CommandLog().find("コマンドを実行できませんでした。") != std::string::npos; }));

  // Not awaited and no queue receiver: not queued.
  ASSERT_TRUE(Write(NetBlock(2, 3)));
  ASSERT_TRUE(Read(a, 15000));
  EXPECT_EQ(a.mrb_rcode, -1);
  EXPECT_EQ(a.mrb_result, 212);
  EXPECT_EQ(a.mrb_cmdwait, 0);
  EXPECT_TRUE(LogHas("Not Entry Command Execute File."));

  // An entry that is not a command.
  ASSERT_TRUE(Write(NetBlock(3, 4)));
  ASSERT_TRUE(Read(a, 15000));
  EXPECT_EQ(a.mrb_result, 213);
  EXPECT_TRUE(Quiet(300));
}

TEST_F(CommandTest, QueuedCommandsAreVectorsOfAnExistingProgramThatMayRun) {
  Script("myjob", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args.$$\" && mv \"$0.args.$$\" \"$0.args\"\n");
  korv::test::WriteFileBytes(prog_ / "plain", "#!/bin/sh\ntouch \"$0.ran\"\n");  // not executable
  StartMnCmd();
  Start();
  // A direct command: words first, then each word's variables.
  KorvMrb m = Block(KORV_MRB_COMMAND);
  m.mrb_direct = 1;
  m.mrb_ns_status = KORV_MRB_DEST_DIRECT;
  m.mrb_dest.direct.Media = 256;
  m.mrb_nstkid = 4711;
  korv::test::PutField(m.mrb_dest.direct.u.Command.Text, 
                "%s ~notifynumber~ \"two words\" ;rm", (prog_ / "myjob").c_str());
  ASSERT_TRUE(Write(m));
  KorvMrb a{};
  ASSERT_TRUE(Read(a, 15000)) << Log();
  EXPECT_EQ(a.mrb_rcode, 0) << Log();
  EXPECT_EQ(a.mrb_result, 0);
  EXPECT_TRUE(WaitFor([&] { return fs::exists(prog_ / "myjob.args"); }));
  EXPECT_EQ(ReadFileBytes(prog_ / "myjob.args"), "4711\ntwo words\n;rm\n");

  // Refused before it is queued, the cause in the answer's text.
  struct Case {
    std::string line, cause;
  } cases[] = {
      {(prog_ / "plain").string(), "プログラム[" + (prog_ / "plain").string() + "]は実行できるファイルではない"},
      {(prog_ / "gone").string() + " x", "プログラム[" + (prog_ / "gone").string() + "]が見つかりません。"},
      {"sub/myjob", "プログラム[sub/myjob]は絶対パスでもプログラムフォルダのプログラム名でもない"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    (void)korv::records::SetFieldText(m.mrb_dest.direct.u.Command.Text, c.line.c_str());
    ASSERT_TRUE(Write(m));
    ASSERT_TRUE(Read(a, 15000));
    EXPECT_EQ(a.mrb_rcode, -1);
    EXPECT_EQ(a.mrb_result, 212);
    EXPECT_NE(MrbText(a).find(c.cause), std::string::npos) << MrbText(a);
  }
  // A bare name is a program of the program folder.
  korv::test::PutField(m.mrb_dest.direct.u.Command.Text, "myjob bare");
  ASSERT_TRUE(Write(m));
  ASSERT_TRUE(Read(a, 15000));
  EXPECT_EQ(a.mrb_result, 0) << MrbText(a);
  EXPECT_TRUE(WaitFor([&] { return ReadFileBytes(prog_ / "myjob.args") == "bare\n"; }));
  EXPECT_FALSE(fs::exists(prog_ / "plain.ran"));

  // The receiver gone: the answer says so.
  mncmd_->Terminate(5000, SIGTERM);
  mncmd_.reset();
  ASSERT_TRUE(Write(m));
  ASSERT_TRUE(Read(a, 15000));
  EXPECT_EQ(a.mrb_result, 212);
  EXPECT_NE(MrbText(a).find("mncmdsvc"), std::string::npos) << MrbText(a);
}

}  // namespace
}  // namespace ldtest
