// mncmdsvc as a process: the tag table, argument vectors as they were
// queued, the allow-list of CommandExecution, a monitor group's own
// commands, and a queued command kept across kill -9.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "cmdqueue.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/sync.h"
#include "logcore.h"
#include "korv/sysroot.h"
#include "korv/test/fixture.h"

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

namespace {

class MnCmd : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    fs::create_directories(Install() / "program");
    for (const char* n : {"dialcmd", "speechcmd", "myjob", "notallowed"}) Recorder(Install() / "program" / n);
    fs::create_directories(Install() / "elsewhere");
    Recorder(Install() / "elsewhere" / "dialcmd");
    korv::profile::WriteString((Install() / "program/korvane.ini").string(), "AllowCommandExecution", "myjob", "1");
  }
  void TearDown() override {
    Stop();
    KorvTest::TearDown();
  }
  // A program that writes its arguments, one a line, to <path>.args (renamed into place, so a
  // waiting test never reads it half written).
  static void Recorder(const fs::path& p) {
    WriteFileBytes(p, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + p.string() +
                          ".args.$$\" && mv \"" + p.string() + ".args.$$\" \"" + p.string() + ".args\"\n");
    ::chmod(p.c_str(), 0755);
  }
  void Start(bool hold = false, std::vector<std::pair<std::string, std::string>> env = {}) {
    korv::SpawnOptions o;
    o.env = std::move(env);
    if (hold) o.env.emplace_back("KORV_MNCMD_HOLD", "1");
    proc_ = korv::Process::Spawn({korv::test::BuiltProgram("mncmdsvc").string()}, o);
    ASSERT_TRUE(proc_);
    ASSERT_TRUE(korv::test::WaitFor([] {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(korv::PipesDir(), ec))
        if (e.path().filename().string().find("korvane_cmdqueue") != std::string::npos) return true;
      return false;
    }));
  }
  void Stop() {
    if (proc_) proc_->Terminate(5000, SIGTERM);
    proc_.reset();
  }
  static bool Put(const char* tag, std::vector<std::string> argv) {
    std::vector<const char*> v;
    for (const auto& a : argv) v.push_back(a.c_str());
    v.push_back(nullptr);
    return MkCmd_MakeCommandExecuteFile(tag, v.data(), 0, 0) != 0;
  }
  std::unique_ptr<korv::Process> proc_;
};

TEST_F(MnCmd, TheTagTableDecides) {
  Start();
  const std::string prog = (Install() / "program").string();
  struct Case {
    const char* tag;
    std::vector<std::string> argv;
    bool queued;
  } cases[] = {
      {"Dialcmd", {prog + "/dialcmd", "-m", "a b; c", "$(x)"}, true},
      {"Notify", {prog + "/speechcmd", "-f", "x"}, true},
      {"CommandExecution", {prog + "/myjob", "one"}, true},
      {"CommandExecution", {prog + "/notallowed"}, false},
      {"Dialcmd", {prog + "/speechcmd"}, false},
      {"Dialcmd", {(Install() / "elsewhere/dialcmd").string()}, false},
      {"Dialcmd", {prog + "/../elsewhere/dialcmd"}, false},
      // The same words as the Dialcmd case: both runs write dialcmd.args, in either order.
      {"MsgNotify", {prog + "/dialcmd", "-m", "a b; c", "$(x)"}, true},
      {"MsgNotify", {(Install() / "elsewhere/dialcmd").string()}, false},
      {"Dialcmd", {"speechcmd"}, false},
      {"Dialcmd", {"elsewhere/dialcmd"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(Put(c.tag, c.argv), c.queued) << c.tag << " " << c.argv[0];
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(prog + "/dialcmd.args") && fs::exists(prog + "/myjob.args"); },
                                  std::chrono::seconds(30)))
      << ReadFileBytes(korv::logcore::LogFilePath("Command", "mncmdsvc.log"));
  EXPECT_EQ(ReadFileBytes(prog + "/dialcmd.args"), "-m\na b; c\n$(x)\n");
  EXPECT_EQ(ReadFileBytes(prog + "/myjob.args"), "one\n");
  EXPECT_FALSE(fs::exists(prog + "/notallowed.args"));
  EXPECT_FALSE(fs::exists(Install() / "elsewhere/dialcmd.args"));
}

