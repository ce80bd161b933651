// The POP3 session against a private dovecot: logins, listings, RETR into a
// file with dot lines and the envelope block, TLS both ways and certificate
// refusal, and a server that drops the line.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korvpop3/session.h"
#include "pop3core_loopback.h"

namespace fs = std::filesystem;
using namespace korv::pop3;
using korv::test::ReadFileBytes;

namespace {

const std::string kMail = std::string("From: a@example.test\r\nTo: alice@example.test\r\nSubject: dots\r\n\r\n") +
                          "line one\r\n.hidden\r\n.\r\n..two\r\n" + kEnvelopeStart + "\r\nMAIL_ADDR=forged@example.test\r\nend\r\n";
// The receiving build's file: the mail as on the wire (each leading dot
// doubled), the body's look-alike of the envelope line stuffed too.
const std::string kMailFile = std::string("From: a@example.test\r\nTo: alice@example.test\r\nSubject: dots\r\n\r\n") +
                              "line one\r\n..hidden\r\n..\r\n...two\r\n." + kEnvelopeStart +
                              "\r\nMAIL_ADDR=forged@example.test\r\nend\r\n";

// The session's logs and options, and a loopback server of the test's own
// (a peer that misbehaves on purpose) where the test needs one.
class Pop3Client : public korv::test::KorvTest {
 protected:
  SessionOptions Opts(int port) {
    SessionOptions o;
    o.host = "localhost";
    o.port = port;
    o.user = "alice";
    o.password = "s3cret-pw";
    o.mailAddress = "watch@example.test";
    o.debugLog = &dbg_;
    o.pop3Log = &pop3_;
    o.connectTimeoutMs = o.recvTimeoutMs = 5000;
    return o;
  }
  std::string Pop3Log() { return ReadFileBytes(Install() / "log" / "Test_Pop3.log"); }

  // A loopback server of the test's own; the fixture ends and joins it.
  int Serve(std::function<void(int listener)> body) { return server_.Start(std::move(body)); }
  void JoinServer() { server_.Join(); }
  void TearDown() override {
    JoinServer();
    KorvTest::TearDown();
  }

  ProgramLog dbg_{"Test_Dbg.log"}, pop3_{"Test_Pop3.log"};

 private:
  korv::pop3::test::LoopbackServer server_;
};

class Pop3Session : public Pop3Client {
 protected:
  void SetUp() override {
    Pop3Client::SetUp();
    // dovecot's own users must reach its files
    std::string tmpl = korv::test::TempTemplate("korvpop3.XXXXXX");
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    peer_ = tmpl;
    ::chmod(peer_.c_str(), 0755);
    ASSERT_TRUE(ca_.Create(peer_ / "ca"));
    ::setenv("SSL_CERT_FILE", ca_.caCert.c_str(), 1);
    korv::test::DovecotPeer::Options o;
    o.users = {{"alice", "s3cret-pw"}};
    o.pop3s = true;
    o.apop = true;
    o.san = "DNS:localhost";  // not the address: connecting by address must fail the name check
    dovecot_ = korv::test::DovecotPeer::Start(peer_ / "dovecot", ca_, o);
    ASSERT_TRUE(dovecot_);
  }
  void TearDown() override {
    dovecot_.reset();
    ::unsetenv("SSL_CERT_FILE");
    std::error_code ec;
    fs::remove_all(peer_, ec);
    Pop3Client::TearDown();
  }

