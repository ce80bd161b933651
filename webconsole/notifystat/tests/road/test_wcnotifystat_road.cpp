// The road of a call-out status request: swaks sends it through a private
// postfix into a private dovecot; the POP3 client fetches it into TempPOP3;
// agentsvc checks the command password line and starts the real
// wcnotifystat from the installation korvinit made, while the real
// notification service calls out a net (its call never answered); the
// reply leaves the OutBox through postfix and is fetched back by POP3.
#include <signal.h>

#include "agent_fixture.h"
#include "korv/test/agentmailroad.h"
#include "korv/test/mailpeers.h"
#include "korv/test/mtapeers.h"
#include "korvdat.h"
#include "maillib.h"
#include "netdat.h"
#include "notifystacklib.h"

namespace {

using namespace agenttest;

class WcnotifystatRoad : public AgentTest {
 protected:
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(20000, SIGTERM);
    svc_.reset();
    unsetenv("SSL_CERT_FILE");
    TKorvRegDat::Reset();
    AgentTest::TearDown();
  }
  static void WriteCp932(const fs::path& p, const std::string& utf8) {
    std::string crlf;
    for (char c : utf8) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    WriteFileBytes(p, korv::codec::Utf8ToCp932(crlf));
  }
  void StartAll() {
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    ASSERT_TRUE(fs::exists(Install() / "program" / "wcnotifystat"));
    ASSERT_NO_FATAL_FAILURE(road_.Start("korvnstkroad"));
    for (const auto& [section, key, value] : road_.MailServerIni(Enc("agentpass"))) Ini(section, key, value);
    Text("Setting\\MailChk", "CmdPassword", Enc("Web#Pass1"));
    Ini("Own", "Addr", "127.0.0.1:" + std::to_string(korv::test::FreePort()));
    for (const char* v : {"ServerDeleteCycleType", "ServerDeleteCycleTimes", "RefreshMsgIDType", "RefreshMsgIDTimes"})
      Dword("Mail\\Setting", v, 0);
    Dword("Mail\\Config", "ConnectTimeOut", 5000);
    Dword("Mail\\Config", "IO_TimeOut", 10000);
    Text("Setting\\MailChk", "Password", "");
    // One line, whose call is never answered: the walk stays at the first destination.
    Dword("Setting\\Port\\1", "ModemType", 0);
    Dword("Setting\\Port\\1", "PortType", 2);
    setenv("SSL_CERT_FILE", ca_.caCert.c_str(), 1);

    // The net, stored by the class library: a telephone user and a lamp with a password.
    WriteCp932(Install() / "lib/group/userlib.dat", "[taro]\nTelephone1=0311110001\nTelephoneRepeat=1\n");
    fs::copy_file(Install() / "lib/group/userlib.dat", Install() / "service/lib/group/userlib.dat",
                  fs::copy_options::overwrite_existing);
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
    fs::copy_file(net.FileName, Install() / "service/lib/group/group.001", fs::copy_options::overwrite_existing);

    // The service without its own agent (the test's agent serves the mail)
    // and with the line daemon's double, which never answers the call.
    const fs::path program = Install() / "program";
    // The service starts by copying the settings into its folder: both copies alike.
    fs::copy_file(Install() / "service/lib/Network/network.dat", Install() / "lib/Network/network.dat",
                  fs::copy_options::overwrite_existing);
    fs::remove(program / "agentsvc");
    fs::remove(program / "linedaemon");
    fs::copy_file(korv::test::BuiltProgram("alertcore_linedouble"), program / "linedaemon");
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
        [&] { return fs::exists(Install() / "service/NoticeStatus/ns1.dat"); }, std::chrono::seconds(60)))
        << Smain();
    StartAgent();
  }
  std::string Smain() { return korv::codec::Cp932ToUtf8(ReadFileBytes(Install() / "log" / "smain.log")); }
  void Fetch(const std::string& user, const std::string& pass, fs::path* file) {
    POP3_INFO info{};
    info.server = "127.0.0.1";
    info.port = road_.dovecot->Pop3Port();
    info.accountKey = "agent";
    info.accountName = "agent";
    info.user = user.c_str();
    info.password = pass.c_str();
    ASSERT_TRUE(POP3_Open(&info)) << std::hex << info.error;
    ASSERT_TRUE(POP3_RecvCheck(&info));
    ASSERT_GE(info.msgCount, 1);
    info.currentMsg = info.msgCount;
    ASSERT_TRUE(POP3_Recv(&info, 0, 0, 0, 1)) << std::hex << info.error;
    POP3_Close(&info);
    *file = info.recvFile;
  }
  std::string Serve() {
    EXPECT_TRUE(korv::test::WaitFor([&] { return road_.dovecot->Count("agent@korvane.test") == 1; },
                                    std::chrono::seconds(60)))
        << road_.postfix->Log() << road_.dovecot->Log();
    fs::path recv;
    Fetch("agent@korvane.test", "agentpass", &recv);
    if (recv.empty()) return "";
    fs::rename(recv, fs::path(recv).replace_extension(".txt"));
    EXPECT_TRUE(korv::test::WaitFor([&] { return road_.dovecot->Count("console@korvane.test") == 1; },
                                    std::chrono::seconds(60)))
        << Dbg() << korv::codec::Cp932ToUtf8(ReadFileBytes(Install() / "log" / "KvInfDbg.log"));
    fs::path reply;
    Fetch("console@korvane.test", "consolepass", &reply);
    return reply.empty() ? "" : korv::codec::Cp932ToUtf8(ReadFileBytes(reply));
  }

  korv::test::AgentMailRoad road_;
  const korv::test::TestCa& ca_ = road_.ca;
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
