// The POP3 core against a private dovecot: each login form over each way
// of TLS, a mail with dot-stuffed lines read whole and in pieces, a long
// line, the bound on a mail's size; and against a loopback server of the
// test's own, the replies no dovecot sends: a bad greeting or STAT, a
// server that closes, a reply that never ends its line.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "pop3core/dialogue.h"
#include "pop3core_loopback.h"

namespace fs = std::filesystem;
using namespace korv::pop3;

namespace {

const std::string kPassword = "s3cret-pw";
const std::string kToken = "tok-SECRET-123";

// A dialogue whose lines the test keeps, with every line checked for secrets.
struct Lines {
  std::vector<std::string> sent, received, debug, sock;
  std::string All() const {
    std::string s;
    for (const auto* v : {&sent, &received, &debug, &sock})
      for (const auto& l : *v) s += l + "\n";
    return s;
  }
};

class Pop3Core : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    std::string tmpl = korv::test::TempTemplate("pop3core.XXXXXX");
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    peer_ = tmpl;
    ::chmod(peer_.c_str(), 0755);  // dovecot's own users must reach its files
    ASSERT_TRUE(ca_.Create(peer_ / "ca"));
    ::setenv("SSL_CERT_FILE", ca_.caCert.c_str(), 1);
  }
  void TearDown() override {
    JoinServer();
    dovecots_.clear();
    ::unsetenv("SSL_CERT_FILE");
    std::error_code ec;
    fs::remove_all(peer_, ec);
    KorvTest::TearDown();
  }
  korv::test::DovecotPeer* Dovecot(korv::test::DovecotPeer::Options o, const std::string& name) {
    o.users = {{"alice", kPassword}};
    auto d = korv::test::DovecotPeer::Start(peer_ / name, ca_, o);
    if (!d) return nullptr;
    dovecots_.push_back(std::move(d));
    return dovecots_.back().get();
  }
  std::unique_ptr<Pop3Dialogue> Dialogue(int port, Lines* lines, bool tls = false, size_t maxLine = kMaxLineBytes,
                                         bool refuse = false) {
    SockOptions s;
    s.build = Build::Mdn;
    s.host = "localhost";
    s.port = port;
    s.connectTimeoutMs = s.recvTimeoutMs = 30000;  // dovecot answers failed logins late
    s.tls = tls;
    s.maxLineBytes = maxLine;
    s.logLine = [lines](const std::string& l) { lines->sock.push_back(l); };
    DialogueOptions d;
    d.user = "alice";
    d.sent = [lines](const std::string& l) { lines->sent.push_back(l); };
    d.received = [lines](const std::string& l) { lines->received.push_back(l); };
    d.debug = [lines](const std::string& l) { lines->debug.push_back(l); };
    d.refuseAfterReadError = refuse;
    return std::make_unique<Pop3Dialogue>(std::move(s), std::move(d));
  }

  // A loopback server of the test's own: body gets the first connection.
  int Serve(std::function<void(int fd)> body) {
    return server_.Start([body = std::move(body)](int lfd) {
      int c = ::accept(lfd, nullptr, nullptr);
      if (c < 0) return;
      body(c);
      ::close(c);
    });
  }
  void JoinServer() { server_.Join(); }
  static void Say(int fd, const std::string& s) { (void)!::write(fd, s.data(), s.size()); }
  static std::string Hear(int fd) {
    char buf[512];
    ssize_t n = ::read(fd, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }

  fs::path peer_;
  korv::test::TestCa ca_;
  std::vector<std::unique_ptr<korv::test::DovecotPeer>> dovecots_;

 private:
  korv::pop3::test::LoopbackServer server_;
};

