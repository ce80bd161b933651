// The mail-server kind against real servers: dovecot (POP3, POP3S, STLS)
// and postfix (SMTP, SMTPS) started on loopback in a network namespace of
// the test's own, certificates from a test CA.
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "devmon_fixture.h"
#include "devsim/devsim.h"
#include "korv/test/mailpeers.h"
#include "korvdevmon/kinds.h"
#include "korvdevmon/parallel.h"
#include "queue_standin.h"
#include "socklib.h"
#include "strcipher.h"
#include "korv/test/fixture.h"

namespace {

using namespace korv::devmon;
using devmontest::DevMonTest;
namespace fs = std::filesystem;
using korv::test::WaitFor;

std::string Enc(const std::string& s) {
  std::string out;
  EXPECT_EQ(korv::strcipher::Encode(s, out), 0);
  return out;
}

int Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// A login longer than the old fixed fields held (63 and 64 bytes).
const std::string kLongAccount = "account-" + std::string(92, 'a');
const std::string kLongPassword = "password-" + std::string(111, 'p');

class MServ : public DevMonTest {
 protected:
  static void SetUpTestSuite() {
    // One namespace and one set of peers for the suite: the servers take seconds to start.
    ASSERT_TRUE(devsim::EnterPrivateNetns()) << "needs root for a network namespace";
    // The servers' own accounts must reach their folders.
    std::string tmpl = korv::test::TempTemplate("korvpeer.XXXXXX");
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    base_ = new fs::path(tmpl);
    ::chmod(tmpl.c_str(), 0755);
    ca_ = new korv::test::TestCa;
    other_ = new korv::test::TestCa;
    ASSERT_TRUE(ca_->Create(*base_ / "ca"));
    ASSERT_TRUE(other_->Create(*base_ / "otherca"));
    korv::test::DovecotPeer::Options o;
    o.users = {{"taro", "pop-pw"}, {kLongAccount, kLongPassword}};
    o.pop3s = true;
    dovecot_ = korv::test::DovecotPeer::Start(*base_ / "dovecot", *ca_, o).release();
    ASSERT_TRUE(dovecot_);
    // A server whose certificate another CA signed.
    foreign_ = korv::test::DovecotPeer::Start(*base_ / "foreign", *other_, o).release();
    ASSERT_TRUE(foreign_);
    postfix_ = korv::test::PostfixPeer::Start(*base_ / "postfix", *ca_, dovecot_->AuthSocket(),
                                              korv::test::FreePort())
                   .release();
    ASSERT_TRUE(postfix_);
  }
  static void TearDownTestSuite() {
    delete postfix_;
    delete foreign_;
    delete dovecot_;
    delete other_;
    delete ca_;
    if (base_) {
      std::error_code ec;
      fs::remove_all(*base_, ec);
    }
    delete base_;
  }
  void SetUp() override {
    DevMonTest::SetUp();
    KS_Sock_SetOption(nullptr, KS_SOCK_OPT_CA_FILE, ca_->caCert.c_str());
  }
  void TearDown() override {
    KS_Sock_SetOption(nullptr, KS_SOCK_OPT_CA_FILE, nullptr);
    DevMonTest::TearDown();
  }
  static std::string Smtp(int port, int security = 1, int check = 1, const std::string& pbs = "0,,110,,") {
    return "1,0,127.0.0.1," + std::to_string(port) + "," + pbs + ",,110,,,smtp,1,1," + std::to_string(security) + "," +
           std::to_string(check);
  }
  static std::string Pop3(int port, const std::string& pw, int security = 1, int check = 1,
                          const std::string& host = "127.0.0.1") {
    return "2,0,,25,0,,110,,," + host + "," + std::to_string(port) + ",taro," + Enc(pw) + ",pop," +
           std::to_string(security) + "," + std::to_string(check) + ",1,1";
  }
  static int Closed() { return korv::test::FreePort(); }

