#include "korvnotify/shellcmd.h"
#include "korvrecords/textfield.h"

#include "groupinfolib.h"
#include "korv/registry.h"
#include "korv/test/nondefault.h"
#include "korv/test/treescan.h"
#include "korvnotify/mrb.h"
#include "msglib.h"
#include "notifystacklib.h"
#include "texts_fixture.h"

namespace korv::notify::testing {
namespace {

class ShellCmdTest : public TextsTest {
 protected:
  std::string CommandLog() {
    return korv::codec::TextFromCp932(
        korv::test::ReadFileBytes(korv::logcore::LogFilePath("Command")));
  }
};

// The runner starts the program with exactly its argument vector, waits
// when asked, and writes the public command log.
TEST_F(ShellCmdTest, Exec3StartsTheArgumentVector) {
  std::string rec = InstallRecorder(Install() / "program", "notifier");
  ::setenv("KORV_RECORD_EXIT", "7", 1);
  int status = -1;
  Args args = {"notifier", "-m", "two words", "; rm -rf /", "$(id)", "日本語"};
  ASSERT_EQ(bel_shell_exec3(st, (Install() / "program").string(), args, &status, true), 1);
  EXPECT_EQ(status, 7);
  auto recs = Records();
  ASSERT_EQ(recs.size(), 1u);
  Args want = args;
  want[0] = rec;
  EXPECT_EQ(recs[0], want);
  std::string log = CommandLog();
  EXPECT_NE(log.find(KorvMsgText(613)), std::string::npos);
  EXPECT_NE(log.find("notifier"), std::string::npos);

  // Without waiting: status 0, the program still runs to its end.
  ::unsetenv("KORV_RECORD_EXIT");
  ASSERT_EQ(bel_shell_exec3(st, {}, {rec, "later"}, &status, false), 1);
  EXPECT_EQ(status, 0);
  auto more = WaitRecords(2);
  ASSERT_EQ(more.size(), 2u);
  EXPECT_EQ(more[1], (Args{rec, "later"}));
  EXPECT_TRUE(korv::test::WaitFor([] { return bel_shell_reap() == 0; }));

  // A program that does not exist: status 1 and the failure in the command log.
  ASSERT_EQ(bel_shell_exec3(st, {}, {(Install() / "program/none").string()}, &status, true), 0);
  EXPECT_EQ(status, 1);
  log = CommandLog();
  EXPECT_NE(log.find("エラーコード[2]"), std::string::npos) << log;
}

// One retry of a lamp command whose lamp did not answer, after
// ShellRetryIval seconds; never for the serial command's code 3 nor for a
// crashed command.
TEST_F(ShellCmdTest, LampCommandRetry) {
  fs::path bin = inst_->Base() / "bin";
  std::string net = InstallRecorder(bin, "netlampcmd");
  std::string serial = InstallRecorder(bin, "lampmancmd");
  struct Case {
    std::string program;
    const char* exitCode;
    size_t runs;
  } cases[] = {
      {net, "3", 2}, {net, "2", 1}, {net, "0", 1}, {serial, "3", 1}, {serial, "5", 2},
      {net, "128", 1},  // an exception status
  };
  for (const auto& c : cases) {
    fs::remove(recordFile);
    ::setenv("KORV_RECORD_EXIT", c.exitCode, 1);
    int status = -1;
    ASSERT_EQ(bel_shell_create_process(st, {c.program, "-a", "on"}, true, &status), 1);
    EXPECT_EQ(status, std::atoi(c.exitCode));
    EXPECT_EQ(Records().size(), c.runs) << c.program << " " << c.exitCode;
  }
}

TEST_F(ShellCmdTest, SignalLampRequestsAreQueuedAsVectors) {
  QueueCapture queue;
  ASSERT_TRUE(queue.Ok());
  // Lamp programs installed elsewhere, one named as a Windows path.
  ASSERT_TRUE(korv::test::UseSerialLampFolder("C:\\Lamp\\Serial"));
  ASSERT_TRUE(korv::test::UseNetLampFolder("/opt/lamp"));
  struct Case {
    std::string text;
    Args want;  // empty: refused, nothing queued
  } cases[] = {
      {"SignalLamp/COM3", {"/Lamp/Serial/lampmancmd", "-l", "COM3", "-a", "on", "-s", "all"}},
      {"SignalLamp_OFF/10.0.0.5:1234",
       {"/opt/lamp/netlampcmd", "-l", "10.0.0.5", "-p", "1234", "-a", "off", "-s", "all"}},
      {"SignalLamp/lamp01", {"/opt/lamp/netlampcmd", "-l", "lamp01", "-a", "on", "-s", "all"}},
      {"SignalLamp/-s", {}},
      {"SignalLamp/host -p 9", {}},
      {"SignalLamp/host:port", {}},
      {"SignalLamp/COM3 -x", {}},
  };
  size_t expected = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(bel_exec_signal_lamp(st, c.text, 0), 0);
    if (c.want.empty()) continue;
    auto got = queue.Take(++expected);
    ASSERT_EQ(got.size(), expected) << c.text;
    EXPECT_EQ(got.back().tag, "Signal");
    EXPECT_EQ(got.back().argv, c.want) << c.text;
  }
  // The refused ones never reach the queue.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(queue.Take(expected + 1, std::chrono::milliseconds(100)).size(), expected);
}

TEST_F(ShellCmdTest, LampWithoutFolderUsesTheProgramFolderAndFailsWithoutQueue) {
  int status = -1;
  // No receiver: not queued.
  EXPECT_EQ(bel_shell_exec_sysranp(st, {}, {"netlampcmd", "-l", "h"}, &status, 0), 0);
  EXPECT_EQ(status, 1);
  QueueCapture queue;
  ASSERT_EQ(bel_shell_exec_sysranp(st, {}, {"netlampcmd", "-l", "h"}, &status, 0), 1);
  EXPECT_EQ(status, 0);
  auto got = queue.Take(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].argv, (Args{inst + "/program/netlampcmd", "-l", "h"}));
}