// A command an administrator saved in a monitor group runs wherever its
// program lies, with the check the monitor applies when it starts it
// itself; the same program asked for by an outside request stays refused
// while the allow list does not name it.
TEST_F(MnCmd, AGroupsOwnCommandRunsWhereverItsProgramLiesAndOutsideRequestsStillNeedTheList) {
  const fs::path scripts = Install() / "scripts";
  fs::create_directories(scripts);
  Recorder(scripts / "cleanup.sh");
  WriteFileBytes(scripts / "notrun.sh", "#!/bin/sh\n");  // not executable
  Start();
  struct Case {
    const char* tag;
    std::vector<std::string> argv;
    bool queued;
  } cases[] = {
      {"MonitorCommand", {(scripts / "cleanup.sh").string(), "C:", "a b"}, true},
      {"CommandExecution", {(scripts / "cleanup.sh").string()}, false},
      {"MonitorCommand", {(scripts / "notrun.sh").string()}, false},
      {"MonitorCommand", {(scripts / "missing.sh").string()}, false},
      {"MonitorCommand", {"scripts/cleanup.sh"}, false},  // relative to nothing
      {"MonitorCommand", {"myjob", "bare"}, true},         // a bare name: the program folder's
  };
  for (const auto& c : cases) EXPECT_EQ(Put(c.tag, c.argv), c.queued) << c.tag << " " << c.argv[0];
  const std::string prog = (Install() / "program").string();
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(scripts / "cleanup.sh.args") && fs::exists(prog + "/myjob.args"); },
                                  std::chrono::seconds(30)))
      << ReadFileBytes(korv::logcore::LogFilePath("Command", "mncmdsvc.log"));
  EXPECT_EQ(ReadFileBytes(scripts / "cleanup.sh.args"), "C:\na b\n");
  EXPECT_EQ(ReadFileBytes(prog + "/myjob.args"), "bare\n");
  const std::string log = ReadFileBytes(korv::logcore::LogFilePath("Command", "mncmdsvc.log"));
  EXPECT_NE(log.find("Refused : program not allowed for the tag. Tag[CommandExecution] [" + (scripts / "cleanup.sh").string()),
            std::string::npos)
      << log;
}

// The program folder of an installation holds links to the built programs:
// a link there runs (under its own name), a link elsewhere to a program of
// the folder does not.
TEST_F(MnCmd, LinksOfTheProgramFolderRunUnderTheirOwnName) {
  const fs::path built = Install() / "built";
  fs::create_directories(built);
  Recorder(built / "mailsendcmd");
  fs::create_symlink(built / "mailsendcmd", Install() / "program" / "mailsendcmd");
  fs::create_symlink(Install() / "program" / "dialcmd", Install() / "program" / "renamed");
  fs::create_symlink(Install() / "program" / "dialcmd", Install() / "elsewhere" / "linked");
  Start();
  const std::string prog = (Install() / "program").string();
  EXPECT_TRUE(Put("Notify", {prog + "/mailsendcmd", "-x"}));
  EXPECT_FALSE(Put("Dialcmd", {prog + "/renamed"}));                               // not the tag's program
  EXPECT_FALSE(Put("Dialcmd", {(Install() / "elsewhere" / "linked").string()}));  // not in the folder
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(built / "mailsendcmd.args"); }, std::chrono::seconds(30)))
      << ReadFileBytes(korv::logcore::LogFilePath("Command", "mncmdsvc.log"));
  EXPECT_EQ(ReadFileBytes(built / "mailsendcmd.args"), "-x\n");
}

// The runner may see a stored command before the folder's sync ends; the
// log still names it queued before it names it started.
TEST_F(MnCmd, TheLogSaysQueuedBeforeStarted) {
  Start(false, {{"LD_PRELOAD", KORV_SLOWDIRSYNC}});
  const std::string prog = (Install() / "program").string();
  ASSERT_TRUE(Put("Dialcmd", {prog + "/dialcmd", "ordered"}));
  const auto log = [] { return ReadFileBytes(korv::logcore::LogFilePath("Command", "mncmdsvc.log")); };
  ASSERT_TRUE(korv::test::WaitFor([&] { return log().find("Ended. Pid[") != std::string::npos; },
                                  std::chrono::seconds(30)))
      << log();
  const std::string l = log();
  const size_t queued = l.find("Queued. Tag[Dialcmd]"), started = l.find("Started. Pid[");
  ASSERT_NE(queued, std::string::npos) << l;
  EXPECT_LT(queued, started) << l;
}