// Each login form over each way of TLS the clients use, and a wrong secret
// for each: 0 and the mailbox, or 1200; never a secret in a line.
TEST_F(Pop3Core, EveryLoginFormOverEveryWayOfTls) {
  korv::test::DovecotPeer::Options o;
  o.pop3s = o.apop = true;
  auto* dovecot = Dovecot(o, "dovecot");
  ASSERT_TRUE(dovecot);
  ASSERT_TRUE(dovecot->Deliver("alice", "Subject: one\r\n\r\nbody\r\n"));
  auto intro = korv::test::HttpsStub::Start(peer_ / "intro", {"introspect", kToken, "alice"});
  ASSERT_TRUE(intro);
  korv::test::DovecotPeer::Options oo;
  oo.tls = false;
  oo.oauth2IntrospectionUrl = "http://127.0.0.1:" + std::to_string(intro->Port()) + "/introspect";
  auto* oauth = Dovecot(oo, "dovecot-oauth");
  ASSERT_TRUE(oauth);
  ASSERT_TRUE(oauth->Deliver("alice", "Subject: one\r\n\r\nbody\r\n"));

  enum Login { kUser, kApop, kXOAuth2 };
  struct Case {
    const char* name;
    bool implicit, stls;
    Login login;
    const char* sentLogin;  // the login's line as logged
  } cases[] = {
      {"plain, USER/PASS", false, false, kUser, "[S]: PASS ********"},
      {"STLS, USER/PASS", false, true, kUser, "[S]: PASS ********"},
      {"implicit TLS, USER/PASS", true, false, kUser, "[S]: PASS ********"},
      {"plain, APOP", false, false, kApop, "[S]: APOP alice ********"},
      {"STLS, APOP", false, true, kApop, "[S]: APOP alice ********"},
      {"implicit TLS, APOP", true, false, kApop, "[S]: APOP alice ********"},
      {"plain, XOAUTH2", false, false, kXOAuth2, "[S]: ********"},
  };
  for (const auto& c : cases) {
    for (bool right : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (right ? "" : ", wrong secret"));
      Lines lines;
      const int port = c.login == kXOAuth2 ? oauth->Pop3Port() : c.implicit ? dovecot->Pop3sPort() : dovecot->Pop3Port();
      auto d = Dialogue(port, &lines, c.implicit || c.stls);
      ASSERT_EQ(d->Open(), 0);
      if (c.implicit) {
        ASSERT_EQ(d->Handshake(), 0);
      }
      ASSERT_EQ(d->Greeting(), 0);
      const std::string stamp = d->ApopTimestamp();
      if (c.stls) {
        ASSERT_EQ(d->StartTls(), 0);
      }
      int rc = 0;
      switch (c.login) {
        case kUser: rc = d->UserPass(right ? kPassword : "wrong"); break;
        case kApop:
          ASSERT_FALSE(d->ApopTimestamp().empty());
          rc = d->Apop(right ? kPassword : "wrong");
          break;
        case kXOAuth2: rc = d->XOAuth2(right ? kToken : "tok-wrong"); break;
      }
      EXPECT_EQ(rc, right ? 0 : kCodeCommunication) << lines.All() << dovecot->Log();
      if (right) {
        long count = 0, size = 0;
        EXPECT_EQ(d->Stat(&count, &size), 0);
        EXPECT_EQ(count, 1);
        EXPECT_EQ(d->Quit(), 0);
      }
      EXPECT_NE(std::find(lines.sent.begin(), lines.sent.end(), c.sentLogin), lines.sent.end()) << lines.All();
      std::vector<std::string> secrets = {kPassword, kToken, XOAuth2String("alice", kToken)};
      if (!stamp.empty()) secrets.push_back(ApopDigest(stamp, kPassword));
      for (const auto& secret : secrets) EXPECT_EQ(lines.All().find(secret), std::string::npos) << "a secret in a line";
    }
  }
}