TEST_F(ShellCmdTest, LampLinesOfRequestFiles) {
  QueueCapture queue;
  ASSERT_TRUE(korv::test::UseNetLampFolder("/opt/lamp"));
  ASSERT_TRUE(korv::test::UseSerialLampFolder("/opt/serial"));
  EXPECT_EQ(bel_exec_lamp_direct(st, "COM", "COM2", "on", "1:3"), 1);
  EXPECT_EQ(bel_exec_lamp_direct(st, "NET", "10.1.1.1", "off", "all"), 1);
  EXPECT_EQ(bel_exec_lamp_direct(st, "COM", "COM0", "on", "all"), 0);
  EXPECT_EQ(bel_exec_lamp_direct(st, "NET", "-x", "on", "all"), 0);
  EXPECT_EQ(bel_exec_lamp_direct(st, "NET", "h", "on", "all -y"), 0);
  EXPECT_EQ(bel_exec_lamp_direct(st, "NET", "h", "blink", "all"), 0);
  for (const char* relays : {"17", "1:", "la", "all:1", "0", "1::2", ""})
    EXPECT_EQ(bel_exec_lamp_direct(st, "NET", "h", "on", relays), 0) << relays;
  auto got = queue.Take(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].argv, (Args{"/opt/serial/lampmancmd", "-l", "COM2", "-a", "on", "-s", "1:3"}));
  // The password of a "NET:" line is never passed: netlampcmd has no option for it.
  EXPECT_EQ(got[1].argv, (Args{"/opt/lamp/netlampcmd", "-l", "10.1.1.1", "-a", "off", "-s", "all"}));
}

TEST_F(ShellCmdTest, EventCommandRunsUnconverted) {
  std::string rec = InstallRecorder(Install() / "program", "onstart");
  // Quoted whole, as the registry mirror writes a value with quotes at its ends.
  SetIni("ROOT\\Setting\\Command\\SvcStart", "Command",
         "\"\"" + rec + "\" started \"~ComputerName~ now\"\"");
  EXPECT_EQ(bel_shell_event_command(st, "SvcStart"), 0);
  EXPECT_EQ(bel_shell_event_command(st, "SvcStop"), 0);  // none set
  auto recs = WaitRecords(1);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0], (Args{rec, "started", "~ComputerName~ now"}));

  QueueCapture queue;
  SetIni("ROOT\\Setting\\Command\\ModemError", "Command", "SignalLamp/COM1");
  EXPECT_EQ(bel_shell_event_command(st, "ModemError"), 0);
  auto got = queue.Take(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].argv[2], "COM1");
}

