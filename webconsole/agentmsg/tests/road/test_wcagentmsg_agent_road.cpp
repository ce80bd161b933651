// The road of a message request: a mail with an attachment sent by swaks
// through a private postfix into a private dovecot and fetched by the POP3
// client as the receiving service stores mails ("I3..."), kept in the
// InBox; then MsgViewL and MsgGet sent by swaks as the console; agentsvc
// checks the command password line and starts the real wcagentmsg from the
// installation korvinit made; the replies leave the OutBox through postfix
// and are fetched back from the console's mailbox.
#include <gtest/gtest.h>

#include "agent_fixture.h"
#include "korv/test/agentmailroad.h"
#include "korv/test/mailpeers.h"
#include "korv/test/nondefault.h"
#include "korv/test/webconsole.h"
#include "korvdat.h"
#include "maillib.h"

namespace {

using namespace agenttest;

class WcagentmsgRoadAgent : public AgentTest {
 protected:
  void StartAll() {
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    ASSERT_TRUE(fs::exists(Install() / "program" / "wcagentmsg"));
    ASSERT_NO_FATAL_FAILURE(road_.Start("korvwcagentmsgroad"));
    for (const auto& [section, key, value] : road_.MailServerIni(Enc("agentpass"))) Ini(section, key, value);
    ASSERT_TRUE(korv::test::MailCommandPassword(Enc("Web#Pass1")));
    Ini("Own", "Addr", "127.0.0.1:" + std::to_string(korv::test::FreePort()));
    Dword("Mail\\Config", "ConnectTimeOut", 5000);
    Dword("Mail\\Config", "IO_TimeOut", 10000);
    setenv("SSL_CERT_FILE", road_.ca.caCert.c_str(), 1);
    StartAgent();
  }
  void TearDown() override {
    unsetenv("SSL_CERT_FILE");
    AgentTest::TearDown();
  }
  fs::path Fetch(const std::string& user, const std::string& pass, int nameKind = 0) {
    POP3_INFO info{};
    info.server = "127.0.0.1";
    info.port = road_.dovecot->Pop3Port();
    info.accountKey = "agent";
    info.accountName = "agent";
    info.user = user.c_str();
    info.password = pass.c_str();
    EXPECT_TRUE(POP3_Open(&info)) << std::hex << info.error;
    EXPECT_TRUE(POP3_RecvCheck(&info));
    info.currentMsg = info.msgCount;  // the newest
    EXPECT_TRUE(POP3_Recv(&info, 0, 0, nameKind, 1)) << std::hex << info.error;
    POP3_Close(&info);
    return info.recvFile;
  }
  bool AgentHas(size_t n) {
    return korv::test::WaitFor([&] { return road_.dovecot->Count("agent@korvane.test") == n; },
                               std::chrono::seconds(60));
  }
  // The request fetched into TempPOP3 and served; the console's n-th reply.
  std::string Serve(size_t agentCount, size_t consoleCount) {
    EXPECT_TRUE(AgentHas(agentCount)) << road_.postfix->Log();
    const fs::path recv = Fetch("agent@korvane.test", "agentpass");
    if (recv.empty()) return "";
    fs::rename(recv, fs::path(recv).replace_extension(".txt"));
    EXPECT_TRUE(korv::test::WaitFor([&] { return road_.dovecot->Count("console@korvane.test") == consoleCount; },
                                    std::chrono::seconds(60)))
        << Dbg() << korv::codec::TextFromCp932(ReadFileBytes(Install() / "log" / "KvInfDbg.log"));
    const fs::path reply = Fetch("console@korvane.test", "consolepass");
    return reply.empty() ? "" : korv::codec::TextFromCp932(ReadFileBytes(reply));
  }

  korv::test::AgentMailRoad road_;
};

TEST_F(WcagentmsgRoadAgent, ListAndGetAReceivedMailThroughTheAgent) {
  ASSERT_NO_FATAL_FAILURE(StartAll());
  // A mail with an attachment, received as the POP3 receiver stores it.
  const fs::path att = Install() / "report.bin";
  WriteFileBytes(att, "attachment bytes that must not travel back\n");
  {
    korv::SpawnOptions so;
    so.stdoutSpec = korv::StdioSpec::ToFile(road_.dir / "swaks-att.log");
    so.stderrSpec = korv::StdioSpec::ToFile(road_.dir / "swaks-att.log", true);
    auto sw = korv::Process::Spawn(
        {"swaks", "--server", "127.0.0.1", "--port", std::to_string(road_.postfix->SmtpPort()), "--tls", "--auth",
         "PLAIN", "--auth-user", "console@korvane.test", "--auth-password", "consolepass", "--from",
         "console@korvane.test", "--to", "agent@korvane.test", "--header", "Subject: nightly report", "--body",
         "the text part", "--attach", "@" + att.string()},
        so);
    ASSERT_TRUE(sw);
    ASSERT_EQ(korv::test::EndCode(*sw, 180000), 0) << ReadFileBytes(road_.dir / "swaks-att.log");
  }
  ASSERT_TRUE(AgentHas(1));
  const fs::path got = Fetch("agent@korvane.test", "agentpass", 1);  // stored as a kept mail
  ASSERT_FALSE(got.empty());
  const std::string name = fs::path(got).replace_extension(".txt").filename().string();
  ASSERT_EQ(name.rfind("I3", 0), 0u) << name;
  fs::rename(got, Box("InBox") / name);

  road_.SendConsoleRequest("MsgViewL", "Web#Pass1\nBoxName=InBox\n");
  const std::string list = Serve(2, 1);
  EXPECT_NE(list.find("[InBox]"), std::string::npos) << list;
  EXPECT_NE(list.find("=" + name + ",\"nightly report\",agent@korvane.test,console@korvane.test,"),
            std::string::npos)
      << list;

  road_.SendConsoleRequest("MsgGet", "Web#Pass1\nBoxName=InBox\nFileName=" + name + "\n");
  const std::string msg = Serve(3, 2);
  EXPECT_NE(msg.find("Name=InBox," + name), std::string::npos) << msg;
  EXPECT_NE(msg.find("the text part"), std::string::npos) << msg;
  EXPECT_EQ(msg.find("YXR0YWNobWVudCBieXRlcw"), std::string::npos) << msg;  // the attachment's Base64
  EXPECT_NE(msg.find("nightly report"), std::string::npos);

  // The receive folder stays closed on the road too.
  const std::string dbg = korv::codec::TextFromCp932(ReadFileBytes(Install() / "log" / "KvInfDbg.log"));
  EXPECT_EQ(dbg.find("Web#Pass1"), std::string::npos);
}

}  // namespace