TEST_F(MnCmd, AQueuedCommandSurvivesKill9) {
  Start(true);
  const std::string prog = (Install() / "program").string();
  ASSERT_TRUE(Put("Dialcmd", {prog + "/dialcmd", "kept"}));
  proc_->Terminate(1000, SIGKILL);
  proc_.reset();
  EXPECT_FALSE(fs::exists(prog + "/dialcmd.args"));
  Start();
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(prog + "/dialcmd.args"); }, std::chrono::seconds(30)));
  EXPECT_EQ(ReadFileBytes(prog + "/dialcmd.args"), "kept\n");
}

TEST_F(MnCmd, ACancelDropsWhatWaitsAndLaterCommandsRun) {
  // Without a receiver the cancel fails visibly.
  EXPECT_EQ(MkCmd_CancelQueuedCommands(), 0);
  Start(true);
  const std::string prog = (Install() / "program").string();
  ASSERT_TRUE(Put("Dialcmd", {prog + "/dialcmd", "one"}));
  ASSERT_TRUE(Put("Talk", {prog + "/speechcmd", "two"}));
  auto spooled = [&] {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Install() / "service/cmdqueue", ec)) n += e.path().extension() == ".cmd";
    return n;
  };
  EXPECT_EQ(spooled(), 2);
  EXPECT_EQ(MkCmd_CancelQueuedCommands(), 1);
  EXPECT_EQ(spooled(), 0);
  // Restarted without the hold: nothing cancelled runs, a new command does.
  Stop();
  Start();
  ASSERT_TRUE(Put("Dialcmd", {prog + "/dialcmd", "three"}));
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(prog + "/dialcmd.args"); }, std::chrono::seconds(30)));
  EXPECT_EQ(ReadFileBytes(prog + "/dialcmd.args"), "three\n");
  EXPECT_FALSE(fs::exists(prog + "/speechcmd.args"));
}

TEST_F(MnCmd, RunsQueuedArgumentVectorsWordForWord) {
  // An allowed program that writes its first argument into the file its second names.
  const fs::path writer = Install() / "program" / "writer";
  WriteFileBytes(writer, "#!/bin/sh\nprintf '%s' \"$1\" > \"$2\"\n");
  ::chmod(writer.c_str(), 0755);
  korv::profile::WriteString((Install() / "program/korvane.ini").string(), "AllowCommandExecution", "writer", "1");
  Start();
  const auto out = Install() / "out.txt";
  const std::string arg = "two words; $(touch " + (Install() / "injected").string() + ")";
  ASSERT_TRUE(Put("CommandExecution", {writer.string(), arg, out.string()}));
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(out) && ReadFileBytes(out) == arg; }, std::chrono::seconds(30)));
  EXPECT_FALSE(fs::exists(Install() / "injected"));
  // A program that cannot start is not queued.
  EXPECT_FALSE(Put("CommandExecution", {"/nonexistent/program"}));
  proc_->Kill(SIGTERM);
  const auto st = proc_->Wait(5000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 0);
  proc_.reset();
}