  static fs::path* base_;
  static korv::test::TestCa *ca_, *other_;
  static korv::test::DovecotPeer *dovecot_, *foreign_;
  static korv::test::PostfixPeer* postfix_;
};
fs::path* MServ::base_ = nullptr;
korv::test::TestCa* MServ::ca_ = nullptr;
korv::test::TestCa* MServ::other_ = nullptr;
korv::test::DovecotPeer* MServ::dovecot_ = nullptr;
korv::test::DovecotPeer* MServ::foreign_ = nullptr;
korv::test::PostfixPeer* MServ::postfix_ = nullptr;

TEST_F(MServ, ChecksOfEachKindOfServer) {
  struct Row {
    const char* name;
    std::string line;
    int state, detail;
  };
  const int pop = dovecot_->Pop3Port(), pops = dovecot_->Pop3sPort();
  const std::vector<Row> rows = {
      {"SMTP", Smtp(postfix_->SmtpPort()), 0, 0},
      {"SMTPS, certificate verified", Smtp(postfix_->SmtpsPort(), 2, 1), 0, 0},
      {"SMTP refused", Smtp(Closed()), 1, 11},
      {"SMTPS against a plain port", Smtp(postfix_->SmtpPort(), 2, 1), 1, 11},
      {"POP3", Pop3(pop, "pop-pw"), 0, 0},
      {"POP3S", Pop3(pops, "pop-pw", 2), 0, 0},
      {"POP3 with STLS", Pop3(pop, "pop-pw", 3), 0, 0},
      {"wrong password", Pop3(pop, "nope", 3), 1, 22},
      {"POP3 refused", Pop3(Closed(), "pop-pw"), 1, 21},
      {"POP3S against a plain port", Pop3(pop, "pop-pw", 2), 1, 21},
      {"STLS, certificate of another CA", Pop3(foreign_->Pop3Port(), "pop-pw", 3, 1), 1, 24},
      {"POP3S, certificate of another CA", Pop3(foreign_->Pop3sPort(), "pop-pw", 2, 1), 1, 24},
      {"STLS, another CA, check off as configured", Pop3(foreign_->Pop3Port(), "pop-pw", 3, 0), 0, 0},
      {"POP before SMTP refused: SMTP never asked",
       Smtp(Closed(), 1, 1, "1,127.0.0.1," + std::to_string(pop) + ",taro," + Enc("nope")), 1, 12},
      {"POP before SMTP", Smtp(postfix_->SmtpPort(), 1, 1, "1,127.0.0.1," + std::to_string(pop) + ",taro," + Enc("pop-pw")),
       0, 0},
  };
  MServKind k;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto e = ParseMServEntry(r.line, 5000, 5000);
    EXPECT_EQ(k.Status(*e), 0);
    EXPECT_EQ(e->cur, r.state);
    EXPECT_EQ(e->detail, r.detail);
    EXPECT_GE(e->checkMs, 0);
  }
  const std::string pop3Log = Read(korv::logcore::LogFilePath("System", "Devmn_Pop3.log"));
  EXPECT_NE(pop3Log.find("[S]: PASS ********"), std::string::npos);
  EXPECT_EQ(pop3Log.find("pop-pw"), std::string::npos);
  EXPECT_NE(pop3Log.find("CheckSSL: <<< SSL Start. [127.0.0.1] >>>"), std::string::npos);
  const std::string smtpLog = Read(korv::logcore::LogFilePath("System", "Devmn_SMTP.log"));
  EXPECT_NE(smtpLog.find("[R]: 250 "), std::string::npos) << smtpLog;
  EXPECT_NE(smtpLog.find("[S]: NOOP"), std::string::npos);
  EXPECT_NE(DebugLog().find("Get_MServ_Status_POP3: Fail in Connect to POP3(server:127.0.0.1, RIR:1020=E_CERT_INVALID)"),
            std::string::npos);
  EXPECT_NE(DebugLog().find("POP_Before_SMTP: Fail in Login to POP3(127.0.0.1). Account[taro]"), std::string::npos);
}

