// The SMTP core's dialogue against real servers: a private postfix (AUTH
// through dovecot, relaying to an aiosmtpd sink) and an aiosmtpd that answers
// 4xx, 5xx, a two-line refusal, a dropped connection or a line without end
// at the step its plan names. Each row is read back as the dialogue the
// wire logged: "<220" the greeting, "MAIL>250" a command and its reply code
// ("x2" a refusal of two lines), "*>334" a line kept out of the log (a
// secret), "lost" or "too long" where the session broke.
#include <gtest/gtest.h>
#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korv/test/ports.h"
#include "smtpcore/smtpcore.h"
#include "socklib.h"

namespace core = korv::smtpcore;
namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

namespace {

// A socklib connection as the core's wire, logging the dialogue in short.
class SockWire : public core::Wire {
 public:
  static std::unique_ptr<SockWire> Connect(int port, bool tlsAtOnce) {
    std::unique_ptr<SockWire> w(new SockWire);
    w->sock_ = KS_Sock_Create(KS_SOCK_MODE_TLS_VERIFY);
    if (!w->sock_) return nullptr;
    KS_Sock_SetOption(w->sock_, KS_SOCK_OPT_SERVER_NAME, "127.0.0.1");
    KS_Sock_SetTimeout(w->sock_, KS_SOCK_TIMEOUT_CONNECT, 5000);
    KS_Sock_SetTimeout(w->sock_, KS_SOCK_TIMEOUT_SEND, 10000);
    KS_Sock_SetTimeout(w->sock_, KS_SOCK_TIMEOUT_RECV, 10000);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo("127.0.0.1", std::to_string(port).c_str(), &hints, &res) != 0) return nullptr;
    const int rc = KS_Sock_Connect(w->sock_, res);
    ::freeaddrinfo(res);
    if (rc != 0) return nullptr;
    if (tlsAtOnce && !w->StartTls()) return nullptr;
    return w;
  }
  ~SockWire() override {
    KS_Sock_Disconnect(sock_);
    KS_Sock_Free(sock_);
  }
  bool Write(std::string_view bytes) override { return KS_Sock_Send(sock_, bytes.data(), bytes.size()) == 0; }
  core::Got Read(std::string& into, int waitMs) override {
    KS_Sock_SetTimeout(sock_, KS_SOCK_TIMEOUT_RECV, waitMs);
    int code = 0;
    KS_SOCKMSG* m = KS_Sock_Recv(sock_, &code);
    if (!m) return code == 1006 ? core::Got::Late : core::Got::Failed;
    into.append(reinterpret_cast<const char*>(m->data), m->length);
    KS_SockMsg_Free(m);
    return core::Got::Bytes;
  }
  std::string& Pending() override { return pending_; }
  bool StartTls() override { return (tls_ = KS_Sock_BeginHandshake(sock_) == 0); }
  bool Encrypted() const override { return tls_; }
  void Log(std::string_view line) override {
    log_ += std::string(line) + "\n";
    if (line.substr(0, 5) == "[S]: ") {
      std::string_view cmd = line.substr(5);
      Open(std::string(cmd.substr(0, cmd.find(' '))) + ">");
      return;
    }
    std::string_view l = line.substr(5);
    if (!open_) Open(steps_.empty() ? "<" : "*>");
    ++lines_;
    if (l.size() >= 4 && l[3] == '-') return;
    steps_.back() += std::string(l.substr(0, 3));
    if (lines_ > 1 && !l.empty() && l[0] >= '4') steps_.back() += "x" + std::to_string(lines_);
    open_ = false;
  }
  void Broke(core::Fault why) override {
    if (!open_) Open(steps_.empty() ? "<" : "*>");
    steps_.back() += why == core::Fault::TooLong    ? "too long"
                     : why == core::Fault::Tls      ? "tls"
                     : why == core::Fault::Deadline ? "late"
                                                    : "lost";
    open_ = false;
  }
  void Note(const std::string& step) { steps_.push_back(step); }
  std::string Steps() const {
    std::string out;
    for (const auto& s : steps_) out += (out.empty() ? "" : " ") + s;
    return out;
  }
  const std::string& Logged() const { return log_; }

