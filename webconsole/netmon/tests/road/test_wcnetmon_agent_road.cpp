// The road of a network-monitor list request: swaks sends it through a
// private postfix into a private dovecot; the POP3 client fetches it into
// TempPOP3; agentsvc checks the command password line and starts the real
// wcnetmon from the installation korvinit made; the reply leaves the OutBox
// through postfix and is fetched back from the console's mailbox by POP3.
// The same NMList also comes in through the own receiver, one byte per TCP
// segment, and is answered alike.
#include <signal.h>

#include <algorithm>

#include "agent_mail_road.h"
#include "korv/test/mailpeers.h"
#include "korv/test/mtapeers.h"
#include "korv/test/nondefault.h"
#include "korv/test/webconsole.h"
#include "korvdat.h"
#include "maillib.h"
#include "mailxfer/test/install.h"

namespace {

using namespace agenttest;

class WcnetmonRoadAgent : public AgentMailRoadTest {
 protected:
  // Peers, settings, one stored group with an agent password, the agent.
  void StartAll() {
    ASSERT_NO_FATAL_FAILURE(CreateInstall("wcnetmon"));
    korv::test::WebRun set = korv::test::RunWebProgram(
        Install(), "wcnetmon",
        korv::test::WebRequestText(
            {"Subject: s", "From: web@example.org", "To: korvane@example.org", "_%Korvane_WEBCONSOLE_REQUEST: NMSet",
             "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_7", "_%Korvane_WEBCONSOLE_RECEIVE: r7.txt"},
            {"[NetMon]", "Key=", "ID=road", "Comment=基幹", "UseCatcher=1", "CatcherPassword=Agent#Secret5",
             "Count=1", "Host0=gw,127.0.0.2,本社"}));
    ASSERT_EQ(set.exitCode, 0) << ::testing::PrintToString(set.logLines);
    for (const auto& e : fs::directory_iterator(korv::test::WebOutBox(Install()))) fs::remove(e.path());
    ASSERT_NO_FATAL_FAILURE(StartRoad("korvwcnetmonroad"));
    StartAgent();
  }
  void NoSecretLeft() {
    for (const auto& e : fs::directory_iterator(Install() / "temp")) ADD_FAILURE() << e.path();
    const std::string dbg = korv::codec::TextFromCp932(ReadFileBytes(Install() / "log" / "KvInfDbg.log"));
    EXPECT_EQ(dbg.find("Web#Pass1"), std::string::npos);
    EXPECT_EQ(dbg.find("Agent#Secret5"), std::string::npos);
  }
};

TEST_F(WcnetmonRoadAgent, NMListThroughPostfixDovecotAndTheAgent) {
  ASSERT_NO_FATAL_FAILURE(StartAll());
  road_.SendConsoleRequest("NMList", "Web#Pass1\n");
  const std::string list = Serve(1);
  EXPECT_NE(list.find("_%Korvane_WEBCONSOLE_REQUEST: NMList"), std::string::npos) << list;
  EXPECT_NE(list.find("[SYSTEM]"), std::string::npos);
  EXPECT_NE(list.find("ID=road"), std::string::npos);
  EXPECT_NE(list.find("CatcherPassword=********"), std::string::npos);
  EXPECT_EQ(list.find("Agent#Secret5"), std::string::npos);
  EXPECT_EQ(list.find(Enc("Agent#Secret5")), std::string::npos);
  NoSecretLeft();
  for (const std::string& box : {"console@korvane.test", "agent@korvane.test"})
    EXPECT_EQ(dovecot_->Count(box), 1u) << box;
}

// The same request handed to the installation's own receiver: a client
// writes it to smtprecv one byte per TCP segment; mailxfer (both under
// mailxfermgr) relays it to postfix; the reply is the same.
TEST_F(WcnetmonRoadAgent, NMListThroughTheOwnReceiverOneBytePerSegment) {
  ASSERT_NO_FATAL_FAILURE(StartAll());
  road_.SendConsoleRequest("NMList", "Web#Pass1\n");
  const std::string direct = Serve(1);
  ASSERT_NE(direct.find("ID=road"), std::string::npos) << direct;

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
         '_%Korvane_WEBCONSOLE_REQUEST: NMList', '_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_9',
         '_%Korvane_WEBCONSOLE_RECEIVE: wc9.txt', '', 'Web#Pass1', '.', 'QUIT']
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
  const std::string viaOwn = Reply(2);
  EXPECT_NE(viaOwn.find("_%Korvane_WEBCONSOLE_REQUEST: NMList"), std::string::npos) << viaOwn << t.Log("mailxfer.log");
  EXPECT_EQ(Body(viaOwn), Body(direct));
  EXPECT_EQ(viaOwn.find("Agent#Secret5"), std::string::npos);
  NoSecretLeft();
}

}  // namespace