// Servers of the test's own that misbehave at one step (a greeting or a
// reply trickled and never ended, no answer, a reset): each check ends
// within the reply's time with the detail of the step it failed, and the
// check's logs name what it met.
TEST_F(MServ, AServerThatMisbehavesCostsABoundedTimeAndTheLogsSayWhy) {
  auto smtp = korv::test::UnrulyMailServer::Start(*base_ / "unruly-smtp", false);
  auto pop = korv::test::UnrulyMailServer::Start(*base_ / "unruly-pop", true);
  ASSERT_TRUE(smtp && pop);
  struct Row {
    const char* plan;
    bool pop3;
    int detail;
    std::string cause;  // in the check's protocol log or the debug log
  } rows[] = {
      {"greeting trickle", false, 11, "the greeting did not end within 1.5 s"},
      {"ehlo trickle", false, 13, "the reply to EHLO did not end within 1.5 s"},
      {"noop never", false, 13, "no answer to NOOP within 1.5 s"},
      {"greeting trickle", true, 21, "the greeting did not end within 1.5 s"},
      {"user reset", true, 22, "the connection closed before the reply to USER"},
      {"noop trickle", true, 23, "the reply to NOOP did not end within 1.5 s"},
  };
  MServKind k;
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.pop3 ? "POP3 " : "SMTP ") + r.plan);
    (r.pop3 ? pop : smtp)->Plan(r.plan);
    auto e = ParseMServEntry(r.pop3 ? Pop3(pop->Port(), "pop-pw") : Smtp(smtp->Port()), 1500, 1500);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(k.Status(*e), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1500 * 2 + 1500));
    EXPECT_EQ(e->cur, 1);
    EXPECT_EQ(e->detail, r.detail);
    const std::string logs = Read(korv::logcore::LogFilePath("System", "Devmn_SMTP.log")) + DebugLog();
    EXPECT_NE(logs.find(r.cause), std::string::npos) << logs.substr(logs.size() > 3000 ? logs.size() - 3000 : 0);
  }
}

// Logins are taken whole from an entry line longer than the old 520-byte
// read: a 100-byte account and a 120-byte password log in, a POP3 check
// and a POP before SMTP alike.
TEST_F(MServ, LongLoginsAreUsedWhole) {
  const std::string pop = std::to_string(dovecot_->Pop3Port());
  const std::string comment(200, 'c');
  const std::string pop3 = "2,0,,25,0,,110,,,127.0.0.1," + pop + "," + kLongAccount + "," + Enc(kLongPassword) + "," + comment +
                           ",1,1,1,1";
  const std::string pbs =
      Smtp(postfix_->SmtpPort(), 1, 1, "1,127.0.0.1," + pop + "," + kLongAccount + "," + Enc(kLongPassword));
  ASSERT_GT(pop3.size(), 520u);
  Write(Lib() / "DevMon.dat", "[MSERV]\r\nEntryCount=2\r\nMonitorType=1\r\nEntry_0=" + pop3 + "\r\nEntry_1=" + pbs + "\r\n");
  MServKind k;
  ASSERT_EQ(k.Load(), 0);
  StopSignal term;
  ASSERT_EQ(FirstCheck(k, term), 0);
  EXPECT_EQ(k.At(0).cur, 0) << DebugLog();
  EXPECT_EQ(k.At(1).cur, 0) << DebugLog();
  EXPECT_EQ(Read(korv::logcore::LogFilePath("System", "Devmn_Pop3.log")).find(kLongPassword), std::string::npos);
}

TEST_F(MServ, ARefusedServerTypeHasNoState) {
  MServKind k;
  auto e = ParseMServEntry("3,0,mx", 1000, 1000);
  EXPECT_EQ(k.Status(*e), -256);
  EXPECT_EQ(e->cur, -1);
  EXPECT_EQ(DescribeMServ(*e), "****,********************,");
  EXPECT_NE(DebugLog().find("Get_MServ_Status: Invalid MServType. (3)"), std::string::npos);
}

