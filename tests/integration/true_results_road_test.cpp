// Results that read "success" where nothing happened, on the installation
// korvinit makes, each made to happen through the program a person uses:
// a desktop item the web console stored (its entry line carries no PC) and
// lamps without an address, walked by the real service tree and line
// daemon; a network lamp named without a port, lit through the services
// table korvinit wrote (the tree's relay converter simulator on that port,
// in the test's own network namespace); a direct request whose failure line
// names its group and net as the service does; trapimport given a file of
// another form. Each is refused or failed by name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "devsim/devsim.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/sysroot.h"
#include "korv/test/serviceroad.h"
#include "korv/test/webconsole.h"
#include "korvdat.h"
#include "netdat.h"
#include "walkpace.h"

namespace {

namespace fs = std::filesystem;
using korv::test::WaitFor;
using namespace std::chrono_literals;

using korv::test::Occurrences;

// The port of korvinit's services table for "netlampdrv".
constexpr int kLampServicePort = 10000;

class TrueResultsRoad : public korv::test::ServiceRoadTest {
 protected:
  void SetUp() override {
    // Before anything starts a thread: the lamps' ports are this test's.
    ASSERT_TRUE(devsim::EnterPrivateNetns()) << "no private network namespace here";
    ServiceRoadTest::SetUp();
    if (HasFatalFailure()) return;
    TKorvRegDat().Load();
    ldtest::WalkWithoutPauses();
  }
  std::string Log(const std::string& name) const { return LogText(name); }
  std::string Why() const {
    return "Message.log:\n" + Log("Message.log") + "\nmncmdsvc.log:\n" + Log("mncmdsvc.log") + "\nsmain.log:\n" +
           Smain();
  }
  // fileOption: the option of the request's text (-fm for a mail, -fc for an agent).
  int Dialcmd(const std::vector<std::string>& args, const std::string& fileOption = "-fm") {
    const fs::path msg = Install() / "temp" / "road.txt";
    korv::test::WriteFileBytes(msg, "Subject: road\r\n\r\nrack 3 down\r\n");
    std::vector<std::string> argv{(Install() / "program" / "dialcmd").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {fileOption, msg.string()});
    auto p = korv::Process::Spawn(argv);
    if (!p) return -1;
    auto st = p->Wait(30000);
    return st ? st->ShellCode() : -1;
  }
  // A relay converter lamp on the network as the lamp dialog stores it.
  static std::unique_ptr<TKorvNetItemPLanp> Relay(const std::string& title, const std::string& location, bool wait) {
    auto l = std::make_unique<TKorvNetItemPLanp>();
    l->Title = title;
    l->PLampType = 1;
    l->IsRemote = true;
    l->RemoteType = 2;  // a converter on the network
    l->RelayNo = "2";
    l->Action = 1;
    l->Location = location;
    l->Password = TKorvCrypt().Encode("");
    l->NoWaitOfAction = !wait;
    return l;
  }
};

TEST_F(TrueResultsRoad, ItemsWithoutAReceiverFailByNameAndALampWithoutAPortLights) {
  // The converter on the port of the services table korvinit wrote.
  devsim::Sim lamp("relaysim", "S -> G0\n* -> Y\n",
                   {"--tcp", std::to_string(kLampServicePort), "--framed"}, Install().parent_path() / "lamp");
  ASSERT_TRUE(lamp.Ok());
  ASSERT_EQ(lamp.Port(), kLampServicePort);

  // A desktop item as the web console stores it: its entry line names no
  // PC; the reply says so, and the net is stored.
  const std::vector<std::string> header = {
      "Subject: _%Korvane_WEBCONSOLE_Message", "From: web@example.org", "To: korvane@example.org",
      "_%Korvane_WEBCONSOLE_REQUEST: NEntry", "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_7",
      "_%Korvane_WEBCONSOLE_RECEIVE: r7.txt"};
  const korv::test::WebRun run = korv::test::RunWebProgram(
      Install(), "wcnet",
      korv::test::WebRequestText(header, {"[Net]", "NewEntry=1", "NetID=0002", "NetGrpID=001", "Comment=desk",
                                          "Count=1", "Entry0=,260,受付PC,,0,,0,,0"}));
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  const std::string reply = korv::codec::TextFromCp932(run.Reply());
  EXPECT_NE(reply.find("KorvWBH-Error_106 Item Without Receiver.\r\n"), std::string::npos) << reply;
  EXPECT_NE(reply.find("デスクトップ[受付PC]には通知先のPCがまだありません。"), std::string::npos) << reply;

  // Lamps as the net editor stores them.
  {
    TKorvNet n("001");
    n.Comment = "lamps";
    n.AllNotify = true;  // every item, whatever the one before did
    n.Add(Relay("no address", "", true));
    n.Add(Relay("no address, not waited", "", false));
    n.Add(Relay("no port", "127.0.0.1", true));
    n.AssignNewId(KorvJoinPath(TKorvRegDat::GetGroupDir(), "group.001"), "0003", "001");
  }
  StartService();
  ASSERT_TRUE(WaitFor([&] { return Log("mncmdsvc.log").find("Start. MaxProcess[") != std::string::npos; }, 120s))
      << Why();
  ASSERT_EQ(Dialcmd({"-ni", "001/0002"}), 0);
  ASSERT_EQ(Dialcmd({"-ni", "001/0003"}), 0);
  // A direct request to a message agent that is not there.
  ASSERT_EQ(Dialcmd({"-c", "NET:127.0.0.1:9"}, "-fc"), 0);

  const std::string noPc = "デスクトップへの通知が失敗しました。(通知先のPCが設定されていません)";
  const std::string noAddress = "パトライトへの通知が失敗しました。(パトライトのアドレスが設定されていません)";
  const std::string lit = "パトライトへの通知が成功しました。";
  const std::regex direct("通知番号\\[[0-9]+\\] 001,0000,\\*\\*\\*\\* メッセージエージェント\\[127\\.0\\.0\\.1\\]への通知が失敗しました。");
  ASSERT_TRUE(WaitFor([&] {
    const std::string log = Log("Message.log");
    return Occurrences(log, noPc) >= 1 && Occurrences(log, noAddress) >= 2 && Occurrences(log, lit) >= 1 &&
           std::regex_search(log, direct);
  }, 90s)) << Why();
  const std::string log = Log("Message.log");
  EXPECT_EQ(log.find("デスクトップへの通知が成功しました。"), std::string::npos) << log;
  EXPECT_EQ(Occurrences(log, lit), 1u) << log;
  EXPECT_EQ(log.find(",,"), std::string::npos) << log;
  // Asked its status, then switched.
  EXPECT_TRUE(WaitFor([&] { return lamp.Data("RECV").size() >= 2; }, 30s)) << Why();
}

// trapimport given a file that is not its exchange form, run by an
// operator (a uid with no other rights, of the group korvane): refused by
// name on the terminal, non-zero, the trap configuration left as it was.
TEST_F(TrueResultsRoad, TrapimportRefusesAFileOfAnotherFormByName) {
  if (korv::KorvaneGid() < 0) GTEST_SKIP() << "no korvane group here";
  constexpr uid_t kOperator = 64995;
  const fs::path dir = Install().parent_path() / "ov";
  fs::create_directories(dir);
  ::chmod(Install().parent_path().c_str(), 0711);  // the operator passes through the temporary base
  // The node manager's folder, the operator's to write in.
  ASSERT_EQ(::chown(dir.c_str(), kOperator, static_cast<gid_t>(korv::KorvaneGid())), 0);
  const fs::path conf = dir / "trapd.conf";
  const std::string confText = "VERSION 3\r\nEVENT linkDown .1.3.6.1.6.3.1.1.5.3 \"Status Alarms\" Warning\r\n"
                               "FORMAT link down $*\r\nEXEC /usr/bin/logger down\r\nSDESC\r\nEDESC\r\n";
  korv::test::WriteFileBytes(conf, confText);
  ASSERT_EQ(::chown(conf.c_str(), kOperator, static_cast<gid_t>(korv::KorvaneGid())), 0);
  // snmptrapd's own configuration, as Debian's package installs it.
  std::string snmptrapd = korv::test::ReadFileBytes("/etc/snmp/snmptrapd.conf");
  if (snmptrapd.empty())
    snmptrapd = "authCommunity log,execute,net public\ntraphandle default /usr/sbin/snmptthandler\n";
  const struct {
    const char* what;
    std::string bytes;
  } files[] = {
      {"snmptrapd.conf", snmptrapd},
      {"one line of 5 MiB", std::string(5u << 20, 'x')},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.what);
    const fs::path in = dir / "other.txt";
    korv::test::WriteFileBytes(in, f.bytes);
    ::chmod(in.c_str(), 0644);
    const fs::path err = dir / "stderr.txt";
    korv::SpawnOptions o;
    o.stderrSpec = korv::StdioSpec::ToFile(err);
    o.stdoutSpec = korv::StdioSpec::Null();
    o.env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
    o.unsetIfEmpty = true;
    auto p = korv::Process::Spawn({"setpriv", "--reuid=" + std::to_string(kOperator), "--regid=65534",
                                   "--groups=" + std::to_string(korv::KorvaneGid()), "--",
                                   (Install() / "program" / "trapimport").string(), "-f", conf.string(), "-i",
                                   in.string()},
                                  o);
    ASSERT_TRUE(p);
    const int code = korv::test::EndCode(*p, 60000);
    const std::string said = korv::test::ReadFileBytes(err);
    EXPECT_EQ(code, 2) << said;
    EXPECT_NE(said.find(in.string() + "はエクスポートファイルの形式ではありません"), std::string::npos) << said;
    EXPECT_EQ(korv::test::ReadFileBytes(conf), confText);
    size_t kept = 0;
    for (const auto& e : fs::directory_iterator(dir)) kept += e.path().filename().string().rfind("trapd", 0) == 0;
    EXPECT_EQ(kept, 1u) << "no backup of a file that was not rewritten";
  }
}

}  // namespace
