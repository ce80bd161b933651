// The road of a message-agent request: swaks sends it through a private
// postfix into a private dovecot; the POP3 client fetches it into TempPOP3;
// agentsvc checks the command password line and starts the real wcagent
// from the installation korvinit made; the reply goes back through postfix
// into the console's mailbox, the agent password never in clear. A command
// mail is then taken or refused by the permissions ExCmdSet stored, and a
// taken one is run by mncmdsvc.
#include <signal.h>

#include "agent_mail_road.h"
#include "korv/test/mailpeers.h"
#include "korv/test/mtapeers.h"
#include "envdata/network.h"
#include "korv/sysroot.h"
#include "korvdat.h"
#include "maillib.h"
#include "mailxfer/test/install.h"

namespace {

using namespace agenttest;

class WcagentRoadMail : public AgentMailRoadTest {
 protected:
  void TearDown() override {
    if (cmdsvc_) cmdsvc_->Terminate(10000, SIGTERM);
    cmdsvc_.reset();
    AgentMailRoadTest::TearDown();
  }
  // The command receiver that runs what the agent queues.
  void StartCommandService() {
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::ToFile(Install() / "mncmd.out");
    o.stderrSpec = korv::StdioSpec::ToFile(Install() / "mncmd.out", true);
    cmdsvc_ = korv::Process::Spawn({korv::test::BuiltProgram("mncmdsvc").string()}, o);
    ASSERT_TRUE(cmdsvc_);
    ASSERT_TRUE(korv::test::WaitFor([] {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(korv::PipesDir(), ec))
        if (e.path().filename().string().find("korvane_cmdqueue") != std::string::npos) return true;
      return false;
    }));
  }
  // A command mail: the command password line, then the header command.
  void SendCommandMail(const std::string& line) {
    korv::SpawnOptions so;
    so.stdoutSpec = korv::StdioSpec::ToFile(road_.dir / "swaks-cmd.log");
    so.stderrSpec = korv::StdioSpec::ToFile(road_.dir / "swaks-cmd.log", true);
    auto sw = korv::Process::Spawn(
        {"swaks", "--server", "127.0.0.1", "--port", std::to_string(postfix_->SmtpPort()), "--tls", "--auth",
         "PLAIN", "--auth-user", road_.kConsole, "--auth-password", road_.kConsolePass, "--from", road_.kConsole,
         "--to", road_.kAgent, "--header", "Subject: job", "--body", "Web#Pass1\r\n" + line + "\r\n"},
        so);
    ASSERT_TRUE(sw);
    ASSERT_EQ(korv::test::EndCode(*sw, 180000), 0) << ReadFileBytes(road_.dir / "swaks-cmd.log");
  }
  void StartAll() { AgentMailRoadTest::StartAll("wcagent", "korvwcagentroad"); }
  // mailsendcmd through the site's mail server (the agent's account on postfix).
  void MailSendCmd(const std::vector<std::string>& args) {
    std::vector<std::string> argv{korv::test::BuiltProgram("mailsendcmd").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto p = korv::Process::Spawn(argv);
    ASSERT_TRUE(p);
    ASSERT_EQ(korv::test::EndCode(*p, 180000), 0) << korv::codec::TextFromCp932(ReadFileBytes(Install() / "log" / "smaildbg.log"));
  }

  std::unique_ptr<korv::Process> cmdsvc_;
};

TEST_F(WcagentRoadMail, AgentSetThenAgentListThroughPostfixDovecotAndTheAgent) {
  ASSERT_NO_FATAL_FAILURE(StartAll());
  road_.SendConsoleRequest("AgentSet", "Web#Pass1\n[Common]\nPortNo=35077\nPassword=Mail-road-pw\n[Own]\nNumber=0399\n");
  ASSERT_NO_FATAL_FAILURE(Deliver(1));
  const std::string set = Reply(1);
  EXPECT_NE(set.find("_%Korvane_WEBCONSOLE_REQUEST: AgentSet"), std::string::npos) << set;
  EXPECT_NE(set.find("Password=********\r\nPortService=0\r\nPortNo=35077\r\n"), std::string::npos) << set;
  road_.SendConsoleRequest("AgentList", "Web#Pass1\n");
  ASSERT_NO_FATAL_FAILURE(Deliver(2));
  const std::string list = Reply(2);
  EXPECT_NE(list.find("_%Korvane_WEBCONSOLE_REQUEST: AgentList"), std::string::npos) << list;
  EXPECT_NE(list.find("Password=********\r\nPortService=0\r\nPortNo=35077\r\n"), std::string::npos) << list;
  EXPECT_NE(list.find("Number=0399\r\n"), std::string::npos) << list;
  std::string pw;
  ASSERT_TRUE(KorvAgentPassword((Install() / "lib/Network/network.dat").string(), pw));
  EXPECT_EQ(pw, "Mail-road-pw");
  // Neither password in a reply, a log or a kept request.
  EXPECT_EQ(set.find("Mail-road-pw"), std::string::npos);
  EXPECT_EQ(list.find("Mail-road-pw"), std::string::npos);
  for (const auto& e : fs::directory_iterator(Install() / "temp")) ADD_FAILURE() << e.path();
  const std::string dbg = korv::codec::TextFromCp932(ReadFileBytes(Install() / "log" / "KvInfDbg.log"));
  EXPECT_EQ(dbg.find("Web#Pass1"), std::string::npos);
  EXPECT_EQ(dbg.find("Mail-road-pw"), std::string::npos);
  EXPECT_EQ(Dbg().find("Mail-road-pw"), std::string::npos);
}

// ExCmdSet through the road permits a program and the header from mails:
// the real agent runs it from a command mail; after the next ExCmdSet
// removed it, the same mail is refused and nothing runs.
TEST_F(WcagentRoadMail, ACommandAllowedByExCmdSetRunsFromAMailAndIsRefusedOnceRemoved) {
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  const fs::path job = StandIn("roadjob");
  const fs::path args = job.string() + ".args";
  ASSERT_NO_FATAL_FAILURE(StartCommandService());
  ASSERT_NO_FATAL_FAILURE(StartAll());

  road_.SendConsoleRequest("ExCmdSet", "Web#Pass1\n[AllowCommandExecution]\nroadjob=1\n"
                                       "[AllowMailProtocolHeader]\n_$Command_Execution=1\n");
  ASSERT_NO_FATAL_FAILURE(Deliver(1));
  const std::string set = Reply(1);
  EXPECT_NE(set.find("[AllowCommandExecution]\r\nroadjob=1\r\n"), std::string::npos) << set;
  ASSERT_NO_FATAL_FAILURE(SendCommandMail("_$Command_Execution[roadjob first]"));
  ASSERT_NO_FATAL_FAILURE(Deliver(2));
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(args); }, std::chrono::seconds(60)))
      << Dbg() << ReadFileBytes(Install() / "mncmd.out");
  EXPECT_EQ(ReadFileBytes(args), "first\n");
  fs::remove(args);

  road_.SendConsoleRequest("ExCmdSet", "Web#Pass1\n[AllowCommandExecution]\nother=1\n"
                                       "[AllowMailProtocolHeader]\n_$Command_Execution=1\n");
  ASSERT_NO_FATAL_FAILURE(Deliver(3));
  const std::string removed = Reply(2);
  EXPECT_EQ(removed.find("roadjob"), std::string::npos) << removed;
  ASSERT_NO_FATAL_FAILURE(SendCommandMail("_$Command_Execution[roadjob second]"));
  ASSERT_NO_FATAL_FAILURE(Deliver(4));
  // The refusal is logged where the check stands; nothing was queued.
  const fs::path hdrLog = korv::logcore::LogFilePath("Protocolhdr", "Prctlhdr.log");
  ASSERT_TRUE(korv::test::WaitFor(
      [&] {
        return korv::codec::TextFromCp932(ReadFileBytes(hdrLog)).find("実行できないコマンドです。コマンド名：roadjob") !=
               std::string::npos;
      },
      std::chrono::seconds(60)))
      << Dbg() << korv::codec::TextFromCp932(ReadFileBytes(hdrLog));
  EXPECT_FALSE(fs::exists(args));
}