// A tunnel or VPN that is up is no dial-up connection: the servers are
// still checked, and one that stops is notified down.
TEST_F(MServ, TunnelUpDoesNotSkipTheChecks) {
  if (Sh("ip tuntap add dev ppp7 mode tun") != 0) GTEST_SKIP() << "no tun device";
  ASSERT_EQ(Sh("ip link set ppp7 up"), 0);
  struct Del {
    ~Del() { Sh("ip link del ppp7"); }
  } del;
  Dword("Setting\\DevMon", "ConnectTimeout", 5000);
  Dword("Setting\\DevMon", "IOTimeout", 5000);
  korv::montest::QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  Write(Lib() / "DevMon.dat", "[MSERV]\r\nEntryCount=1\r\nMonitorType=1\r\nDownNetID=0007\r\nAliveNetID=0008\r\n"
                              "Entry_0=" + Pop3(dovecot_->Pop3Port(), "pop-pw") + "\r\n");
  MServKind k;
  ASSERT_EQ(k.Load(), 0);
  StopSignal term;
  ASSERT_EQ(FirstCheck(k, term), 0);
  EXPECT_EQ(k.At(0).cur, 0) << DebugLog();
  EXPECT_TRUE(queue.Commands().empty());
  ASSERT_TRUE(dovecot_->Stop());
  const int pass = SequentialPass(k, term);
  ASSERT_TRUE(dovecot_->Restart());
  EXPECT_EQ(pass, 0);
  EXPECT_EQ(k.At(0).cur, 1);
  ASSERT_TRUE(queue.WaitCount(1)) << DebugLog();
  const auto cmds = queue.Commands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].argv.back(), "0007");
  const std::string obs = korv::montest::OptionValue(cmds[0].argv, "-u");
  EXPECT_EQ(obs.rfind("×,MailServer,POP3,127.0.0.1,POP3接続エラー,", 0), 0u) << obs;
  EXPECT_NE(MessageLog().find("1121-I ×,MailServer,POP3,127.0.0.1,POP3接続エラー,"), std::string::npos)
      << MessageLog();
  EXPECT_EQ(DebugLog().find("Skip Get Status."), std::string::npos) << DebugLog();
}

// Three entries on one server and account: each gets its own state back
// after a restart, so the restart alone makes no change.
TEST_F(MServ, EntriesOnOneServerAndAccountKeepTheirOwnStates) {
  std::string dat = "[MSERV]\r\nEntryCount=3\r\nMonitorType=1\r\n";
  for (int i = 0; i < 3; ++i) dat += "Entry_" + std::to_string(i) + "=" + Pop3(dovecot_->Pop3Port(), "pop-pw") + "\r\n";
  Write(Lib() / "DevMon.dat", dat);
  const int states[] = {1, 0, 1};
  {
    MServKind k;
    ASSERT_EQ(k.Load(), 0);
    for (size_t i = 0; i < 3; ++i) k.At(i).cur = states[i];
    WriteAllStatus(k);
  }
  MServKind again;
  ASSERT_EQ(again.Load(), 0);
  for (size_t i = 0; i < 3; ++i) {
    ReadEntryStatus(again, i);
    EXPECT_EQ(again.At(i).prev, states[i]) << i;
  }
  const std::string st = StatusFile();
  EXPECT_NE(st.find("P_127.0.0.1_taro="), std::string::npos) << st;
  EXPECT_NE(st.find("P_127.0.0.1_taro_3="), std::string::npos) << st;
}