  fs::path peer_;
  korv::test::TestCa ca_;
  std::unique_ptr<korv::test::DovecotPeer> dovecot_;
};

TEST_F(Pop3Session, FetchesWithDotLinesAndEnvelopeAndDeletes) {
  ASSERT_TRUE(dovecot_->Deliver("alice", kMail));
  ASSERT_TRUE(dovecot_->Deliver("alice", "Subject: second\r\n\r\nbody\r\n"));
  CPop3Session s(Opts(dovecot_->Pop3Port()));
  ASSERT_EQ(s.Connect(), 0);
  ASSERT_EQ(s.UserLogin(), 0) << Pop3Log() << dovecot_->Log();
  long count = 0, size = 0;
  ASSERT_EQ(s.Stat(&count, &size), 0);
  EXPECT_EQ(count, 2);
  MailMap uids;
  ASSERT_EQ(s.Uidl(&uids), 0);
  ASSERT_EQ(uids.size(), 2u);
  int first = 0;
  for (const auto& [uid, e] : uids) {
    EXPECT_EQ(e.uid, uid);
    if (e.number == 1) first = 1;
  }
  ASSERT_EQ(first, 1);
  const std::string file = (SysRoot() / "m1.tmp").string();
  ASSERT_EQ(s.RecvData(1, file, true), 0);
  EXPECT_EQ(ReadFileBytes(file), kMailFile + kEnvelopeStart + "\r\nMAIL_ADDR=watch@example.test\r\n" + kEnvelopeEnd + "\r\n");
  EXPECT_EQ(s.Quit(), 0);
  s.Disconnect();
  EXPECT_EQ(dovecot_->Count("alice"), 1u);  // DELE took effect at QUIT
  EXPECT_EQ(Pop3Log().find("s3cret-pw"), std::string::npos);
  EXPECT_NE(Pop3Log().find("[S]: PASS ********"), std::string::npos);
}

// Lines of any length, around the piece size too, arrive whole in both
// builds: the receiving one keeps the wire's dots, the disposition one takes
// them off, and its header read goes past such a body.
TEST_F(Pop3Session, BothBuildsReadLinesOfAnyLength) {
  std::vector<std::string> lines = {"." + std::string(3 << 20, 'a'), std::string(kMailPieceBytes, 'b'),
                                    std::string(kMailPieceBytes - 1, 'c'), "." + std::string(kMailPieceBytes, 'd'),
                                    std::string(kMailPieceBytes + 1, 'e'), "end"};
  std::string body, wire;
  for (const auto& l : lines) {
    body += l + "\r\n";
    wire += (l[0] == '.' ? "." : "") + l + "\r\n";
  }
  const std::string head = "From: a@example.test\r\nSubject: long lines\r\n\r\n";
  for (Build build : {Build::Recv, Build::Mdn}) {
    SCOPED_TRACE(build == Build::Recv ? "pop3recv" : "mdnmonsvc");
    ASSERT_TRUE(dovecot_->Deliver("alice", head + body));
    SessionOptions o = Opts(dovecot_->Pop3Port());
    o.build = build;
    CPop3Session s(o);
    ASSERT_EQ(s.Connect(), 0);
    ASSERT_EQ(s.UserLogin(), 0);
    if (build == Build::Mdn) {
      Headers h;
      ASSERT_EQ(s.ReadHeaders(1, &h), 0);
      EXPECT_EQ(h.subject, "long lines");
    }
    const std::string file = (SysRoot() / "long.tmp").string();
    RecvInfo info;
    ASSERT_EQ(s.RecvData(1, file, true, 0, nullptr, &info), 0);
    EXPECT_EQ(info.bytes, head.size() + wire.size());
    EXPECT_EQ(info.subject, "long lines");
    const std::string got = ReadFileBytes(file);
    if (build == Build::Recv)
      EXPECT_TRUE(got == head + wire + kEnvelopeStart + "\r\nMAIL_ADDR=watch@example.test\r\n" + kEnvelopeEnd + "\r\n");
    else
      EXPECT_TRUE(got == head + body);
    EXPECT_EQ(s.Quit(), 0);
    s.Disconnect();
    EXPECT_EQ(dovecot_->Count("alice"), 0u);
  }
}

TEST_F(Pop3Session, TlsBothWaysAndApop) {
  ASSERT_TRUE(dovecot_->Deliver("alice", kMail));
  struct Case {
    const char* name;
    bool implicit, stls, apop;
  } cases[] = {{"STLS, USER/PASS", false, true, false},
               {"implicit TLS, USER/PASS", true, false, false},
               {"plain, APOP", false, false, true},
               {"STLS, APOP", false, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = Opts(c.implicit ? dovecot_->Pop3sPort() : dovecot_->Pop3Port());
    o.tls = c.implicit || c.stls;
    o.implicitTls = c.implicit;
    CPop3Session s(o);
    ASSERT_EQ(s.Connect(), 0);
    if (c.stls) {
      ASSERT_EQ(s.StartTLS(), 0);
    }
    if (c.apop) {
      ASSERT_FALSE(s.ApopTimestamp().empty());
      ASSERT_EQ(s.ApopLogin(), 0);
    } else {
      ASSERT_EQ(s.UserLogin(), 0);
    }
    long count = 0, size = 0;
    ASSERT_EQ(s.Stat(&count, &size), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(s.Quit(), 0);
  }
  EXPECT_EQ(Pop3Log().find("s3cret-pw"), std::string::npos);
  EXPECT_NE(Pop3Log().find("[S]: APOP alice ********"), std::string::npos);
}

TEST_F(Pop3Session, WrongPasswordAndApopDigestFail) {
  auto o = Opts(dovecot_->Pop3Port());
  o.password = "wrong";
  o.recvTimeoutMs = 30000;  // dovecot answers failed logins late
  CPop3Session s(o);
  ASSERT_EQ(s.Connect(), 0);
  EXPECT_EQ(s.ApopLogin(), 1200);
  s.Disconnect();
  ASSERT_EQ(s.Connect(), 0);
  EXPECT_EQ(s.UserLogin(), 1200);
}

TEST_F(Pop3Session, CertificateNotNamingTheHostIsRefusedBeforeLogin) {
  auto o = Opts(dovecot_->Pop3sPort());
  o.host = "127.0.0.1";  // the certificate names only "localhost"
  o.tls = o.implicitTls = true;
  o.build = Build::Mdn;
  CPop3Session s(o);
  EXPECT_EQ(s.Connect(), 1020) << Pop3Log() << ReadFileBytes(Install() / "log" / "Test_Dbg.log");
  EXPECT_EQ(Pop3Log().find("USER"), std::string::npos);
}

// The verify setting of both receivers (pop3recv's VerifySeverCert, the
// confirmation monitor's item 12) against a certificate the client cannot
// accept: 0 connects and logs in, 1 refuses before USER.
TEST_F(Pop3Session, TheVerifySettingMeansWhatItSays) {
  struct Case {
    Build build;
    bool verify;
    int expect;
  } cases[] = {{Build::Recv, false, 0}, {Build::Recv, true, 1020}, {Build::Mdn, false, 0}, {Build::Mdn, true, 1020}};
  ::unsetenv("SSL_CERT_FILE");  // no trust in the test CA: as good as self-signed
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.build == Build::Recv ? "pop3recv" : "mdnmonsvc") + (c.verify ? " 1" : " 0"));
    auto o = Opts(dovecot_->Pop3sPort());
    o.host = "127.0.0.1";
    o.tls = o.implicitTls = true;
    o.verify = c.verify;
    o.build = c.build;
    CPop3Session s(o);
    EXPECT_EQ(s.Connect(), c.expect) << Pop3Log();
  }
}