 private:
  SockWire() = default;
  void Open(std::string step) {
    steps_.push_back(std::move(step));
    open_ = true;
    lines_ = 0;
  }
  KS_SOCK* sock_ = nullptr;
  std::string pending_;
  bool tls_ = false;
  std::vector<std::string> steps_;
  bool open_ = false;
  int lines_ = 0;
  std::string log_;
};

struct Login {
  const char* mechanism = nullptr;  // null: no AUTH
  std::string user, password;
};

const std::string kLong(998, 'y');

// One mail from greeting to QUIT, as a sender would: stops where the
// session broke, ends politely (RSET after a transaction, QUIT) where it
// was refused.
void Dialogue(SockWire& w, bool starttls, const Login& login, const std::vector<std::string>& rcpts) {
  core::Reply r;
  auto quit = [&] { core::Quit(w, r); };
  auto ended = [&](core::Step s) {
    if (s == core::Step::Refused) quit();
    return s != core::Step::Ok;
  };
  auto reset = [&] {
    if (core::Rset(w, r) != core::Step::Lost) quit();
  };
  if (ended(core::Greeting(w, r))) return;
  if (ended(core::Hello(w, "client.test", r))) return;
  if (starttls) {
    if (ended(core::StartTls(w, r))) return;
    if (ended(core::Hello(w, "client.test", r))) return;
  }
  if (login.mechanism) {
    const std::string m = login.mechanism;
    const core::Mechanism mech = m == "PLAIN" ? core::Mechanism::Plain
                                 : m == "LOGIN" ? core::Mechanism::Login
                                                : core::Mechanism::CramMd5;
    switch (core::Authenticate(w, mech, login.user, login.password, r)) {
      case core::AuthStep::Ok: break;
      case core::AuthStep::NotSent: w.Note("AUTH-not-sent"); quit(); return;
      case core::AuthStep::Refused: quit(); return;
      case core::AuthStep::Lost: return;
    }
  }
  const core::Step mail = core::MailFrom(w, "notify@korvane.test", r);
  if (mail == core::Step::Lost) return;
  if (mail == core::Step::Refused) return reset();
  int taken = 0;
  for (const auto& a : rcpts) {
    const core::Step s = core::RcptTo(w, a, r);
    if (s == core::Step::Lost) return;
    taken += s == core::Step::Ok;
  }
  if (taken == 0) return reset();
  const core::Step data = core::Data(w, r);
  if (data == core::Step::Lost) return;
  if (data == core::Step::Refused) return reset();
  core::Body body(w);
  for (const std::string l : {"Subject: core", "", ".leading dot", ".", "..", kLong.c_str(), "end"})
    if (!body.Line(l)) return;
  const core::Body::End end = body.Finish(r);
  if (end == core::Body::End::LostAfterEnd) w.Note("in-doubt");
  if (end == core::Body::End::Taken || r.complete) reset();
}

const std::string kFull =
    "<220 EHLO>250 MAIL>250 RCPT>250 RCPT>250 RCPT>250 DATA>354 .>250 RSET>250 QUIT>221";

// The mail as stored: every line as written, the dots as the text had them.
void ExpectWholeBody(const fs::path& eml) {
  const std::string m = ReadFileBytes(eml);
  EXPECT_NE(m.find("\r\n\r\n.leading dot\r\n.\r\n..\r\n" + kLong + "\r\nend\r\n"), std::string::npos) << m;
}

