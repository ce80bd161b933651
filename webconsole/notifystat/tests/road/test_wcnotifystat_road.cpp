// The road of a call-out status request: swaks sends it through a private
// postfix into a private dovecot; the POP3 client fetches it into TempPOP3;
// agentsvc checks the command password line and starts the real
// wcnotifystat from the installation korvinit made, while the real
// notification service calls out a net (its call never answered); the
// reply leaves the OutBox through postfix and is fetched back by POP3.
#include <signal.h>

#include "agent_mail_road.h"
#include "korv/test/mailpeers.h"
#include "korv/test/mtapeers.h"
#include "korv/test/nondefault.h"
#include "korvdat.h"
#include "maillib.h"
#include "netdat.h"
#include "notifystacklib.h"

namespace {

using namespace agenttest;

class WcnotifystatRoad : public AgentMailRoadTest {
 protected:
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(20000, SIGTERM);
    svc_.reset();
    TKorvRegDat::Reset();
    AgentMailRoadTest::TearDown();
  }
  static void WriteCp932(const fs::path& p, const std::string& utf8) {
    std::string crlf;
    for (char c : utf8) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    WriteFileBytes(p, korv::codec::TextToCp932(crlf));
  }
  void StartAll() {
    ASSERT_NO_FATAL_FAILURE(CreateInstall("wcnotifystat"));
    ASSERT_NO_FATAL_FAILURE(StartRoad("korvnstkroad"));
    // One line, whose call is never answered: the walk stays at the first destination.
    Dword("Setting\\Port\\1", "ModemType", 0);
    Dword("Setting\\Port\\1", "PortType", 2);

    // The net, stored by the class library: a telephone user and a lamp with a password.
    ASSERT_TRUE(korv::test::OwnGroupFileBytes(Install(), "userlib.dat", "[taro]\r\nTelephone1=0311110001\r\nTelephoneRepeat=1\r\n"));
    ASSERT_TRUE(korv::test::ServiceCopyOf(Install(), "lib/group/userlib.dat"));
    TKorvRegDat::Reset();
    TKorvRegDat().Load();
    TKorvNet net("001");
    net.FileName = (Install() / "lib/group/group.001").string();
    net.NetId = "0001";
    auto taro = std::make_unique<TKorvNetItem>();
    taro->Name = "taro";
    net.Add(std::move(taro));
    auto lamp = std::make_unique<TKorvNetItemPLanp>();
    lamp->IsRemote = true;
    lamp->Location = "10.0.0.9";
    lamp->Password = TKorvCrypt().Encode("lamp-secret");
    net.Add(std::move(lamp));
    net.Save();
    ASSERT_TRUE(korv::test::ServiceCopyOf(Install(), "lib/group/group.001"));

    // The service without its own agent (the test's agent serves the mail)
    // and with the line daemon's double, which never answers the call.
    const fs::path program = Install() / "program";
    // The service starts by copying the settings into its folder: both copies alike.
    ASSERT_TRUE(korv::test::SettingsLikeServiceCopy(Install(), "lib/Network/network.dat"));
    fs::remove(program / "agentsvc");
    // The service starts the line daemon from its own folder (links of
    // korvinit's lead to the build's): copies in program/, so the double is
    // found there.
    for (const auto& [from, to] : {std::pair<const char*, const char*>{"alertcore_linedouble", "linedaemon"},
                                   {"alertcore", "alertcore"}, {"korvanesvc", "korvanesvc"}}) {
      fs::remove(program / to);
      fs::copy_file(korv::test::BuiltProgram(from), program / to);
    }
    korv::SpawnOptions opt;
    opt.env = {{"KORV_LINEDOUBLE_RESULT_1", "none"}};
    opt.stdoutSpec = korv::StdioSpec::ToFile(Install() / "svc.out", true);
    opt.stderrSpec = korv::StdioSpec::ToFile(Install() / "svc.out", true);
    svc_ = korv::Process::Spawn({(program / "korvanesvc").string(), "001"}, opt);
    ASSERT_TRUE(svc_);
    // The line set-up of a configured port takes its time.
    ASSERT_TRUE(korv::test::WaitFor([&] { return Smain().find("main loop start.") != std::string::npos; },
                                    std::chrono::seconds(150)))
        << Smain() << ReadFileBytes(Install() / "svc.out");
    korv::SpawnOptions d;
    auto dial = korv::Process::Spawn({(program / "dialcmd").string(), "-ni", "0001", "-v", "disk low"}, d);
    ASSERT_TRUE(dial);
    auto rc = dial->Wait(30000);
    ASSERT_TRUE(rc && rc->ShellCode() == 0);
    ASSERT_TRUE(korv::test::WaitFor(
        [&] {
          char v[32];
          return KORGetNotifyStatusValue(1, "EntryNo", v, sizeof v) == 1;
        },
        std::chrono::seconds(60)))
        << Smain();
    StartAgent();
  }
  std::string Smain() { return korv::codec::TextFromCp932(ReadFileBytes(Install() / "log" / "smain.log")); }
  // The one request served, its reply fetched back.
  std::string Serve() { return AgentMailRoadTest::Serve(1); }

  std::unique_ptr<korv::Process> svc_;
};

TEST_F(WcnotifystatRoad, NstkGetThroughPostfixDovecotAndTheAgent) {
  ASSERT_NO_FATAL_FAILURE(StartAll());
  road_.SendConsoleRequest("NstkGet", "Web#Pass1\n");
  const std::string reply = Serve();
  EXPECT_NE(reply.find("_%Korvane_WEBCONSOLE_REQUEST: NstkGet"), std::string::npos) << reply;
  for (const char* line : {"\r\n[1]\r\n", "\r\nNetId=0001\r\n", "\r\nEntry0=taro,0\r\n", "\r\nCount=2\r\n",
                           "\r\nCompleted=FALSE\r\n", "\r\nResult0=P\r\n", "\r\nResult1=P\r\n"})
    EXPECT_NE(reply.find(line), std::string::npos) << line << "\n" << reply;
  EXPECT_NE(reply.find(",********,"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("lamp-secret"), std::string::npos);
  EXPECT_EQ(reply.find(TKorvCrypt().Encode("lamp-secret")), std::string::npos);
  EXPECT_EQ(reply.find("Web#Pass1"), std::string::npos);
  for (const auto& e : fs::directory_iterator(Install() / "temp")) ADD_FAILURE() << e.path();
}

}  // namespace