// A mail with dot lines: whole lines come without their transparency dot,
// pieces carry both forms; a line over the line bound ends the whole-line
// read with 1200 while the piece read takes it; the size bound reads a mail
// through without handing it over, and the session goes on.
TEST_F(Pop3Core, DotLinesLongLinesAndTheSizeBound) {
  auto* dovecot = Dovecot({}, "dovecot");
  ASSERT_TRUE(dovecot);
  const std::string head = "From: a@example.test\r\nSubject: dots\r\n\r\n";
  const std::vector<std::string> body = {"line one", ".hidden", ".", "..two", "", "end."};
  std::string text;
  for (const auto& l : body) text += l + "\r\n";
  ASSERT_TRUE(dovecot->Deliver("alice", head + text));
  const std::string longLine(10000, 'x');
  ASSERT_TRUE(dovecot->Deliver("alice", head + "." + longLine + "\r\nafter\r\n"));

  Lines lines;
  auto d = Dialogue(dovecot->Pop3Port(), &lines, false, 4096);
  ASSERT_EQ(d->Open(), 0);
  ASSERT_EQ(d->Greeting(), 0);
  ASSERT_EQ(d->UserPass(kPassword), 0);

  std::vector<std::string> got;
  ASSERT_EQ(d->Retr(1), 0);
  ASSERT_EQ(d->ReadLines(&got), 0);
  std::vector<std::string> want = {"From: a@example.test", "Subject: dots", ""};
  want.insert(want.end(), body.begin(), body.end());
  EXPECT_EQ(got, want);

  // In pieces: the wire's form and the text, a long line whole from its pieces.
  std::string raw, plain;
  BodyResult r;
  ASSERT_EQ(d->Retr(2), 0);
  ASSERT_EQ(d->ReadBody(
                [&](const BodyPiece& p) {
                  raw.append(p.raw);
                  plain.append(p.text);
                  if (p.complete) raw += "\r\n", plain += "\r\n";
                },
                1000, 0, &r),
            0);
  EXPECT_EQ(plain, head + "." + longLine + "\r\nafter\r\n");
  EXPECT_EQ(raw, head + ".." + longLine + "\r\nafter\r\n");
  EXPECT_EQ(r.bytes, raw.size());
  EXPECT_FALSE(r.over);

  // Past the size bound: nothing more handed over, read to its end.
  size_t handed = 0;
  ASSERT_EQ(d->Retr(2), 0);
  ASSERT_EQ(d->ReadBody([&](const BodyPiece& p) { handed += p.raw.size(); }, 1000, 2000, &r), 0);
  EXPECT_TRUE(r.over);
  EXPECT_LE(handed, 2000u);
  EXPECT_EQ(r.bytes, raw.size());
  long count = 0, size = 0;
  EXPECT_EQ(d->Stat(&count, &size), 0) << "the session goes on after the bound";

  // A RETR sent ahead is the next RETR's answer; any other command reads it away.
  ASSERT_EQ(d->RetrAhead(1), 0);
  ASSERT_EQ(d->Retr(1), 0);
  got.clear();
  ASSERT_EQ(d->ReadLines(&got), 0);
  EXPECT_EQ(got, want);
  ASSERT_EQ(d->RetrAhead(1), 0);
  EXPECT_EQ(d->Stat(&count, &size), 0);
  EXPECT_EQ(count, 2);

  // Over the line bound as whole lines: 1200, the session is lost.
  ASSERT_EQ(d->Retr(2), 0);
  EXPECT_EQ(d->ReadLines(&got), kCodeCommunication);
  EXPECT_TRUE(d->ReadError());
  bool tooLong = false;
  for (const auto& l : lines.sock) tooLong = tooLong || l.find("Line too long") != std::string::npos;
  EXPECT_TRUE(tooLong) << lines.All();
}

