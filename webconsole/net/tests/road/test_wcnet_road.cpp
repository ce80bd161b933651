// The road of a net request: swaks sends it through a private postfix into
// a private dovecot; the POP3 client fetches it into TempPOP3; agentsvc
// checks the command password line and starts the real wcnet from the
// installation korvinit made; wcnet's reply leaves the OutBox through
// postfix and is fetched back from the console's mailbox by POP3.
#include <algorithm>

#include "agent_fixture.h"
#include "korv/test/mailpeers.h"
#include "maillib.h"

namespace {

using namespace agenttest;

class WcnetRoad : public AgentTest {};

TEST_F(WcnetRoad, NListAndNEntryThroughPostfixDovecotAndTheAgent) {
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  ASSERT_TRUE(fs::exists(Install() / "program" / "wcnet"));
  char tmpl[] = "/tmp/korvwcnetroad.XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path peers = tmpl;
  ::chmod(peers.c_str(), 0755);
  struct Cleanup {
    fs::path p;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } cleanup{peers};
  korv::test::TestCa ca;
  ASSERT_TRUE(ca.Create(peers / "ca"));
  korv::test::DovecotPeer::Options o;
  o.lmtp = true;
  o.users = {{"agent@korvane.test", "agentpass"}, {"console@korvane.test", "consolepass"}};
  auto dovecot = korv::test::DovecotPeer::Start(peers / "dovecot", ca, o);
  ASSERT_TRUE(dovecot);
  auto postfix =
      korv::test::PostfixPeer::Start(peers / "postfix", ca, dovecot->AuthSocket(), dovecot->LmtpPort(), "lmtp");
  ASSERT_TRUE(postfix);
  Ini("MailServer", "Use", "1");
  Ini("MailServer", "Address", "agent@korvane.test");
  Ini("MailServer", "MServCount", "1");
  Ini("MServEntry_0", "SMTPServer", "127.0.0.1");
  Ini("MServEntry_0", "SMTPPort", std::to_string(postfix->SmtpPort()));
  Ini("MServEntry_0", "SMTPProtocol", "3");
  Ini("MServEntry_0", "From", "Korvane Agent");
  Ini("MServEntry_0", "Address", "agent@korvane.test");
  Ini("MServEntry_0", "NeedSMTPAuth", "1");
  Ini("MServEntry_0", "SMTPAuthType", "2");
  Ini("MServEntry_0", "SMTPAccount", "agent@korvane.test");
  Ini("MServEntry_0", "SMTPPassword", Enc("agentpass"));
  Ini("MServEntry_0", "SMTPAuthMechPLAIN", "1");
  Text("Setting\\MailChk", "CmdPassword", Enc("Web#Pass1"));
  for (const char* v : {"ServerDeleteCycleType", "ServerDeleteCycleTimes", "RefreshMsgIDType", "RefreshMsgIDTimes"})
    Dword("Mail\\Setting", v, 0);
  Dword("Mail\\Config", "ConnectTimeOut", 5000);
  Dword("Mail\\Config", "IO_TimeOut", 10000);
  Text("Setting\\MailChk", "Password", "");
  setenv("SSL_CERT_FILE", ca.caCert.c_str(), 1);
  StartAgent();

  auto send = [&](const std::string& code, const std::string& body) {
    korv::SpawnOptions so;
    so.stdoutSpec = korv::StdioSpec::ToFile(peers / "swaks.log");
    so.stderrSpec = korv::StdioSpec::ToFile(peers / "swaks.log", true);
    auto sw = korv::Process::Spawn(
        {"swaks", "--server", "127.0.0.1", "--port", std::to_string(postfix->SmtpPort()), "--tls", "--auth", "PLAIN",
         "--auth-user", "console@korvane.test", "--auth-password", "consolepass", "--from", "console@korvane.test",
         "--to", "agent@korvane.test", "--header", "Subject: _%Korvane_WEBCONSOLE_Message", "--add-header",
         "_%Korvane_WEBCONSOLE_REQUEST: " + code, "--add-header", "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_9",
         "--add-header", "_%Korvane_WEBCONSOLE_RECEIVE: wc9.txt", "--body", body},
        so);
    ASSERT_TRUE(sw);
    ASSERT_EQ(sw->Wait(60000)->code, 0) << ReadFileBytes(peers / "swaks.log");
  };
  auto fetch = [&](const std::string& user, const std::string& pass, fs::path* file) {
    POP3_INFO info{};
    info.server = "127.0.0.1";
    info.port = dovecot->Pop3Port();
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
  };
  // One request: sent, fetched into TempPOP3 as the receiving service does,
  // served by the agent and wcnet, the reply fetched back.
  auto roundTrip = [&](const std::string& code, const std::string& body, int n) -> std::string {
    send(code, body);
    EXPECT_TRUE(korv::test::WaitFor([&] { return dovecot->Count("agent@korvane.test") == n; },
                                    std::chrono::seconds(30)))
        << postfix->Log() << dovecot->Log();
    fs::path recv;
    fetch("agent@korvane.test", "agentpass", &recv);
    if (recv.empty()) return "";
    fs::rename(recv, fs::path(recv).replace_extension(".txt"));
    EXPECT_TRUE(korv::test::WaitFor([&] { return dovecot->Count("console@korvane.test") == n; },
                                    std::chrono::seconds(60)))
        << Dbg() << postfix->Log()
        << korv::codec::Cp932ToUtf8(ReadFileBytes(Install() / "log" / "KvInfDbg.log"));
    fs::path reply;
    fetch("console@korvane.test", "consolepass", &reply);
    return reply.empty() ? "" : korv::codec::Cp932ToUtf8(ReadFileBytes(reply));
  };

  const std::string list = roundTrip("NList", "Web#Pass1\nNetGrpId=001\n", 1);
  EXPECT_NE(list.find("Subject: Re: _%Korvane_WEBCONSOLE_Message"), std::string::npos) << list;
  EXPECT_NE(list.find("_%Korvane_WEBCONSOLE_REQUEST: NList"), std::string::npos);
  EXPECT_NE(list.find("_%Korvane_WEBCONSOLE_RECEIVE: wc9.txt"), std::string::npos);
  EXPECT_NE(list.find("[0001]"), std::string::npos);
  EXPECT_NE(list.find("Entry0=demo,2"), std::string::npos);

  const std::string entry = roundTrip(
      "NEntry", "Web#Pass1\n[Net]\nNewEntry=1\nNetID=0002\nNetGrpID=001\nComment=road\nCount=1\nEntry0=demo,2\n", 2);
  EXPECT_NE(entry.find("[0002]"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Comment=road"), std::string::npos);
  EXPECT_NE(korv::test::ReadFileBytes(Install() / "lib/group/group.001").find("[0002]"), std::string::npos);
  // Neither the request nor the command password stays behind.
  for (const auto& e : fs::directory_iterator(Install() / "temp")) ADD_FAILURE() << e.path();
  EXPECT_EQ(korv::codec::Cp932ToUtf8(ReadFileBytes(Install() / "log" / "KvInfDbg.log")).find("Web#Pass1"),
            std::string::npos);
  unsetenv("SSL_CERT_FILE");
}

}  // namespace
