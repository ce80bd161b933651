// The road of a net request: swaks sends it through a private postfix into
// a private dovecot; the POP3 client fetches it into TempPOP3; agentsvc
// checks the command password line and starts the real wcnet from the
// installation korvinit made; wcnet's reply leaves the OutBox through
// postfix and is fetched back from the console's mailbox by POP3.
#include <signal.h>

#include <algorithm>

#include "agent_mail_road.h"
#include "korv/test/mailpeers.h"
#include "korv/test/mtapeers.h"
#include "korv/test/nondefault.h"
#include "maillib.h"
#include "mailxfer/test/install.h"

namespace {

using namespace agenttest;

class WcnetRoad : public AgentMailRoadTest {
 protected:
  void StartAll() { AgentMailRoadTest::StartAll("wcnet", "korvwcnetroad"); }
};

TEST_F(WcnetRoad, NListAndNEntryThroughPostfixDovecotAndTheAgent) {
  ASSERT_NO_FATAL_FAILURE(StartAll());
  auto roundTrip = [&](const std::string& code, const std::string& body, int n) {
    Swaks(code, body);
    return Serve(n);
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
  EXPECT_EQ(korv::codec::TextFromCp932(ReadFileBytes(Install() / "log" / "KvInfDbg.log")).find("Web#Pass1"),
            std::string::npos);
}

// The same request handed to the installation's own receiver: a client
// writes it to smtprecv one byte per TCP segment; mailxfer (both under
// mailxfermgr) relays it to postfix; the reply is the same.
TEST_F(WcnetRoad, RequestThroughTheOwnReceiverOneBytePerSegment) {
  ASSERT_NO_FATAL_FAILURE(StartAll());
  Swaks("NList", "Web#Pass1\nNetGrpId=001\n");
  const std::string direct = Serve(1);
  ASSERT_NE(direct.find("[0001]"), std::string::npos) << direct;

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
         '_%Korvane_WEBCONSOLE_REQUEST: NList', '_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_9',
         '_%Korvane_WEBCONSOLE_RECEIVE: wc9.txt', '', 'Web#Pass1', 'NetGrpId=001', '.', 'QUIT']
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
  EXPECT_NE(viaOwn.find("_%Korvane_WEBCONSOLE_REQUEST: NList"), std::string::npos) << viaOwn << t.Log("mailxfer.log");
  EXPECT_EQ(Body(viaOwn), Body(direct));
}

}  // namespace

namespace {

using namespace agenttest;

// Two installations: the requester's agent gets the reply of the managed
// installation's wcnet over the agent network, writes its body into
// temp/<RECEIVE> and sets the event the requester waits on.
class WcnetTwoInstallations : public AgentTest {
 protected:
  void TearDown() override {
    if (peerAgent_) {
      peerAgent_->Terminate(5000, SIGTERM);
      peerAgent_.reset();
    }
    AgentTest::TearDown();
  }
  // Runs f with the requester's system root as this process's.
  template <class F>
  auto InPeerRoot(F&& f) {
    const std::string mine = SysRoot().string();
    setenv("KORVANE_SYSROOT", peerRoot_.c_str(), 1);
    auto r = f();
    setenv("KORVANE_SYSROOT", mine.c_str(), 1);
    return r;
  }
  fs::path peerRoot_, peerInstall_;
  std::unique_ptr<korv::Process> peerAgent_;
};

TEST_F(WcnetTwoInstallations, TheReplyReachesTheRequestersTempFolderAndEvent) {
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  peerRoot_ = Install().parent_path() / "requester-root";
  peerInstall_ = Install().parent_path() / "requester";
  {
    korv::SpawnOptions o;
    o.env = {{"KORVANE_SYSROOT", peerRoot_.string()}};
    o.stdoutSpec = korv::StdioSpec::Null();
    auto k = korv::Process::Spawn({korv::test::BuiltProgram("korvinit").string(), "create", peerInstall_.string()}, o);
    ASSERT_TRUE(k);
    ASSERT_EQ(korv::test::EndCode(*k, 30000), 0);
  }
  ASSERT_EQ(KorvStrCipherEnsureKey(), 0);
  fs::copy_file(SysRoot() / "strcipher.key", peerRoot_ / "strcipher.key", fs::copy_options::overwrite_existing);
  fs::create_directories(peerInstall_ / "service/lib/Network");
  const int portM = korv::test::FreePort(), portR = korv::test::FreePort();
  Ini("Own", "Addr", "127.0.0.1:" + std::to_string(portM));
  Ini("Common", "Password", Enc("agent-secret"));
  Ini("Common", "SendErrorRetryNum", "0");
  ASSERT_TRUE(korv::test::MailCommandPassword(Enc("Web#Pass1")));
  const std::string peerDat = (peerInstall_ / "service/lib/Network/network.dat").string();
  korv::profile::WriteString(peerDat, "Own", "Addr", "127.0.0.1:" + std::to_string(portR));
  korv::profile::WriteString(peerDat, "Common", "Password", Enc("agent-secret"));
  // The web console host of the requester waits on its event.
  auto event = InPeerRoot([] { return korv::NamedEvent::Create("KorvaneWebConsole_9", true, false); });
  ASSERT_TRUE(event);

  StartAgent();
  {
    korv::SpawnOptions o;
    o.env = {{"KORVANE_SYSROOT", peerRoot_.string()}};
    o.stdoutSpec = korv::StdioSpec::Null();
    o.stderrSpec = korv::StdioSpec::Null();
    peerAgent_ = korv::Process::Spawn({korv::test::BuiltProgram("agentsvc").string()}, o);
    ASSERT_TRUE(peerAgent_);
    // Listening before the reply comes: a reply that finds no one is not sent again.
    ASSERT_TRUE(korv::test::WaitFor([&] {
      return korv::codec::TextFromCp932(ReadFileBytes(peerInstall_ / "log" / "agent.log")).find("802-I") !=
             std::string::npos;
    }));
  }
  // The request as the receiving service leaves it in TempPOP3, the
  // command password on the body's first line.
  Drop("TempPOP3", "req9.txt",
       "Subject: _%Korvane_WEBCONSOLE_Message\r\nFrom: KORVWEBINF#127.0.0.1:" + std::to_string(portR) +
           "\r\n_%Korvane_WEBCONSOLE_REQUEST: NList\r\n_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_9\r\n"
           "_%Korvane_WEBCONSOLE_RECEIVE: wc9.txt\r\n\r\nWeb#Pass1\r\nNetGrpId=001\r\n");
  const fs::path received = peerInstall_ / "temp" / "wc9.txt";
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(received); }, std::chrono::seconds(60)))
      << Dbg() << korv::codec::TextFromCp932(ReadFileBytes(Install() / "log" / "KvInfDbg.log"))
      << korv::codec::TextFromCp932(ReadFileBytes(peerInstall_ / "log" / "agentdbg.log"));
  // The event says the body is whole; the file appears while it is written.
  ASSERT_TRUE(korv::test::WaitFor([&] { return event->IsSet(); }, std::chrono::seconds(10)));
  const std::string body = korv::codec::TextFromCp932(ReadFileBytes(received));
  EXPECT_EQ(body.rfind("[0001]\r\n", 0), 0u) << body;
  EXPECT_NE(body.find("Entry0=demo,2\r\n"), std::string::npos);
}

}  // namespace