class SmtpCore : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    std::string tmpl = korv::test::TempTemplate("korvsmtpcore.XXXXXX");
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    ::chmod(dir_.c_str(), 0755);
    ASSERT_TRUE(ca_.Create(dir_ / "ca"));
    KS_Sock_SetOption(nullptr, KS_SOCK_OPT_CA_FILE, ca_.caCert.c_str());
  }
  void TearDown() override {
    if (step_) step_->Terminate(2000, SIGTERM);
    KS_Sock_SetOption(nullptr, KS_SOCK_OPT_CA_FILE, nullptr);
    std::error_code ec;
    fs::remove_all(dir_, ec);
    KorvTest::TearDown();
  }
  // The stepping aiosmtpd, with STARTTLS and AUTH for user:secret.
  int StartStepServer() {
    fs::path cert, key;
    if (!ca_.Issue("step", "IP:127.0.0.1,DNS:localhost", &cert, &key)) return 0;
    const fs::path script = fs::path(SMTPCORE_TEST_DIR) / "step_smtpd.py";
    if (!fs::exists(script)) return 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
      const int port = korv::test::FreePort();
      fs::remove(dir_ / "ready");
      korv::SpawnOptions o;
      o.stdoutSpec = korv::StdioSpec::ToFile(dir_ / "step.log");
      o.stderrSpec = korv::StdioSpec::ToFile(dir_ / "step.log", true);
      step_ = korv::Process::Spawn({"/usr/bin/python3", script.string(), dir_.string(),
                                    std::to_string(port), cert.string(), key.string()},
                                   o);
      if (!step_) return 0;
      for (int i = 0; i < 200; ++i) {
        if (fs::exists(dir_ / "ready")) return port;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      step_->Terminate(2000, SIGTERM);
      step_.reset();
    }
    return 0;
  }
  std::vector<fs::path> Stored() const {
    std::vector<fs::path> out;
    for (int n = 1; fs::exists(dir_ / "spool" / (std::to_string(n) + ".eml")); ++n)
      out.push_back(dir_ / "spool" / (std::to_string(n) + ".eml"));
    return out;
  }
  static std::string Env(const fs::path& eml) {
    return ReadFileBytes(fs::path(eml).replace_extension(".env"));
  }
  fs::path dir_;
  korv::test::TestCa ca_;
  std::unique_ptr<korv::Process> step_;
};