// A net command of the group file: variables are expanded inside each
// word, so request texts (node name, environment values) stay one argument.
TEST_F(ShellCmdTest, NetCommandExpandsPerWord) {
  std::string rec = InstallRecorder(Install() / "program", "netcmd");
  fs::path group = Install() / "lib/group/group.001";
  ASSERT_TRUE(
      korv::test::OwnGroupFile(group, "[0002]\nCmdNotify=\"" + rec +
                                          "\" -h ~node~ -n ~notifynumber~ -g ~NotifyGroupID~ -e %TARGET% id=~id1~\n"
                                          "CmdEnd=SignalLamp/~node~\nCmdInit=%dialcmd/-x 0003\n"));
  fs::path env = Install() / "temp" / "env.ini";
  WriteCp932(env, "[DialcmdEnv]\r\nTARGET=a b -c \"d\"\r\n");

  auto contents = std::make_unique<KorNotifyContents>();
  std::memset(contents.get(), 0, sizeof *contents);
  (void)korv::records::SetFieldText(contents->NodeName, "web01 -rf /; $(x)");
  (void)korv::records::SetFieldText(contents->DialcmdEnvFile, env.c_str());
  contents->UseDialcmdEnv = 1;
  ASSERT_TRUE(KORSaveNotifyAddInfo(41, contents.get()));
  NSTK e{};
  e.NSTKID = 41;
  e.ns_contents = 1;
  e.ns_time = 1700000000;

  UserProperty user{"taro", "当番"};
  EXPECT_EQ(bel_shell_netcom(st, "001", "0002", "CmdNotify", &e, &user), 0);
  auto recs = WaitRecords(1);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0], (Args{rec, "-h", "web01 -rf /; $(x)", "-n", "41", "-g", "001", "-e",
                           "a b -c \"d\"", "id=0002"}));

  // A lamp command whose target came from the request is checked first.
  QueueCapture queue;
  EXPECT_EQ(bel_shell_netcom(st, "001", "0002", "CmdEnd", &e, nullptr), 0);
  (void)korv::records::SetFieldText(contents->NodeName, "lamp7:10000");
  ASSERT_TRUE(KORSaveNotifyAddInfo(41, contents.get()));
  EXPECT_EQ(bel_shell_netcom(st, "001", "0002", "CmdEnd", &e, nullptr), 0);
  auto got = queue.Take(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].argv, (Args{inst + "/program/netlampcmd", "-l", "lamp7", "-p", "10000", "-a",
                               "on", "-s", "all"}));

  // "%dialcmd/" goes to the re-invocation with its words.
  std::vector<Args> dialcmd;
  bel_shell_set_dialcmd_hook(
      [&](DmState&, const std::vector<std::string>& words, NSTK* entry) {
        EXPECT_EQ(entry, &e);
        dialcmd.push_back(words);
      });
  EXPECT_EQ(bel_shell_netcom(st, "001", "0002", "CmdInit", &e, nullptr), 0);
  bel_shell_set_dialcmd_hook({});
  ASSERT_EQ(dialcmd.size(), 1u);
  EXPECT_EQ(dialcmd[0], (Args{"%dialcmd/-x", "0003"}));

  // No command set: nothing; a group file that cannot be named: an error code.
  EXPECT_EQ(bel_shell_netcom(st, "001", "0002", "CmdUser", &e, nullptr), 0);
  EXPECT_EQ(bel_shell_netcom(st, "0/1", "0002", "CmdNotify", &e, nullptr), 9002);
  EXPECT_EQ(Records().size(), 1u);
}

// Command lines of return-value actions: the same word split, with the
// entry's variables and the caller's extra ones.
TEST_F(ShellCmdTest, ConfiguredCommandTextWithExtraVariables) {
  std::string rec = InstallRecorder(Install() / "program", "onreturn");
  auto contents = std::make_unique<KorNotifyContents>();
  std::memset(contents.get(), 0, sizeof *contents);
  (void)korv::records::SetFieldText(contents->NodeName, "a b");
  ASSERT_TRUE(KORSaveNotifyAddInfo(8, contents.get()));
  NSTK e{};
  e.NSTKID = 8;
  e.ns_contents = 1;
  EXPECT_EQ(bel_shell_run_command_text(st, rec + " rc=~cmdreturnvalue~ ~node~ ~id1~", &e, "001", 3,
                                       {{"~cmdreturnvalue~", "4 --force"}}),
            0);
  auto recs = WaitRecords(1);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0], (Args{rec, "rc=4 --force", "a b", "0003"}));
  EXPECT_EQ(bel_shell_run_command_text(st, "   ", nullptr, "001", 0), 0);
}

TEST(ResultCodes, SystemErrorTable) {
  struct Case {
    int err, want;
  } cases[] = {{0, 0},      {5, 1011},  {32, 1011}, {1168, 1003}, {2, 1005}, {3, 1005},
               {6, 9002},   {8, 1001},  {14, 1001}, {10, 1007},   {11, 1004}, {234, 1002},
               {29, 1009},  {30, 1009}, {33, 1009}, {50, 1008},   {87, 1000}};
  for (const auto& c : cases) EXPECT_EQ(bel_result_from_syserror(c.err), c.want) << c.err;
  EXPECT_EQ(bel_result_from_errno(ENOENT), 1005);
  EXPECT_EQ(bel_result_from_errno(EACCES), 1011);
  EXPECT_EQ(bel_result_from_errno(ENOMEM), 1001);
  EXPECT_EQ(bel_result_from_errno(EXDEV), 1000);
}

