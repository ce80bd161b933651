// The command action (run here and waited for, or queued) and the
// permission of commands that files ask for.
#include <filesystem>

#include <gtest/gtest.h>

#include "korv/profile.h"
#include "korv/test/fixture.h"
#include "korvhelpers/msgformat.h"
#include "korvmon/notifygroup.h"
#include "korvmon/permission.h"
#include "queue_standin.h"

namespace fs = std::filesystem;
using korv::helpers::CKorvMsgVar;
using korv::montest::QueueStandIn;
using Strings = std::vector<std::string>;

namespace {

class CmdGroup : public korv::mon::CKorvNotifyGroup {
 public:
  void LoadNotify(const korv::helpers::CKorvProfile&, const std::string&) override {}
  void VLog(const char* format, va_list args) const override {
    std::lock_guard<std::mutex> g(mu);
    log += korv::helpers::FormatText(format, args) + "\n";
  }
  void ReportCommandResult(bool ok, const std::string& line) override {
    std::lock_guard<std::mutex> g(mu);
    reports.push_back((ok ? "ok " : "failed ") + line);
  }
  mutable std::mutex mu;
  mutable std::string log;
  Strings reports;
};

class CommandsTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    fs::create_directories(Install() / "program");
    g_.m_strInstallPath = Install().string();
    g_.m_vars.Add(std::make_unique<CKorvMsgVar>("~KorvInstPath~", Install().string()));
    g_.m_vars.Add(std::make_unique<CKorvMsgVar>("~FMonFile~", "a;$(id) \"x\".txt"));
    g_.m_vars.Add(std::make_unique<CKorvMsgVar>("~FMonFilePath~", "/in/sub dir/a;$(id) \"x\".txt"));
  }
  std::string Program(const std::string& name) {
    const fs::path p = Install() / "program" / name;
    fs::copy_file(korv::test::BuiltProgram("korvmon_argvrecorder"), p, fs::copy_options::overwrite_existing);
    return p.string();
  }
  CmdGroup g_;
};

TEST_F(CommandsTest, EntriesBecomeArgumentVectorsWordByWord) {
  struct Case {
    std::string entry;
    Strings argv;
  } cases[] = {
      // Quoted program with a blank, quoted argument text with a variable.
      {"\"/opt/my tools/job\",\"-f ~FMonFile~ --all\"",
       {"/opt/my tools/job", "-f", "a;$(id) \"x\".txt", "--all"}},
      // One field: no arguments; a third field is ignored.
      {"/bin/true", {"/bin/true"}},
      {"/bin/echo,one,two", {"/bin/echo", "one"}},
      // An unquoted argument text with a blank keeps only its first word.
      {"/bin/echo,first second", {"/bin/echo", "first"}},
      // The program takes ~KorvInstPath~ and nothing else.
      {"~KorvInstPath~\\program\\job.exe,\"~FMonFilePath~\"", {Install().string() + "/program/job.exe",
                                                              "/in/sub dir/a;$(id) \"x\".txt"}},
      {"~FMonFile~,x", {"~FMonFile~", "x"}},
      // A quoted word inside the argument text stays one word.
      {"/bin/echo,\"\"\"quoted arg\"\" ~FMonFile~\"", {"/bin/echo", "quoted arg", "a;$(id) \"x\".txt"}},
  };
  for (const auto& c : cases) {
    std::string shown;
    EXPECT_EQ(g_.CommandArgv(c.entry, g_.m_vars, shown), c.argv) << c.entry;
  }
  std::string shown;
  g_.CommandArgv("\"/opt/my tools/job\",\"-f ~FMonFile~\"", g_.m_vars, shown);
  EXPECT_EQ(shown, "\"/opt/my tools/job\" -f a;$(id) \"x\".txt");
}

TEST_F(CommandsTest, MethodOneRunsEachCommandAndWaits) {
  const std::string prog = Program("job");
  g_.m_nExeMethod = 1;
  g_.m_commands = {"~KorvInstPath~/program/job.exe,\"--file ~FMonFilePath~\"", "/no/such/program"};
  ASSERT_EQ(g_.NotifyToCmd(), 1);
  ASSERT_TRUE(korv::mon::WaitCommandThreads(std::chrono::seconds(20)));
  korv::montest::Recorded r;
  ASSERT_TRUE(korv::montest::ReadRecorded(prog + ".rec", r));
  EXPECT_EQ(r.argv, (Strings{prog, "--file", "/in/sub dir/a;$(id) \"x\".txt"}));
  ASSERT_EQ(g_.reports.size(), 2u);
  EXPECT_EQ(g_.reports[0].rfind("ok ", 0), 0u);
  EXPECT_EQ(g_.reports[1], "failed \"/no/such/program\"");
  EXPECT_NE(g_.log.find("[ExecuteCommandThread] Execute Command End. Code[0], Cmd["), std::string::npos) << g_.log;
  EXPECT_NE(g_.log.find("[ExecuteCommandThread] Create Process Error. Code[2], Cmd[\"/no/such/program\"]"),
            std::string::npos);
  EXPECT_NE(g_.log.find("[NotifyToCmd] Cmd-Execute Thread started.ThreadId=["), std::string::npos);
}