TEST_F(SmtpCore, EachStepOfTheDialogueAgainstAiosmtpd) {
  const int port = StartStepServer();
  ASSERT_NE(port, 0) << ReadFileBytes(dir_ / "step.log");
  const std::vector<std::string> abc{"a@x.test", "b@x.test", "c@x.test"};
  const Login plain{"PLAIN", "user", "secret"};
  const Login login{"LOGIN", "user", "secret"};
  const std::string tlsHead = "<220 EHLO>250 STARTTLS>220 EHLO>250";
  const std::string tail = " MAIL>250 RCPT>250 RCPT>250 RCPT>250 DATA>354 .>250 RSET>250 QUIT>221";
  struct Case {
    const char* plan;
    bool starttls;
    Login login;
    std::string steps;
    const char* delivered;  // the stored envelope; null: nothing stored
  };
  const std::vector<Case> cases = {
      {"", false, {}, kFull, "notify@korvane.test\na@x.test\nb@x.test\nc@x.test\n"},
      {"greeting 421", false, {}, "<421 QUIT>221", nullptr},
      {"greeting 554", false, {}, "<554 QUIT>221", nullptr},
      {"greeting close", false, {}, "<lost", nullptr},
      {"greeting long", false, {}, "<too long", nullptr},
      // HELO when EHLO is refused
      {"ehlo 502", false, {}, "<220 EHLO>502 HELO>250" + tail, "notify@korvane.test\na@x.test\nb@x.test\nc@x.test\n"},
      {"ehlo 421;helo 421", false, {}, "<220 EHLO>421 HELO>421 QUIT>221", nullptr},
      {"ehlo 500;helo 554", false, {}, "<220 EHLO>500 HELO>554 QUIT>221", nullptr},
      {"ehlo close", false, {}, "<220 EHLO>lost", nullptr},
      {"ehlo long", false, {}, "<220 EHLO>too long", nullptr},
      {"ehlo 502;helo close", false, {}, "<220 EHLO>502 HELO>lost", nullptr},
      {"", true, {}, tlsHead + tail, "notify@korvane.test\na@x.test\nb@x.test\nc@x.test\n"},
      {"starttls 454", true, {}, "<220 EHLO>250 STARTTLS>454 QUIT>221", nullptr},
      {"starttls 501", true, {}, "<220 EHLO>250 STARTTLS>501 QUIT>221", nullptr},
      {"starttls close", true, {}, "<220 EHLO>250 STARTTLS>lost", nullptr},
      {"", true, plain, tlsHead + " AUTH>235" + tail, "notify@korvane.test\na@x.test\nb@x.test\nc@x.test\n"},
      {"", true, login, tlsHead + " AUTH>334 *>334 *>235" + tail,
       "notify@korvane.test\na@x.test\nb@x.test\nc@x.test\n"},
      {"", true, Login{"PLAIN", "user", "wrong"}, tlsHead + " AUTH>535 QUIT>221", nullptr},
      {"auth 454", true, plain, tlsHead + " AUTH>454 QUIT>221", nullptr},
      {"auth 535", true, login, tlsHead + " AUTH>535 QUIT>221", nullptr},
      {"auth close", true, plain, tlsHead + " AUTH>lost", nullptr},
      // A password goes out readable only inside TLS: nothing is asked.
      {"", false, plain, "<220 EHLO>250 AUTH-not-sent QUIT>221", nullptr},
      {"", false, login, "<220 EHLO>250 AUTH-not-sent QUIT>221", nullptr},
      {"mail 451", false, {}, "<220 EHLO>250 MAIL>451 RSET>250 QUIT>221", nullptr},
      // a refusal of two lines is read whole: the next reply is RSET's own
      {"mail 550 multi", false, {}, "<220 EHLO>250 MAIL>550x2 RSET>250 QUIT>221", nullptr},
      {"mail close", false, {}, "<220 EHLO>250 MAIL>lost", nullptr},
      // a refused recipient among accepted ones
      {"rcpt 550 b@x.test", false, {},
       "<220 EHLO>250 MAIL>250 RCPT>250 RCPT>550 RCPT>250 DATA>354 .>250 RSET>250 QUIT>221",
       "notify@korvane.test\na@x.test\nc@x.test\n"},
      {"rcpt 451 multi b@x.test", false, {},
       "<220 EHLO>250 MAIL>250 RCPT>250 RCPT>451x2 RCPT>250 DATA>354 .>250 RSET>250 QUIT>221",
       "notify@korvane.test\na@x.test\nc@x.test\n"},
      {"rcpt 550", false, {}, "<220 EHLO>250 MAIL>250 RCPT>550 RCPT>550 RCPT>550 RSET>250 QUIT>221", nullptr},
      {"rcpt close", false, {}, "<220 EHLO>250 MAIL>250 RCPT>lost", nullptr},
      {"data 451", false, {}, "<220 EHLO>250 MAIL>250 RCPT>250 RCPT>250 RCPT>250 DATA>451 RSET>250 QUIT>221",
       nullptr},
      {"data 554", false, {}, "<220 EHLO>250 MAIL>250 RCPT>250 RCPT>250 RCPT>250 DATA>554 RSET>250 QUIT>221",
       nullptr},
      {"data close", false, {}, "<220 EHLO>250 MAIL>250 RCPT>250 RCPT>250 RCPT>250 DATA>lost", nullptr},
      {"dot 451", false, {},
       "<220 EHLO>250 MAIL>250 RCPT>250 RCPT>250 RCPT>250 DATA>354 .>451 RSET>250 QUIT>221", nullptr},
      {"dot 552 multi", false, {},
       "<220 EHLO>250 MAIL>250 RCPT>250 RCPT>250 RCPT>250 DATA>354 .>552x2 RSET>250 QUIT>221", nullptr},
      {"dot close", false, {}, "<220 EHLO>250 MAIL>250 RCPT>250 RCPT>250 RCPT>250 DATA>354 .>lost in-doubt", nullptr},
      {"rset 451", false, {}, "<220 EHLO>250 MAIL>250 RCPT>250 RCPT>250 RCPT>250 DATA>354 .>250 RSET>451 QUIT>221",
       "notify@korvane.test\na@x.test\nb@x.test\nc@x.test\n"},
      {"rset 500", false, {}, "<220 EHLO>250 MAIL>250 RCPT>250 RCPT>250 RCPT>250 DATA>354 .>250 RSET>500 QUIT>221",
       "notify@korvane.test\na@x.test\nb@x.test\nc@x.test\n"},
      {"quit 421", false, {}, "<220 EHLO>250 MAIL>250 RCPT>250 RCPT>250 RCPT>250 DATA>354 .>250 RSET>250 QUIT>421",
       "notify@korvane.test\na@x.test\nb@x.test\nc@x.test\n"},
      {"quit 500", false, {}, "<220 EHLO>250 MAIL>250 RCPT>250 RCPT>250 RCPT>250 DATA>354 .>250 RSET>250 QUIT>500",
       "notify@korvane.test\na@x.test\nb@x.test\nc@x.test\n"},
      {"quit close", false, {}, "<220 EHLO>250 MAIL>250 RCPT>250 RCPT>250 RCPT>250 DATA>354 .>250 RSET>250 QUIT>lost",
       "notify@korvane.test\na@x.test\nb@x.test\nc@x.test\n"},
  };
  size_t stored = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.plan) + (c.starttls ? " (starttls)" : "") +
                 (c.login.mechanism ? std::string(" (auth ") + c.login.mechanism + ")" : ""));
    WriteFileBytes(dir_ / "plan", c.plan);
    auto w = SockWire::Connect(port, false);
    ASSERT_TRUE(w);
    const auto began = std::chrono::steady_clock::now();
    Dialogue(*w, c.starttls, c.login, abc);
    // a broken session ends at once, never at the read's time-out
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    EXPECT_EQ(w->Steps(), c.steps) << w->Logged();
    EXPECT_EQ(w->Logged().find("secret"), std::string::npos);
    w.reset();
    if (c.delivered) ++stored;
    // the server has stored what it took before the next row starts
    for (int i = 0; i < 100 && Stored().size() < stored; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto msgs = Stored();
    ASSERT_EQ(msgs.size(), stored);
    if (c.delivered) {
      EXPECT_EQ(Env(msgs.back()), c.delivered);
      ExpectWholeBody(msgs.back());
    }
  }
}

