// The road of an environment request: swaks sends it through a private
// postfix into a private dovecot; the POP3 client fetches it into TempPOP3;
// agentsvc checks the command password line and starts the real wcenv from
// the installation korvinit made; wcenv's reply leaves the OutBox through
// postfix and is fetched back from the console's mailbox by POP3.
// The same SysEnvSet also comes in through the own receiver, one byte per
// TCP segment.
#include <signal.h>

#include <algorithm>

#include "agent_mail_road.h"
#include "korv/test/mailpeers.h"
#include "korv/test/mtapeers.h"
#include "korv/test/nondefault.h"
#include "korvdat.h"
#include "maillib.h"
#include "mailxfer/test/install.h"

namespace {

using namespace agenttest;

class WcenvRoadAgent : public AgentMailRoadTest {
 protected:
  void StartAll() { AgentMailRoadTest::StartAll("wcenv", "korvwcenvroad"); }
};

TEST_F(WcenvRoadAgent, SysEnvAndSysEnvSetThroughPostfixDovecotAndTheAgent) {
  ASSERT_NO_FATAL_FAILURE(StartAll());
  auto roundTrip = [&](const std::string& code, const std::string& body, int n) {
    Swaks(code, body);
    return Serve(n);
  };
  const std::string env = roundTrip("SysEnv", "Web#Pass1\n", 1);
  EXPECT_NE(env.find("_%Korvane_WEBCONSOLE_REQUEST: SysEnv"), std::string::npos) << env;
  EXPECT_NE(env.find("[ComDetail]"), std::string::npos);
  // The stored SMTP password of the agent's server never goes out.
  EXPECT_EQ(env.find("agentpass"), std::string::npos);
  EXPECT_EQ(env.find(Enc("agentpass")), std::string::npos);

  const std::string set =
      roundTrip("SysEnvSet", "Web#Pass1\n[Common]\nMasterID=8642\nNotifyAdminCycle=7\n[NIFTY]\nniftyUsed=0\n", 2);
  EXPECT_NE(set.find("NotifyAdminCycle=7"), std::string::npos) << set;
  EXPECT_NE(set.find("MasterID=********"), std::string::npos);
  EXPECT_FALSE(korv::test::HoldsNumber(set, "8642"));
  {
    TRegistryEx r;
    ASSERT_TRUE(r.OpenKeyReadOnly("SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting"));
    EXPECT_EQ(r.ReadInteger("NotifyAdminCycle"), 7);
    EXPECT_EQ(TKorvCrypt().Decode(r.ReadString("MasterID")), "8642");
  }
  // The server the agent sends through (its service copy) is as it was.
  EXPECT_NE(ReadFileBytes(Install() / "service/lib/Network/network.dat").find("SMTPAccount=agent@korvane.test"),
            std::string::npos);
  // No request stays behind; no secret in the debug log or in the console's mailbox.
  for (const auto& e : fs::directory_iterator(Install() / "temp")) ADD_FAILURE() << e.path();
  const std::string dbg = korv::codec::TextFromCp932(ReadFileBytes(Install() / "log" / "KvInfDbg.log"));
  EXPECT_EQ(dbg.find("Web#Pass1"), std::string::npos);
  EXPECT_FALSE(korv::test::HoldsNumber(dbg, "8642"));
  EXPECT_EQ(dovecot_->Count("console@korvane.test"), 2u);
}

// The same request handed to the installation's own receiver: a client
// writes it to smtprecv one byte per TCP segment; mailxfer (both under
// mailxfermgr) relays it to postfix; the reply is the same.
TEST_F(WcenvRoadAgent, RequestThroughTheOwnReceiverOneBytePerSegment) {
  ASSERT_NO_FATAL_FAILURE(StartAll());
  Swaks("SysEnvSet", "Web#Pass1\n[Common]\nNotifyAdminCycle=9\n");
  const std::string direct = Serve(1);
  ASSERT_NE(direct.find("NotifyAdminCycle=9"), std::string::npos) << direct;

  korv::mxfer::test::TransferInstall t(Install());
  // The product's boxes stay where the agent, started already, keeps them.
  ASSERT_TRUE(korv::test::MailBoxesAt(Install() / "mail"));
  const int recvPort = korv::test::FreePort();
  t.AddReceivePort(recvPort);
  fs::create_directories(t.Box("RecvMail", std::to_string(recvPort)));
  // mailxfer never relays to an address of its own (127.0.0.1 always is):
  // the postfix of the agent's mail domain listens on 127.0.0.2.
  korv::test::PostfixInstance::Options po;
  po.smtpdPort = korv::test::FreePort();
  po.listenAddress = "127.0.0.2";
  po.mailDomain = "korvane.test";
  korv::test::PostfixInstance pfx({}, po);
  ASSERT_TRUE(pfx.Start());
  t.AddRelayServer("Postfix", "127.0.0.2", po.smtpdPort);
  korv::SpawnOptions mo;
  mo.stdoutSpec = korv::StdioSpec::ToFile(peers_ / "mgr.out");
  mo.stderrSpec = korv::StdioSpec::ToFile(peers_ / "mgr.out", true);
  mgr_ = korv::Process::Spawn({(Install() / "program" / "mailxfermgr").string(), "-t"}, mo);
  ASSERT_TRUE(mgr_);
  ASSERT_TRUE(korv::test::WaitListening(recvPort)) << t.Log("smtprecv.log") << ReadFileBytes(peers_ / "mgr.out");
  const std::string script = R"PY(
import socket, sys, time
port = int(sys.argv[1])
lines = ['HELO console.korvane.test', 'MAIL FROM:<console@korvane.test>', 'RCPT TO:<agent@korvane.test>', 'DATA',
         'From: console@korvane.test', 'To: agent@korvane.test', 'Subject: _%Korvane_WEBCONSOLE_Message',
         '_%Korvane_WEBCONSOLE_REQUEST: SysEnvSet', '_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_9',
         '_%Korvane_WEBCONSOLE_RECEIVE: wc9.txt', '', 'Web#Pass1', '[Common]', 'NotifyAdminCycle=9', '.', 'QUIT']
session = ''.join(l + '\r\n' for l in lines).encode('ascii')
c = socket.create_connection(('127.0.0.1', port), timeout=20)
c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
got = c.recv(4096)
for i in range(len(session)):
    c.sendall(session[i:i + 1])
    time.sleep(0.001)
while b'221' not in got:
    more = c.recv(4096)
    if not more: break
    got += more
print(got.decode('latin-1'))
)PY";
  auto r = korv::test::RunCapture({korv::test::Python(), "-c", script, std::to_string(recvPort)});
  ASSERT_EQ(r.code, 0) << r.output;
  ASSERT_NE(r.output.find("250 OK. Data received!!"), std::string::npos) << r.output << t.Log("smtprecv.log");
  // Delivered by postfix into the agent's mailbox; the receiving service's
  // part, taking it into TempPOP3, is the test's.
  ASSERT_TRUE(korv::test::WaitFor([&] { return pfx.Delivered().size() == 1; }, std::chrono::seconds(60)))
      << pfx.MailLog() << t.Log("mailxferdbg.log");
  Drop("TempPOP3", "own1.txt", korv::codec::TextFromCp932(ReadFileBytes(pfx.Delivered()[0])));
  EXPECT_TRUE(korv::test::WaitFor([&] { return dovecot_->Count("console@korvane.test") == 2; },
                                  std::chrono::seconds(60)))
      << Dbg() << korv::codec::TextFromCp932(ReadFileBytes(Install() / "log" / "KvInfDbg.log"));
  fs::path replyFile;
  Fetch("console@korvane.test", "consolepass", &replyFile);
  ASSERT_FALSE(replyFile.empty());
  const std::string viaOwn = korv::codec::TextFromCp932(ReadFileBytes(replyFile));
  EXPECT_NE(viaOwn.find("_%Korvane_WEBCONSOLE_REQUEST: SysEnvSet"), std::string::npos) << viaOwn << t.Log("mailxfer.log");
  EXPECT_EQ(Body(viaOwn), Body(direct));
}

}  // namespace