// A server that greets, then drops the connection at the first command.
TEST_F(Pop3Client, LostReplyRefusesLaterCommands) {
  const int port = Serve([](int lfd) {
    int c = ::accept(lfd, nullptr, nullptr);
    if (c < 0) return;
    const char g[] = "+OK ready\r\n";
    (void)!::write(c, g, sizeof g - 1);
    char buf[64];
    (void)!::read(c, buf, sizeof buf);
    ::close(c);
  });
  ASSERT_GT(port, 0);
  auto o = Opts(port);
  o.host = "127.0.0.1";
  o.connectTimeoutMs = o.recvTimeoutMs = 30000;  // a loaded machine's pause is not the fault under test
  CPop3Session s(o);
  ASSERT_EQ(s.Connect(), 0) << ReadFileBytes(Install() / "log" / "Test_Dbg.log");
  EXPECT_NE(s.UserLogin(), 0);
  EXPECT_TRUE(s.RecvError());
  EXPECT_NE(s.Quit(), 0);
  JoinServer();
  EXPECT_NE(ReadFileBytes(Install() / "log" / "Test_Dbg.log").find("RecvError has occured. So we will not send [QUIT]"),
            std::string::npos);
}

TEST(Pop3OAuth, SaslStringIsUserTokenAndControlBytesInBase64) {
  // echo -ne 'user=u@x\x01auth=Bearer tok\x01\x01' | base64
  EXPECT_EQ(CPop3Session::OAuthString("u@x", "tok"), "dXNlcj11QHgBYXV0aD1CZWFyZXIgdG9rAQE=");
}

}  // namespace

namespace {

// The disposition service's build: a stop ends a wait for a silent server at once.
TEST_F(Pop3Client, StopEndsAWaitForASilentServer) {
  const int port = Serve(nullptr);  // listens, never answers
  ASSERT_GT(port, 0);
  int stop[2];
  ASSERT_EQ(::pipe(stop), 0);
  auto o = Opts(port);
  o.host = "127.0.0.1";
  o.build = Build::Mdn;
  o.termFd = stop[0];
  o.recvTimeoutMs = 60000;
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    (void)!::write(stop[1], "x", 1);
  });
  {
    CPop3Session s(o);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(s.Connect(), 1016);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  }
  setter.join();
  ::close(stop[0]);
  ::close(stop[1]);
}

}  // namespace