// A server that trickles, never answers, holds the mail and closes, or
// resets: every step ends within its reply's time, with its cause in words,
// and a mail whose final dot got no reply is in doubt.
TEST_F(SmtpCore, EveryReplyEndsWithinItsTimeAndNamesWhy) {
  auto unruly = korv::test::UnrulyMailServer::Start(dir_ / "unruly", false);
  ASSERT_TRUE(unruly);
  const std::vector<std::string> one{"a@x.test"};
  const std::string head = "<220 EHLO>250 MAIL>250 RCPT>250 DATA>354";
  struct Case {
    const char* plan;
    std::string steps, cause;
    bool stored;
  };
  const std::vector<Case> cases = {
      {"greeting trickle", "<late", "the greeting did not end within 1.5 s", false},
      {"greeting never", "<late", "no greeting within 1.5 s", false},
      {"ehlo trickle", "<220 EHLO>late", "the reply to EHLO did not end within 1.5 s", false},
      {"mail never", "<220 EHLO>250 MAIL>late", "no answer to MAIL FROM within 1.5 s", false},
      {"rcpt trickle", "<220 EHLO>250 MAIL>250 RCPT>late", "the reply to RCPT TO did not end within 1.5 s", false},
      {"data never", "<220 EHLO>250 MAIL>250 RCPT>250 DATA>late", "no answer to DATA within 1.5 s", false},
      {"data reset", "<220 EHLO>250 MAIL>250 RCPT>250 DATA>lost", "the connection closed before the reply to DATA",
       false},
      {"dot never", head + " .>late in-doubt", "no answer to the end of the mail within 1.5 s", false},
      {"dot trickle", head + " .>late in-doubt", "the reply to the end of the mail did not end within 1.5 s", false},
      {"dot hold", head + " .>lost in-doubt", "the connection closed before the reply to the end of the mail", true},
  };
  size_t stored = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan);
    unruly->Plan(c.plan);
    auto w = SockWire::Connect(unruly->Port(), false);
    ASSERT_TRUE(w);
    w->times = core::Times::Io(1500);
    const auto began = std::chrono::steady_clock::now();
    Dialogue(*w, false, {}, one);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_LT(took, std::chrono::milliseconds(1500 + 1000));
    EXPECT_EQ(w->Steps(), c.steps) << w->Logged();
    EXPECT_EQ(w->cause, c.cause);
    w.reset();
    stored += c.stored;
    EXPECT_EQ(unruly->Stored(stored, 2000).size(), stored);
  }
  // The RFC's times when a program sets none, the end's no longer than the
  // settings' default I/O time; a program's own I/O time for every reply.
  const core::Times rfc;
  EXPECT_EQ(rfc.greetingMs, 300000);
  EXPECT_EQ(rfc.commandMs, 300000);
  EXPECT_EQ(rfc.dataMs, 120000);
  EXPECT_EQ(rfc.endMs, 60000);
  const core::Times io = core::Times::Io(20000);
  EXPECT_EQ(io.greetingMs + io.commandMs + io.dataMs + io.endMs, 80000);
}