TEST_F(MServ, StateChangesInParallelPass) {
  RecordsOn("DevMn_MailServer", 1);
  korv::montest::QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  std::string dat = "[MSERV]\r\nEntryCount=4\r\nMonitorType=2\r\nMonitorCount=2\r\nDownNetID=0007\r\n";
  dat += "Entry_0=" + Pop3(dovecot_->Pop3Port(), "pop-pw", 3) + "\r\n";
  std::string unknown = Pop3(dovecot_->Pop3Port(), "nope");
  unknown.replace(unknown.find(",taro,"), 6, ",jiro,");  // a key of its own: the checks end in any order
  dat += "Entry_1=" + unknown + "\r\n";
  dat += "Entry_2=3,0,x\r\n";  // refused: skipped, the others go on
  dat += "Entry_3=" + Smtp(postfix_->SmtpsPort(), 2, 1) + "\r\n";
  Write(Lib() / "DevMon.dat", dat);
  Dword("Setting\\DevMon", "ConnectTimeout", 5000);
  Dword("Setting\\DevMon", "IOTimeout", 5000);
  MServKind k;
  ASSERT_EQ(k.Load(), 0);
  EXPECT_EQ(k.connectMs, 5000);
  for (size_t i = 0; i < k.Count(); ++i) k.At(i).prev = k.At(i).cur = 0;
  StopSignal term;
  ASSERT_EQ(k.Parallel(term), 0);
  EXPECT_EQ(k.entries[0]->cur, 0);
  EXPECT_EQ(k.entries[1]->cur, 1);
  EXPECT_EQ(k.entries[3]->cur, 0);
  ASSERT_TRUE(queue.WaitCount(1));
  const auto a = queue.Commands()[0].argv;
  EXPECT_EQ(a.back(), "0007");
  const std::string obs = korv::montest::OptionValue(a, "-u");
  EXPECT_EQ(obs.rfind("×,MailServer,POP3,127.0.0.1,POP3認証エラー,", 0), 0u) << obs;
  EXPECT_NE(MessageLog().find("1121-I ×,MailServer,POP3,127.0.0.1,POP3認証エラー,"), std::string::npos);
  const auto recs = Records("DevMn_MailServer");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].rfind("×,POP3,127.0.0.1,POP3認証エラー,'", 0), 0u) << recs[0];
  const std::string st = StatusFile();
  EXPECT_NE(st.find("P_127.0.0.1_jiro=1,1,"), std::string::npos) << st;
  EXPECT_NE(st.find("P_127.0.0.1_taro=0,0,"), std::string::npos) << st;
  EXPECT_NE(st.find("S_127.0.0.1=0,0,"), std::string::npos) << st;
  EXPECT_NE(DebugLog().find("Fail in Get MailServer Status."), std::string::npos);
}

TEST_F(MServ, TwoLinesInOnePieceNeedOneReceive) {
  // A server that answers with two lines in one write.
  int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::listen(lfd, 1);
  socklen_t n = sizeof a;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &n);
  std::thread server([lfd] {
    int c = ::accept(lfd, nullptr, nullptr);
    if (c < 0) return;
    const char text[] = "220 one\r\n250 two\r\n";
    (void)!::write(c, text, sizeof text - 1);
    char b[16];
    (void)!::read(c, b, sizeof b);
    ::close(c);
  });
  // A failed assertion below must not leave the server joinable (that ends
  // the whole run): the listener is shut, which wakes its accept, and the
  // server joined; the client, destroyed first, has ended its read.
  struct Join {
    int lfd;
    std::thread& t;
    ~Join() {
      ::shutdown(lfd, SHUT_RDWR);
      if (t.joinable()) t.join();
      ::close(lfd);
    }
  } join{lfd, server};
  CSockCtrl s("127.0.0.1", ntohs(a.sin_port), 0, 5000, false, false, "Devmn_Test.log");
  EXPECT_EQ(s.ConnectTimeout(), 60000);
  ASSERT_EQ(s.Connect(), 0);
  std::string l1, l2;
  ASSERT_EQ(s.ReceiveLine(l1), 0);
  ASSERT_EQ(s.ReceiveLine(l2), 0);
  EXPECT_EQ(l1, "220 one");
  EXPECT_EQ(l2, "250 two");
  EXPECT_EQ(s.Receives(), 1);
  s.Shutdown();
}

}  // namespace