// The lamp and board programs where the line daemon's lookup finds them,
// and only those; a refusal answers with its reason; a lamp's host and
// port are logged, the secrets of each program are not.
TEST_F(MnCmd, SignalTakesTheLampProgramsWhereTheyAreInstalled) {
  const fs::path prog = Install() / "program";
  for (const char* n : {"lampmancmd", "netlampcmd", "nhlampdrv", "isalampcmd", "isarelaycmd", "boardcmd", "nhlampcmd"})
    Recorder(prog / n);
  Recorder(Install() / "elsewhere" / "netlampcmd");
  Start(true);
  struct Case {
    std::vector<std::string> argv;
    const char* refusal;  // null: queued
  } cases[] = {
      {{(prog / "lampmancmd").string(), "-l", "COM3", "-a", "on"}, nullptr},
      {{(prog / "netlampcmd").string(), "-a", "on", "-p", "10000", "-l", "lamp1"}, nullptr},
      {{(prog / "nhlampdrv").string(), "-p", "10001", "-red", "on", "-l", "lamp2"}, nullptr},
      {{(prog / "isalampcmd").string(), "-l", "unit", "-p", "conv-secret"}, nullptr},
      {{(prog / "isarelaycmd").string(), "-l", "unit", "-pw", "relay-secret"}, nullptr},
      {{(prog / "boardcmd").string(), "-i", "board:7000", "-a", "text"}, nullptr},
      // No lamp program is installed under this name.
      {{(prog / "nhlampcmd").string()}, "はパトライト・電光掲示板のプログラムではありません。"},
      {{(Install() / "elsewhere" / "netlampcmd").string()}, "はそのプログラムのフォルダー["},
      {{(prog / "missing-lamp").string()}, "が見つかりません。"},
  };
  for (const auto& c : cases) {
    korv::cmdqueue::Command cmd{"Signal", c.argv, 0, 0};
    std::string why;
    EXPECT_EQ(korv::cmdqueue::Put(cmd, &why), c.refusal == nullptr) << c.argv[0];
    if (c.refusal) EXPECT_NE(why.find(c.refusal), std::string::npos) << c.argv[0] << ": " << why;
    else EXPECT_EQ(why, "") << c.argv[0];
  }
  const std::string log = ReadFileBytes(korv::logcore::LogFilePath("Command", "mncmdsvc.log"));
  EXPECT_NE(log.find("[-p] [10000] [-l] [lamp1]"), std::string::npos) << log;
  EXPECT_NE(log.find("[-p] [10001]"), std::string::npos) << log;
  EXPECT_NE(log.find("[-i] [board:7000]"), std::string::npos) << log;
  for (const char* secret : {"conv-secret", "relay-secret"}) EXPECT_EQ(log.find(secret), std::string::npos) << log;
}

// A lamp command that ends with an error: Message.log names the lamp, its
// notification and what the program said last on its error output.
TEST_F(MnCmd, AFailedLampCommandIsNamedWithItsCause) {
  const fs::path prog = Install() / "program";
  WriteFileBytes(prog / "netlampcmd", "#!/bin/sh\necho 'netlampcmd: first line' >&2\n"
                                      "echo 'netlampcmd: ホストへのコネクトに失敗しました。' >&2\nexit 1\n");
  ::chmod((prog / "netlampcmd").c_str(), 0755);
  WriteFileBytes(prog / "nhlampdrv", "#!/bin/sh\nexit 0\n");
  ::chmod((prog / "nhlampdrv").c_str(), 0755);
  Start();
  ASSERT_TRUE(Put("Signal", {(prog / "netlampcmd").string(), "-a", "on", "-p", "10000", "-i", "42", "-l", "lamp1"}));
  ASSERT_TRUE(Put("Signal", {(prog / "nhlampdrv").string(), "-i", "43", "-l", "lamp2"}));
  const fs::path message = korv::logcore::LogFilePath("Message");
  const std::string want =
      "通知番号[42] パトライト[lamp1:10000]への通知が失敗しました。(コマンドキューから実行: ホストへのコネクトに失敗しました。 終了コード 1)";
  ASSERT_TRUE(korv::test::WaitFor([&] { return korv::codec::TextFromCp932(ReadFileBytes(message)).find(want) != std::string::npos; },
                                  std::chrono::seconds(30)))
      << korv::codec::TextFromCp932(ReadFileBytes(message));
  ASSERT_TRUE(korv::test::WaitFor([&] {
    return ReadFileBytes(korv::logcore::LogFilePath("Command", "mncmdsvc.log")).find("Code[0]") != std::string::npos;
  }, std::chrono::seconds(30)));
  EXPECT_EQ(korv::codec::TextFromCp932(ReadFileBytes(message)).find("lamp2"), std::string::npos) << "it lit";
}

TEST_F(MnCmd, EndsOnTheStopEvent) {
  auto stop = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false);
  ASSERT_TRUE(stop);
  Start();
  EXPECT_TRUE(proc_->IsRunning());
  stop->Set();
  const auto st = proc_->Wait(5000);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 0);
  proc_.reset();
}

}  // namespace