// The pipelined group: its replies read in order, each named by its own
// command when it fails.
TEST_F(SmtpCore, APipelinedGroupsRepliesEachNamedByItsCommand) {
  const int port = StartStepServer();
  ASSERT_NE(port, 0) << ReadFileBytes(dir_ / "step.log");
  auto unruly = korv::test::UnrulyMailServer::Start(dir_ / "unruly", false);
  ASSERT_TRUE(unruly);
  struct Case {
    const char* plan;
    bool misbehaves;         // the unruly server's plan, else the stepping server's
    std::vector<int> codes;  // the replies read, in order (RSET's left out when all came)
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"", false, {250, 250, 250, 250, 354}, ""},
      {"rcpt 550 b@x.test", false, {250, 250, 550, 250, 354}, ""},
      // RSET and MAIL answered, then nothing
      {"rcpt never", true, {250, 250}, "no answer to RCPT TO within 1.5 s"},
      {"data trickle", true, {250, 250, 250, 250, 250}, "the reply to DATA did not end within 1.5 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan);
    if (c.misbehaves) unruly->Plan(c.plan);
    else WriteFileBytes(dir_ / "plan", c.plan);
    auto w = SockWire::Connect(c.misbehaves ? unruly->Port() : port, false);
    ASSERT_TRUE(w);
    w->times = core::Times::Io(1500);
    core::Reply r;
    ASSERT_EQ(core::Greeting(*w, r), core::Step::Ok);
    ASSERT_EQ(core::Ehlo(*w, "client.test", r), core::Step::Ok);
    ASSERT_TRUE(core::Group(*w, true, "notify@korvane.test", {"a@x.test", "b@x.test", "c@x.test"}));
    std::vector<int> codes;
    while (codes.size() < 6 && core::ReadReply(*w, r)) codes.push_back(r.Code());
    // RSET, MAIL, three RCPT, DATA: six replies when all came
    if (c.cause.empty()) {
      codes.resize(std::min<size_t>(codes.size(), 6));
      EXPECT_EQ(codes.size(), 6u) << w->Logged();
      codes.erase(codes.begin());
    }
    EXPECT_EQ(codes, c.codes) << w->Logged();
    EXPECT_EQ(w->cause, c.cause);
    if (c.cause.empty()) {
      core::Body b(*w);
      EXPECT_EQ(b.Finish(r), core::Body::End::Taken);
    }
  }
}