// The command mails the product's own senders write, on the installation
// korvinit made with only what an operator sets for them (commands allowed,
// their password, the permission file): mailsendcmd -c, and a message file
// with a command line in the file monitor's form (a quoted program path
// with the installation folder's variable) sent by mailsendcmd -f. Both are
// carried out.
TEST_F(WcagentRoadMail, CommandMailsOfTheProductsSendersAreCarriedOut) {
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  const fs::path job = StandIn("roadjob");
  const fs::path args = job.string() + ".args";
  const std::string ini = (Install() / "program" / "korvane.ini").string();
  ASSERT_TRUE(korv::profile::WriteString(ini, "_$Command_Execution", "AllowMailProtocolHeader", "1"));
  ASSERT_TRUE(korv::profile::WriteString(ini, "AllowCommandExecution", "roadjob", "1"));
  ASSERT_NO_FATAL_FAILURE(StartCommandService());
  ASSERT_NO_FATAL_FAILURE(StartAll());

  ASSERT_NO_FATAL_FAILURE(MailSendCmd({"-t", road_.kAgent, "-s", "job", "-c", "roadjob first", "-h", kCmdPassword}));
  ASSERT_NO_FATAL_FAILURE(Deliver(1));
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(args); }, std::chrono::seconds(60)))
      << Dbg() << ReadFileBytes(Install() / "mncmd.out");
  EXPECT_EQ(ReadFileBytes(args), "first\n");
  fs::remove(args);

  const fs::path text = Install() / "temp" / "fmon-found.txt";
  WriteFileBytes(text, std::string(kCmdPassword) + "\r\n_$Command_Execution[\"~KorvInstPath~/program/roadjob\" second]\r\n");
  ASSERT_NO_FATAL_FAILURE(MailSendCmd({"-t", road_.kAgent, "-s", "found", "-f", text.string(), "-d"}));
  ASSERT_NO_FATAL_FAILURE(Deliver(2));
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(args); }, std::chrono::seconds(60)))
      << Dbg() << ReadFileBytes(Install() / "mncmd.out");
  EXPECT_EQ(ReadFileBytes(args), "second\n");
  EXPECT_FALSE(fs::exists(text));
  // The sender logs its command line with the password masked.
  const std::string sent = ReadFileBytes(Install() / "log" / "smaildbg.log");
  EXPECT_NE(sent.find("-h ********"), std::string::npos) << sent;
  for (const auto& e : fs::directory_iterator(Install() / "log"))
    EXPECT_EQ(ReadFileBytes(e.path()).find(kCmdPassword), std::string::npos) << e.path();
}

}  // namespace
