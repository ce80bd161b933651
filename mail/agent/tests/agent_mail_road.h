// The agent on the mail road of the web-console tests: an installation
// made by korvinit, the private postfix and dovecot of AgentMailRoad, the
// agent's mail server entry and command password, and agentsvc serving what
// the test fetches into TempPOP3 by POP3.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "agent_fixture.h"
#include "korv/test/agentmailroad.h"
#include "korv/test/mailpeers.h"
#include "maillib.h"

namespace agenttest {

class AgentMailRoadTest : public AgentTest {
 protected:
  static constexpr const char* kCmdPassword = "Web#Pass1";

  void TearDown() override {
    if (mgr_ && mgr_->IsRunning()) mgr_->Terminate(20000, SIGTERM);
    mgr_.reset();
    unsetenv("SSL_CERT_FILE");
    AgentTest::TearDown();
  }

  // korvinit's installation, which must hold `program`.
  void CreateInstall(const std::string& program) {
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    ASSERT_TRUE(fs::exists(Install() / "program" / program));
  }
  // The peers (in /tmp/<prefix>.XXXXXX) and the agent's settings for them.
  void StartRoad(const std::string& prefix) {
    ASSERT_NO_FATAL_FAILURE(road_.Start(prefix));
    for (const auto& [section, key, value] : road_.MailServerIni(Enc(road_.kAgentPass))) Ini(section, key, value);
    ASSERT_TRUE(korv::test::MailCommandPassword(Enc(kCmdPassword)));
    // A port of its own for the agent network, so that runs side by side never share one.
    Ini("Own", "Addr", "127.0.0.1:" + std::to_string(korv::test::FreePort()));
    Dword("Mail\\Config", "ConnectTimeOut", 5000);
    Dword("Mail\\Config", "IO_TimeOut", 10000);
    setenv("SSL_CERT_FILE", ca_.caCert.c_str(), 1);
  }
  // Installation, peers, settings, the agent; call under ASSERT_NO_FATAL_FAILURE.
  void StartAll(const std::string& program, const std::string& prefix) {
    ASSERT_NO_FATAL_FAILURE(CreateInstall(program));
    ASSERT_NO_FATAL_FAILURE(StartRoad(prefix));
    StartAgent();
  }

  // The newest mail of `user`'s mailbox fetched by the POP3 client into
  // TempPOP3; the mailbox keeps what was fetched.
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
    info.currentMsg = info.msgCount;
    ASSERT_TRUE(POP3_Recv(&info, 0, 0, 0, 1)) << std::hex << info.error;
    POP3_Close(&info);
    *file = info.recvFile;
  }
  // The n-th request has reached the agent's mailbox: fetched into TempPOP3
  // for the agent to serve, as the receiving service does.
  void Deliver(size_t n) {
    ASSERT_TRUE(korv::test::WaitFor([&] { return dovecot_->Count(road_.kAgent) == n; }, std::chrono::seconds(60)))
        << postfix_->Log() << dovecot_->Log();
    fs::path recv;
    Fetch(road_.kAgent, road_.kAgentPass, &recv);
    ASSERT_FALSE(recv.empty());
    fs::rename(recv, fs::path(recv).replace_extension(".txt"));
  }
  // The n-th reply fetched back from the console's mailbox.
  std::string Reply(size_t n) {
    EXPECT_TRUE(korv::test::WaitFor([&] { return dovecot_->Count(road_.kConsole) == n; }, std::chrono::seconds(60)))
        << Dbg() << postfix_->Log() << korv::codec::TextFromCp932(ReadFileBytes(Install() / "log" / "KvInfDbg.log"));
    fs::path reply;
    Fetch(road_.kConsole, road_.kConsolePass, &reply);
    // A received mail is stored in CP932, or in UTF-8 when CP932 cannot hold it.
    return reply.empty() ? "" : korv::codec::TextFileToUtf8(ReadFileBytes(reply));
  }
  // The n-th request delivered and served, its reply fetched back; "" when a step failed.
  std::string Serve(size_t n) {
    Deliver(n);
    if (HasFatalFailure()) return "";
    return Reply(n);
  }
  void Swaks(const std::string& code, const std::string& body) { road_.SendConsoleRequest(code, body); }
  // The reply's part that the web-console program wrote: from the first section on.
  static std::string Body(const std::string& mail) {
    const size_t at = mail.find("\r\n\r\n");
    return at == std::string::npos ? "" : mail.substr(at + 4);
  }

  korv::test::AgentMailRoad road_;
  const fs::path& peers_ = road_.dir;
  const korv::test::TestCa& ca_ = road_.ca;
  std::unique_ptr<korv::test::DovecotPeer>& dovecot_ = road_.dovecot;
  std::unique_ptr<korv::test::PostfixPeer>& postfix_ = road_.postfix;
  // The transfer manager of a test that starts one.
  std::unique_ptr<korv::Process> mgr_;
};

}  // namespace agenttest