// Replies no dovecot sends, from a server of the test's own.
TEST_F(Pop3Core, BadRepliesAndAServerThatCloses) {
  struct Case {
    const char* name;
    std::function<void(int fd)> server;
    std::function<void(Pop3Dialogue& d, Lines& lines)> check;
  } cases[] = {
      {"a greeting other than +OK",
       [](int fd) { Say(fd, "* IMAP4 ready\r\n"); },
       [](Pop3Dialogue& d, Lines& lines) {
         std::string g;
         EXPECT_EQ(d.Greeting(&g), kCodeCommunication);
         EXPECT_EQ(g, "* IMAP4 ready");
         EXPECT_EQ(lines.received, std::vector<std::string>{"* IMAP4 ready"});
       }},
      {"a STAT that cannot be read, then -ERR",
       [](int fd) {
         Say(fd, "+OK ready\r\n");
         Hear(fd);
         Say(fd, "+OK many 12\r\n");
         Hear(fd);
         Say(fd, "-ERR no such message\r\n");
         Hear(fd);
       },
       [](Pop3Dialogue& d, Lines&) {
         ASSERT_EQ(d.Greeting(), 0);
         long c = 0, s = 0;
         EXPECT_EQ(d.Stat(&c, &s), kCodeCommunication);
         EXPECT_EQ(d.Dele(9), kCodeCommunication);
         EXPECT_FALSE(d.ReadError()) << "a refusal is no lost reply";
       }},
      // A refusal in the server's own words is named as it reads (UTF-8, or
      // CP932 as a Japanese server writes it), never as '?' for each byte.
      {"a refusal in Japanese and UTF-8",
       [](int fd) {
         Say(fd, "+OK ready\r\n");
         Hear(fd);
         Say(fd, "-ERR メッセージがありません é\r\n");
         Hear(fd);
         Say(fd, "-ERR \x83\x81\x83\x62\x83\x5A\x81\x5B\x83\x57\r\n");  // メッセージ in CP932
       },
       [](Pop3Dialogue& d, Lines&) {
         ASSERT_EQ(d.Greeting(), 0);
         EXPECT_EQ(d.Dele(1), kCodeCommunication);
         EXPECT_NE(d.Cause().find("-ERR メッセージがありません é"), std::string::npos) << d.Cause();
         EXPECT_EQ(d.Dele(2), kCodeCommunication);
         EXPECT_NE(d.Cause().find("-ERR メッセージ"), std::string::npos) << d.Cause();
         EXPECT_EQ(d.Cause().find('?'), std::string::npos) << d.Cause();
       }},
      {"APOP without a timestamp",
       [](int fd) { Say(fd, "+OK ready\r\n"); Hear(fd); },
       [](Pop3Dialogue& d, Lines& lines) {
         ASSERT_EQ(d.Greeting(), 0);
         EXPECT_EQ(d.Apop(kPassword), kCodeCommunication);
         EXPECT_TRUE(lines.sent.empty()) << "nothing is sent";
       }},
      {"a server that closes at the first command",
       [](int fd) {
         Say(fd, "+OK ready\r\n");
         Hear(fd);
       },
       [](Pop3Dialogue& d, Lines& lines) {
         ASSERT_EQ(d.Greeting(), 0);
         EXPECT_NE(d.UserPass(kPassword), 0);
         EXPECT_TRUE(d.ReadError());
         const size_t sent = lines.sent.size();
         EXPECT_NE(d.Quit(), 0);
         EXPECT_EQ(lines.sent.size(), sent) << "QUIT refused, not sent";
         bool said = false;
         for (const auto& l : lines.debug) said = said || l.find("So we will not send [QUIT]") != std::string::npos;
         EXPECT_TRUE(said);
       }},
      {"a multi-line answer cut off",
       [](int fd) {
         Say(fd, "+OK ready\r\n");
         Hear(fd);
         Say(fd, "+OK 2 messages\r\n1 100\r\n");
       },
       [](Pop3Dialogue& d, Lines&) {
         ASSERT_EQ(d.Greeting(), 0);
         std::vector<std::string> lines;
         EXPECT_NE(d.List(&lines), 0);
         EXPECT_TRUE(d.ReadError());
       }},
      {"an answer a byte at a time, read in pieces of one byte",
       [](int fd) {
         Say(fd, "+OK ready\r\n");
         Hear(fd);
         for (char b : std::string("+OK\r\n.x\r\n..\r\nab\r\n.\r\n")) {
           Say(fd, std::string(1, b));
           std::this_thread::sleep_for(std::chrono::milliseconds(5));
         }
         Hear(fd);
       },
       [](Pop3Dialogue& d, Lines&) {
         ASSERT_EQ(d.Greeting(), 0);
         ASSERT_EQ(d.Retr(1), 0);
         std::vector<std::string> got{""};
         EXPECT_EQ(d.ReadBody(
                       [&](const BodyPiece& p) {
                         got.back().append(p.text);
                         if (p.complete) got.emplace_back();
                       },
                       1),
                   0);
         EXPECT_EQ(got, (std::vector<std::string>{"x", ".", "ab", ""}));
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int port = Serve(c.server);
    ASSERT_GT(port, 0);
    Lines lines;
    auto d = Dialogue(port, &lines, true, kMaxLineBytes, true);
    ASSERT_EQ(d->Open(), 0);
    c.check(*d, lines);
    d->Close();
    JoinServer();
  }
}

// What a server (or one between) sends in the clear behind its STLS answer
// is dropped when TLS starts: the next answer is the one from inside TLS.
TEST_F(Pop3Core, TextInTheClearBehindTheStlsAnswerIsDropped) {
  fs::path cert, key;
  ASSERT_TRUE(ca_.Issue("plant", "DNS:localhost", &cert, &key));
  const fs::path portFile = peer_ / "plant.port";
  const fs::path script = fs::path(KORV_POP3CORE_TEST_DATA) / "badpop3.py";
  auto server =
      korv::Process::Spawn({korv::test::Python(), script.string(), "plant", portFile.string(), cert.string(), key.string()});
  ASSERT_TRUE(server);
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(portFile); }));
  Lines lines;
  auto d = Dialogue(std::stoi(korv::test::ReadFileBytes(portFile)), &lines, true);
  ASSERT_EQ(d->Open(), 0);
  ASSERT_EQ(d->Greeting(), 0);
  ASSERT_EQ(d->StartTls(), 0) << lines.All();
  EXPECT_EQ(d->Dele(1), kCodeCommunication);
  EXPECT_EQ(lines.received.back(), "-ERR inside") << lines.All();
  d->Close();
  server->Kill();
}

// A reply line that never ends: the line bound cuts it.
TEST_F(Pop3Core, AReplyThatNeverEndsItsLineIsCut) {
  const int port = Serve([](int fd) { Say(fd, "+OK " + std::string(20000, 'a')); Hear(fd); });
  ASSERT_GT(port, 0);
  Lines lines;
  auto d = Dialogue(port, &lines, false, 8192);
  ASSERT_EQ(d->Open(), 0);
  EXPECT_EQ(d->Greeting(), kCodeCommunication);
  EXPECT_TRUE(d->ReadError());
  d->Close();
}

}  // namespace