// The one road: a command that cannot run (missing, not a plain file, a
// relative path, a bare name the program folder lacks) or that ends with an
// error gets its Message.log line with its name and cause; an ordinary one
// none.
TEST_F(ShellCmdTest, ACommandThatCannotRunOrFailsIsNamedInTheMessageLog) {
  const std::string ok = InstallRecorder(Install() / "program", "fine");
  fs::create_directories(Install() / "temp" / "adir");
  struct Case {
    Args args;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{"/usr/bin/no-such-init", "--start"},
       "[/usr/bin/no-such-init --start]を実行できませんでした。プログラム[/usr/bin/no-such-init]が見つかりません。"},
      {{(Install() / "temp" / "adir").string()},
       "を実行できませんでした。プログラム[" + (Install() / "temp" / "adir").string() +
           "]は実行できるファイルではないため、実行が許可されません。"},
      {{"bin/tool"}, "[bin/tool]を実行できませんでした。プログラム[bin/tool]は絶対パスでもプログラムフォルダのプログラム名でもないため、実行が許可されません。"},
      {{"no-such-tool"}, "[no-such-tool]を実行できませんでした。プログラム[no-such-tool]が見つかりません。"},
      {{"/bin/false"}, "ネットの開始コマンド[/bin/false]がエラーで終了しました。(終了コード 1)"},
  };
  const CommandName name{"通知番号[5] 001,0002", "ネットの開始コマンド"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    int status = -1;
    bel_shell_exec3(st, {}, c.args, &status, true, name);
    const std::string log = korv::codec::TextFromCp932(korv::test::ReadFileBytes(Install() / "log" / "Message.log"));
    EXPECT_NE(log.find("通知番号[5] 001,0002 ネットの開始コマンド"), std::string::npos) << log;
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
  }
  // Not waited for: named when the end is collected.
  int status = -1;
  ASSERT_EQ(bel_shell_exec3(st, {}, {"/bin/sh", "-c", "exit 3"}, &status, false, name), 1);
  EXPECT_TRUE(korv::test::WaitFor([&] {
    bel_shell_reap();
    return korv::codec::TextFromCp932(korv::test::ReadFileBytes(Install() / "log" / "Message.log"))
               .find("[/bin/sh -c \"exit 3\"]がエラーで終了しました。(終了コード 3)") != std::string::npos;
  })) << korv::codec::TextFromCp932(korv::test::ReadFileBytes(Install() / "log" / "Message.log"));
  const size_t before = korv::test::ReadFileBytes(Install() / "log" / "Message.log").size();
  ASSERT_EQ(bel_shell_exec3(st, {}, {"fine"}, &status, true, name), 1);
  EXPECT_EQ(korv::test::ReadFileBytes(Install() / "log" / "Message.log").size(), before) << "an ordinary end says nothing";
  (void)ok;
}

// Every command the notification service, its line daemons and the IP
// telephone service start goes through the road: no other file of theirs
// starts a process, but those that start the service's own programs.
TEST(CommandRoadTree, NoCommandOfTheServiceIsStartedAroundTheRoad) {
  const std::vector<std::string> folders = {"services/notify/", "services/linedaemon/", "telephony/ip/ipphonesvc/"};
  const std::vector<std::string> allowed = {
      "services/notify/texts/src/shellcmd.cpp",    // the road
      "services/notify/children/src/children.cpp",  // the service's own child programs
      "services/notify/alertcore/src/ports.cpp",    // the line daemons
  };
  std::vector<std::string> found;
  for (const auto& f : korv::test::ProductionSources(KORV_SOURCE_DIR)) {
    const std::string rel = f.rel.string();
    bool ours = false;
    for (const auto& d : folders) ours = ours || rel.rfind(d, 0) == 0;
    if (!ours || std::find(allowed.begin(), allowed.end(), rel) != allowed.end()) continue;
    for (const char* start : {"Process::Spawn", "posix_spawn", "posix_spawnp", "execv", "execvp", "execve", "execl", "execlp", "popen", "system", "fork"})
      for (const auto& c : korv::test::CallsOf(f.text, start)) found.push_back(rel + ":" + std::to_string(c.line) + " " + start);
  }
  EXPECT_TRUE(found.empty()) << [&] {
    std::string s;
    for (const auto& x : found) s += x + "\n";
    return s;
  }();
}

}  // namespace
}  // namespace korv::notify::testing