TEST_F(CommandsTest, OtherMethodsQueueToTheServiceWhenNoDesktopTakesThem) {
  QueueStandIn desk("korvane_deskcmdqueue", false);
  QueueStandIn queue;
  g_.m_nExeMethod = 0;
  g_.m_commands = {"/bin/echo,~FMonFile~"};
  // The thread copies the variables: a change after the start is not seen.
  ASSERT_EQ(g_.NotifyToCmd(), 1);
  g_.m_vars.RemoveAllObjects();
  ASSERT_TRUE(korv::mon::WaitCommandThreads(std::chrono::seconds(20)));
  ASSERT_TRUE(queue.WaitCount(1));
  auto c = queue.Commands()[0];
  EXPECT_EQ(c.tag, "MonitorCommand");  // a group's own command, not an outside request
  EXPECT_EQ(c.flag, 1);
  EXPECT_EQ(c.argv, (Strings{"/bin/echo", "a;$(id) \"x\".txt"}));
  EXPECT_NE(g_.log.find("Cmd Entry(service). Cmd["), std::string::npos);

  // Taken by the desktop.
  desk.SetAccept(true);
  ASSERT_EQ(g_.NotifyToCmd(), 1);
  ASSERT_TRUE(korv::mon::WaitCommandThreads(std::chrono::seconds(20)));
  EXPECT_EQ(desk.Commands().size(), 1u);
  EXPECT_NE(g_.log.find("Cmd Entry(dtp). Cmd["), std::string::npos);

  // Nobody takes it.
  desk.SetAccept(false);
  queue.SetAccept(false);
  ASSERT_EQ(g_.NotifyToCmd(), 1);
  ASSERT_TRUE(korv::mon::WaitCommandThreads(std::chrono::seconds(20)));
  EXPECT_NE(g_.log.find("Cmd Entry Error. Code["), std::string::npos);
  EXPECT_EQ(g_.reports.back().rfind("failed ", 0), 0u);
}

TEST_F(CommandsTest, PermissionFollowsTheAllowListAndFailsClosed) {
  const std::string inst = Install().string();
  const std::string ini = (Install() / "program" / "korvane.ini").string();
  const std::string job = Program("myjob"), other = Program("other"), lamp = Program("lampmancmd");
  fs::create_directories(Install() / "temp");
  const std::string temp = (Install() / "temp" / "myjob").string();
  fs::copy_file(job, temp);
  fs::create_symlink(other, Install() / "program" / "alias");

  // No keys: nothing but the built-in lamp commands.
  EXPECT_FALSE(korv::mon::AllowedProgram("myjob", inst));
  EXPECT_TRUE(korv::mon::AllowedProgram("lampmancmd.exe", inst));
  EXPECT_TRUE(korv::mon::AllowedProgram(lamp, inst));

  ASSERT_TRUE(korv::profile::WriteString(ini, "AllowCommandExecution", "myjob.exe", "1"));
  ASSERT_TRUE(korv::profile::WriteString(ini, "AllowCommandExecution", "other", "2"));
  ASSERT_TRUE(korv::profile::WriteString(ini, "AllowCommandExecution", temp, "1"));
  struct Case {
    std::string word;
    bool allowed;
  } cases[] = {
      {"myjob", true},
      {"myjob.exe", true},
      {"MYJOB", false},  // another file
      {job, true},
      {Install().string() + "/program/../program/myjob", true},
      {"other", false},           // value 2
      {"alias", false},           // a link to a refused program
      {temp, true},               // named by its absolute path
      {"temp/myjob", false},      // a relative folder names nothing
      {"/bin/sh", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(korv::mon::AllowedProgram(c.word, inst).has_value(), c.allowed) << c.word;
  EXPECT_EQ(*korv::mon::AllowedProgram("myjob.exe", inst), fs::canonical(job).string());
}

TEST_F(CommandsTest, ProtocolHeaderLogLines) {
  korv::mon::PutProtocolHeaderLog("%s[%s]", "_$Command_Execution", "job a b");
  korv::mon::PutProtocolHeaderLog("実行できないコマンドです。コマンド名：%s", "x");
  const std::string text = korv::test::ReadFileBytes(Install() / "log" / "Protocolhdr.log");
  EXPECT_NE(text.find("] _$Command_Execution[job a b]\r\n"), std::string::npos) << text;
}

}  // namespace