TEST_F(SmtpCore, PostfixWithItsTlsAndEveryMechanismItOffers) {
  korv::test::DovecotPeer::Options o;
  o.users = {{"sender", "s3cret"}};
  auto dovecot = korv::test::DovecotPeer::Start(dir_ / "dovecot", ca_, o);
  ASSERT_TRUE(dovecot);
  auto sink = korv::test::SmtpSink::Start(dir_ / "sink");
  ASSERT_TRUE(sink);
  auto postfix = korv::test::PostfixPeer::Start(dir_ / "postfix", ca_, dovecot->AuthSocket(), sink->Port());
  ASSERT_TRUE(postfix);
  const std::vector<std::string> abc{"a@x.test", "b@x.test", "c@x.test"};
  const std::string body = " MAIL>250 RCPT>250 RCPT>250 RCPT>250 DATA>354 .>250 RSET>250 QUIT>221";
  struct Case {
    const char* what;
    bool smtps, starttls;
    Login login;
    std::string steps;
    bool delivered;
  };
  const std::string head = "<220 EHLO>250 STARTTLS>220 EHLO>250";
  const std::vector<Case> cases = {
      {"starttls plain", false, true, {"PLAIN", "sender", "s3cret"}, head + " AUTH>235" + body, true},
      {"starttls login", false, true, {"LOGIN", "sender", "s3cret"}, head + " AUTH>334 *>334 *>235" + body, true},
      {"starttls cram-md5", false, true, {"CRAM-MD5", "sender", "s3cret"}, head + " AUTH>334 *>235" + body, true},
      {"smtps plain", true, false, {"PLAIN", "sender", "s3cret"}, "<220 EHLO>250 AUTH>235" + body, true},
      {"plain on a clear connection", false, false, {"PLAIN", "sender", "s3cret"},
       "<220 EHLO>250 AUTH-not-sent QUIT>221", false},
      {"cram-md5 on a clear connection", false, false, {"CRAM-MD5", "sender", "s3cret"},
       "<220 EHLO>250 AUTH>334 *>235" + body, true},
      {"a wrong password", false, true, {"PLAIN", "sender", "nope"}, head + " AUTH>535 QUIT>221", false},
      // no relaying without AUTH: each recipient refused for good
      {"no auth", false, true, {}, head + " MAIL>250 RCPT>554 RCPT>554 RCPT>554 RSET>250 QUIT>221", false},
  };
  size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto w = SockWire::Connect(c.smtps ? postfix->SmtpsPort() : postfix->SmtpPort(), c.smtps);
    ASSERT_TRUE(w);
    Dialogue(*w, c.starttls, c.login, abc);
    EXPECT_EQ(w->Steps(), c.steps) << w->Logged() << postfix->Log();
    EXPECT_EQ(w->Logged().find("s3cret"), std::string::npos);
    w.reset();
    if (!c.delivered) continue;
    ++sent;
    const auto msgs = sink->Messages(sent, 20000);
    ASSERT_EQ(msgs.size(), sent) << postfix->Log();
    EXPECT_EQ(ReadFileBytes(fs::path(msgs.back()).replace_extension(".env")),
              "notify@korvane.test\na@x.test\nb@x.test\nc@x.test\n");
    ExpectWholeBody(msgs.back());
  }
}

}  // namespace
