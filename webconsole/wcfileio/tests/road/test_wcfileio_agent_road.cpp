// The road of a file request: swaks sends it through a private postfix
// into a private dovecot; the POP3 client fetches it into TempPOP3; agentsvc
// checks the command password line and starts the real wcfileio from the
// installation korvinit made; the reply leaves the OutBox through postfix
// and is fetched back from the console's mailbox by POP3.
#include <signal.h>

#include <algorithm>

#include "agent_fixture.h"
#include "korv/test/agentmailroad.h"
#include "korv/test/mailpeers.h"
#include "korv/test/mtapeers.h"
#include "korvdat.h"
#include "maillib.h"
#include "mailxfer/test/install.h"

namespace {

using namespace agenttest;

class WcfileioRoadAgent : public AgentTest {
 protected:
  void TearDown() override {
    if (mgr_ && mgr_->IsRunning()) mgr_->Terminate(20000, SIGTERM);
    mgr_.reset();
    unsetenv("SSL_CERT_FILE");
    AgentTest::TearDown();
  }
  // Peers, settings, the agent; false when a step fails.
  void StartAll() {
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    ASSERT_TRUE(fs::exists(Install() / "program" / "wcfileio"));
    ASSERT_NO_FATAL_FAILURE(road_.Start("korvwcfileioroad"));
    for (const auto& [section, key, value] : road_.MailServerIni(Enc("agentpass"))) Ini(section, key, value);
    Text("Setting\\MailChk", "CmdPassword", Enc("Web#Pass1"));
    // A port of its own for the agent network, so that runs side by side never share one.
    Ini("Own", "Addr", "127.0.0.1:" + std::to_string(korv::test::FreePort()));
    for (const char* v : {"ServerDeleteCycleType", "ServerDeleteCycleTimes", "RefreshMsgIDType", "RefreshMsgIDTimes"})
      Dword("Mail\\Setting", v, 0);
    Dword("Mail\\Config", "ConnectTimeOut", 5000);
    Dword("Mail\\Config", "IO_TimeOut", 10000);
    Text("Setting\\MailChk", "Password", "");
    setenv("SSL_CERT_FILE", ca_.caCert.c_str(), 1);
    StartAgent();
  }
  void Fetch(const std::string& user, const std::string& pass, fs::path* file) {
    POP3_INFO info{};
    info.server = "127.0.0.1";
    info.port = dovecot_->Pop3Port();
    info.accountKey = "agent";
    info.accountName = "agent";
    info.user = user.c_str();
    info.password = pass.c_str();
    ASSERT_TRUE(POP3_Open(&info)) << std::hex << info.error;
    ASSERT_TRUE(POP3_RecvCheck(&info));
    ASSERT_GE(info.msgCount, 1);
    info.currentMsg = info.msgCount;  // the newest; the mailbox keeps what was fetched
    ASSERT_TRUE(POP3_Recv(&info, 0, 0, 0, 1)) << std::hex << info.error;
    POP3_Close(&info);
    *file = info.recvFile;
  }
  // The n-th request has reached the agent's mailbox: fetched into TempPOP3
  // as the receiving service does, served by the agent and wcfileio, the
  // n-th reply fetched back from the console's mailbox.
  std::string Serve(size_t n) {
    EXPECT_TRUE(korv::test::WaitFor([&] { return dovecot_->Count("agent@korvane.test") == n; },
                                    std::chrono::seconds(60)))
        << postfix_->Log() << dovecot_->Log();
    fs::path recv;
    Fetch("agent@korvane.test", "agentpass", &recv);
    if (recv.empty()) return "";
    fs::rename(recv, fs::path(recv).replace_extension(".txt"));
    EXPECT_TRUE(korv::test::WaitFor([&] { return dovecot_->Count("console@korvane.test") == n; },
                                    std::chrono::seconds(60)))
        << Dbg() << postfix_->Log() << korv::codec::Cp932ToUtf8(ReadFileBytes(Install() / "log" / "KvInfDbg.log"));
    fs::path reply;
    Fetch("console@korvane.test", "consolepass", &reply);
    return reply.empty() ? "" : korv::codec::Cp932ToUtf8(ReadFileBytes(reply));
  }
  void Swaks(const std::string& code, const std::string& body) { road_.SendConsoleRequest(code, body); }
  // The reply's part that wcfileio wrote: from the first section on.
  static std::string Body(const std::string& mail) {
    const size_t at = mail.find("\r\n\r\n");
    return at == std::string::npos ? "" : mail.substr(at + 4);
  }

  korv::test::AgentMailRoad road_;
  const fs::path& peers_ = road_.dir;
  const korv::test::TestCa& ca_ = road_.ca;
  std::unique_ptr<korv::test::DovecotPeer>& dovecot_ = road_.dovecot;
  std::unique_ptr<korv::test::PostfixPeer>& postfix_ = road_.postfix;
  std::unique_ptr<korv::Process> mgr_;
};

TEST_F(WcfileioRoadAgent, GetFileAndPutFileThroughPostfixDovecotAndTheAgent) {
  ASSERT_NO_FATAL_FAILURE(StartAll());
  fs::create_directories(Install() / "lib" / "road");
  WriteFileBytes(Install() / "lib" / "road" / "memo.txt", korv::codec::Utf8ToCp932("道の一行目\r\nsecond line\r\n"));
  const std::string got = (Swaks("GetFile", "Web#Pass1\nInFile=lib\\road\\memo.txt\n"), Serve(1));
  EXPECT_NE(got.find("_%Korvane_WEBCONSOLE_REQUEST: GetFile"), std::string::npos) << got;
  EXPECT_NE(Body(got).find("道の一行目\r\nsecond line\r\n"), std::string::npos) << got;

  const std::string put = (Swaks("PutFile", "Web#Pass1\nInFile=lib\\road\\memo.txt\nstored by the road\n"), Serve(2));
  EXPECT_NE(Body(put).find("stored by the road\r\n"), std::string::npos) << put;
  // Every line after the parameter line is stored, the empty lines the mail
  // carried at its end included.
  const std::string stored = ReadFileBytes(Install() / "lib" / "road" / "memo.txt");
  EXPECT_EQ(stored.rfind("stored by the road\r\n", 0), 0u) << stored;
  EXPECT_EQ(stored.find_first_not_of("\r\n", 20), std::string::npos) << stored;
  // A name outside the folder gets the not-found line, nothing more.
  const std::string out = (Swaks("GetFile", "Web#Pass1\nInFile=..\\..\\etc\\passwd\n"), Serve(3));
  EXPECT_NE(Body(out).find("KorvWBH-Error_001 File Not Found."), std::string::npos) << out;
  EXPECT_EQ(out.find("root:"), std::string::npos);
  for (const auto& e : fs::directory_iterator(Install() / "temp")) ADD_FAILURE() << e.path();
  const std::string dbg = korv::codec::Cp932ToUtf8(ReadFileBytes(Install() / "log" / "KvInfDbg.log"));
  EXPECT_EQ(dbg.find("Web#Pass1"), std::string::npos);
}

}  // namespace
