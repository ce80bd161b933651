// Every program of the tree that sends mail through the product's SMTP
// client, on one installation korvinit made, against a real aiosmtpd relay
// that refuses chosen addresses with 550 and takes two recipients a
// transaction (452 after them): mailsendcmd (which the confirmation resends
// and notices start), the message agent's OutBox (agentsvc under
// korvanesvc) and the line daemon (dialcmd through korvanesvc and
// alertcore). Each accepted address gets the mail once, the refused one is
// named with the relay's reply in the program's public log, and the send
// counts as done; nobody taking it is a failure. Then the line daemon
// against servers that never answered: each text says what the sender saw.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "korv/codec.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korv/test/holdport.h"
#include "korv/test/mailpeers.h"
#include "korv/test/nondefault.h"
#include "korv/test/ports.h"
#include "korvmail/boxes.h"
#include "logcore.h"
#include "strcipher.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using Strings = std::vector<std::string>;

const char* kRefusedReply = "550 5.1.1 <%s>: Recipient address rejected: User unknown";

std::string Reply(const std::string& address) {
  char b[256];
  std::snprintf(b, sizeof b, kRefusedReply, address.c_str());
  return b;
}

class EverySender : public korv::test::KorvTest {
 public:
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    ASSERT_TRUE(korv::test::UseOwnAgentPort(Install()));
    // mailsendcmd's retries come at once here (installed: minutes apart).
    ASSERT_TRUE(korv::test::ChangeDefaultValue("Mail\\Config", "MailRetryInterval", 0u));
  }
  void TearDown() override {
    if (svc_ && svc_->IsRunning()) svc_->Terminate(30000, SIGTERM);
    svc_.reset();
    KorvTest::TearDown();
  }
  void Start() {
    std::string err;
    svc_ = korv::test::StartKorvanesvc(*inst_, &err);
    ASSERT_TRUE(svc_) << err;
    ASSERT_TRUE(WaitFor([&] { return Has(SmainLog(), "main loop start."); }, 60s)) << SmainLog();
  }
  // The mail server the running service and the programs use from now on.
  void UseServer(int port, const std::string& host = "127.0.0.1") {
    ASSERT_TRUE(korv::test::UseMailSink(Install(), port, host));
    ASSERT_TRUE(korv::test::ServiceCopyOf(Install(), "lib/Network/network.dat"));
  }
  static std::string Read(const fs::path& p) { return korv::codec::TextFromCp932(ReadFileBytes(p)); }
  static bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }
  std::string SmainLog() const { return Read(Install() / "log/smain.log"); }
  std::string MessageLog() const { return Read(Install() / "log/Message.log"); }
  std::string AgentLog() const { return Read(Install() / "log/agent.log"); }
  std::string SendMailLog() const { return Read(korv::logcore::LogFilePath("SendMail")); }
  int Run(const Strings& args, fs::path program = {}) {
    Strings argv = {program.empty() ? korv::test::BuiltProgram(args[0]).string() : program.string()};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    auto p = korv::Process::Spawn(argv);
    return p ? korv::test::EndCode(*p, 120000) : -1;
  }
  std::string TempFile(const std::string& name, const std::string& bytes) {
    const fs::path p = Install() / "temp" / name;
    fs::create_directories(p.parent_path());
    korv::test::WriteFileBytes(p, bytes);
    return p.string();
  }
  // The recipients of each mail at the sink that holds text.
  static std::vector<Strings> Envelopes(const korv::test::SmtpSink& sink, const std::string& text) {
    std::vector<Strings> out;
    for (const auto& f : sink.Messages(0, 0)) {
      if (!Has(ReadFileBytes(f), text)) continue;
      Strings rcpts;
      const std::string env = ReadFileBytes(fs::path(f).replace_extension(".env"));
      for (size_t at = 0, nl; (nl = env.find('\n', at)) != std::string::npos; at = nl + 1)
        rcpts.push_back(env.substr(at, nl - at));
      if (!rcpts.empty()) rcpts.erase(rcpts.begin());  // the sender
      out.push_back(rcpts);
    }
    return out;
  }

  std::unique_ptr<korv::Process> svc_;
  int rc_ = -1;  // the exit code of the last program run
};

// One program's send of one mail to the addresses (joined by commas), its
// body holding the marker; the public log it writes, and the line(s) that
// say the mail went (to some) or failed.
struct Sender {
  std::string name;
  std::function<void(EverySender&, const std::string& to, const std::string& marker)> send;
  std::function<std::string(const EverySender&)> log;
  std::function<std::string(const std::string& to, const std::string& refused, bool anyTaken)> outcome;
};

TEST_F(EverySender, EachAcceptedAddressGetsTheMailAndEachRefusedIsNamedWithTheReply) {
  const Strings refused = {"r-ms@example.test", "r-ag@example.test", "r-ld@example.test", "n1@example.test",
                           "n2@example.test", "n3@example.test", "n4@example.test", "n5@example.test",
                           "n6@example.test"};
  Strings args = refused;
  args.push_back("--max-rcpts=2");
  auto relay = korv::test::SmtpSink::Start(inst_->Base() / "relay", args);
  ASSERT_TRUE(relay);
  ASSERT_TRUE(korv::test::UseMailSink(Install(), relay->Port()));
  ASSERT_NO_FATAL_FAILURE(Start());

  const std::vector<Sender> senders = {
      {"mailsendcmd",
       [](EverySender& t, const std::string& to, const std::string& marker) {
         const std::string body = t.TempFile("ms-" + marker + ".txt", "Subject: " + marker + "\r\n\r\n" + marker + "\r\n");
         t.rc_ = t.Run({"mailsendcmd", "-t", to, "-f", body});
       },
       [](const EverySender& t) { return t.SendMailLog(); },
       // a run with any recipient refused ends non-zero and says so
       [](const std::string& to, const std::string& refused, bool any) {
         return std::string(any && refused.empty() ? "〇," : "×,") + to;
       }},
      {"agent",
       [](EverySender& t, const std::string& to, const std::string& marker) {
         // A mail of the test's own in the OutBox, as the mail forward writes one.
         auto outbox = korv::mail::BoxFolder("OutBox");
         ASSERT_TRUE(outbox);
         const fs::path tmp = fs::path(*outbox) / ("O8" + marker + ".tmp");
         korv::test::WriteFileBytes(tmp, "To: " + to + "\r\nSubject: " + marker + "\r\n\r\n" + marker + "\r\n");
         fs::rename(tmp, fs::path(tmp).replace_extension(".txt"));
         t.rc_ = 0;
       },
       [](const EverySender& t) { return t.AgentLog(); },
       [](const std::string& to, const std::string&, bool any) {
         (void)to;
         return std::string(any ? "806-I : " : "807-E : ");
       }},
      {"linedaemon",
       [](EverySender& t, const std::string& to, const std::string& marker) {
         const std::string body = t.TempFile("ld-" + marker + ".txt", "Subject: " + marker + "\r\n\r\n" + marker + "\r\n");
         t.rc_ = t.Run({"dialcmd", "-e", to, "-fm", body});
       },
       [](const EverySender& t) { return t.MessageLog(); },
       [](const std::string& to, const std::string&, bool any) {
         return "[" + to + "]へのメールによる通知が" + (any ? "成功しました。" : "失敗しました。");
       }},
  };
  const std::map<std::string, std::string> tag = {{"mailsendcmd", "ms"}, {"agent", "ag"}, {"linedaemon", "ld"}};
  int nobody = 0;
  for (const Sender& s : senders) {
    SCOPED_TRACE(s.name);
    const std::string t = tag.at(s.name);
    // Four addresses: one refused, three taken two by two.
    const std::string a = "a-" + t + "@example.test", r = "r-" + t + "@example.test", c = "c-" + t + "@example.test",
                      d = "d-" + t + "@example.test";
    const std::string to = a + "," + r + "," + c + "," + d;
    const std::string marker = "mark-" + t;
    s.send(*this, to, marker);
    EXPECT_EQ(rc_, s.name == "mailsendcmd" ? 2 : 0);
    ASSERT_TRUE(WaitFor([&] { return Envelopes(*relay, marker).size() >= 2; }, 60s))
        << s.log(*this) << SmainLog();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(Envelopes(*relay, marker), (std::vector<Strings>{{a, c}, {d}}));
    ASSERT_TRUE(WaitFor([&] { return Has(s.log(*this), s.outcome(to, r, true)); }, 60s)) << s.log(*this);
    // The refused address, with the relay's own reply.
    EXPECT_TRUE(Has(s.log(*this), r)) << s.log(*this);
    EXPECT_TRUE(WaitFor([&] { return Has(s.log(*this), Reply(r)); }, 10s)) << s.log(*this);

    // Nobody takes it: a failure, each address named with its reply, the
    // 550 not tried again.
    const std::string x = "n" + std::to_string(++nobody) + "@example.test",
                      y = "n" + std::to_string(++nobody) + "@example.test";
    const std::string none = x + "," + y;
    const std::string lost = "lost-" + t;
    s.send(*this, none, lost);
    if (s.name == "mailsendcmd") EXPECT_EQ(rc_, 2);
    ASSERT_TRUE(WaitFor([&] { return Has(s.log(*this), s.outcome(none, x, false)); }, 60s)) << s.log(*this);
    EXPECT_TRUE(WaitFor([&] { return Has(s.log(*this), Reply(x)) && Has(s.log(*this), Reply(y)); }, 10s))
        << s.log(*this);
    EXPECT_TRUE(Envelopes(*relay, lost).empty());
  }
  // A permanent refusal is asked once per send: mailsendcmd's retries skip it.
  const std::string debug = Read(korv::logcore::LogFilePath("System", "smaildbg.log"));
  size_t asked = 0;
  for (size_t at = 0; (at = debug.find("<n1@example.test> not sent", at)) != std::string::npos; ++at) ++asked;
  EXPECT_EQ(asked, 1u) << debug;
}

// A server that never answered is not an address refused: the line
// daemon's Message.log says what it met, and the mail medium fails. One
// that took the connection and never greeted was reached: its line names
// the greeting that never came.
TEST_F(EverySender, AServerNeverReachedIsNamedAsSuchNotAsARefusedAddress) {
  // The reply wait shortened (installed: 60 s) for the server that never greets.
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Mail\\Config", "IO_TimeOut", 3000u));
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Mail\\Config", "ConnectTimeOut", 3000u));
  auto sink = korv::test::SmtpSink::Start(inst_->Base() / "sink");
  ASSERT_TRUE(sink);
  ASSERT_TRUE(korv::test::UseMailSink(Install(), sink->Port()));
  ASSERT_NO_FATAL_FAILURE(Start());
  const int closed = korv::test::FreePort();
  const int held = korv::test::FreePort();
  std::string err;
  const int fd = korv::test::HoldTcpPort(held, &err);  // listens, never greets
  ASSERT_GE(fd, 0) << err;
  struct Case {
    const char* name;
    std::string host;
    int port;
    std::string seen;
    const char* said = "]へはメールサーバーに接続できず送信できませんでした(";
  } cases[] = {
      {"closed port", "127.0.0.1", closed, "127.0.0.1:" + std::to_string(closed) + ": connection refused"},
      {"no greeting", "127.0.0.1", held, "127.0.0.1:" + std::to_string(held) + ": no greeting within 3 s",
       "]へはメールサーバーとの通信に失敗し送信できませんでした("},
      {"unknown name", "no-such-host.invalid", 25, "no-such-host.invalid:25: server name not found"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(UseServer(c.port, c.host));
    const std::string to = "u" + std::to_string(++n) + "@example.test";
    const std::string body = TempFile("un" + std::to_string(n) + ".txt", "Subject: s\r\n\r\nbody\r\n");
    ASSERT_EQ(Run({"dialcmd", "-e", to, "-fm", body}), 0);
    const std::string want = "[" + to + "]へのメールによる通知が失敗しました。 宛先[" + to + c.said + c.seen + ")。";
    EXPECT_TRUE(WaitFor([&] { return Has(MessageLog(), want); }, 90s)) << MessageLog();
  }
  ::close(fd);
  EXPECT_FALSE(Has(MessageLog(), "受け付けられませんでした")) << MessageLog();
}

// SMTP-AUTH PLAIN over plain SMTP, as settings saved before the dialogs
// refused it hold: the password is never sent, and the line says the rule
// is this product's, not the server's refusal.
TEST_F(EverySender, APasswordKeptOffAnUnencryptedConnectionIsNamedAsOurRule) {
  // aiosmtpd offering AUTH PLAIN and LOGIN on plain SMTP, taking mail only after one.
  auto sink = korv::test::SmtpSink::Start(inst_->Base() / "sink", {"--auth=acct:secret"});
  ASSERT_TRUE(sink);
  ASSERT_TRUE(korv::test::UseMailSink(Install(), sink->Port()));
  char stored[128] = {};
  KorvStrCipherArgs a{"secret", stored};
  ASSERT_NE(EncodeStr(&a), 0);
  ASSERT_TRUE(korv::test::MailServerPlainPasswordUnencrypted(Install(), "acct", stored));
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string body = TempFile("auth.txt", "Subject: s\r\n\r\nbody\r\n");
  ASSERT_EQ(Run({"dialcmd", "-e", "p1@example.test", "-fm", body}), 0);
  const std::string want = "[p1@example.test]へのメールによる通知が失敗しました。 宛先[p1@example.test]へは送信しませんでし"
                           "た。暗号化されていない接続ではパスワード(PLAIN/LOGIN)を送らない規則です。";
  EXPECT_TRUE(WaitFor([&] { return Has(MessageLog(), want); }, 60s)) << MessageLog();
  EXPECT_FALSE(Has(MessageLog(), "authentication refused")) << MessageLog();
  // mailsendcmd names the same rule in its public log.
  ASSERT_EQ(Run({"mailsendcmd", "-t", "p2@example.test", "-f", body}), 2);
  EXPECT_TRUE(Has(SendMailLog(), "×,p2@example.test,127.0.0.1:" + std::to_string(sink->Port()) +
                                     ": not sent by this product's rule: no PLAIN or LOGIN password over an "
                                     "unencrypted connection"))
      << SendMailLog();
  EXPECT_TRUE(sink->Messages(0, 0).empty());
  // The server was never asked: the password stayed here.
  EXPECT_FALSE(fs::exists(inst_->Base() / "sink" / "auth.log")) << ReadFileBytes(inst_->Base() / "sink" / "auth.log");
}

// A server of the test's own that misbehaves: it trickles its greeting or
// a reply and never ends it, never answers a mail's final dot, stores the
// mail and closes after the dot, or resets the connection before it. Each
// sender (mailsendcmd, the agent's OutBox, the line daemon) ends within the
// reply's time and names the same cause in its public log; where the dot
// went out and no reply came, each says the server may hold the mail, and
// every copy the server holds carries one Message-ID.
TEST_F(EverySender, AServerThatMisbehavesCostsABoundedTimeAndEverySenderSaysWhy) {
  // Each reply's time shortened (installed: 60 s) for the test's run time.
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Mail\\Config", "IO_TimeOut", 2000u));
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Mail\\Config", "ConnectTimeOut", 2000u));
  auto unruly = korv::test::UnrulyMailServer::Start(inst_->Base() / "unruly", false);
  ASSERT_TRUE(unruly);
  ASSERT_TRUE(korv::test::UseMailSink(Install(), unruly->Port()));
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string server = "127.0.0.1:" + std::to_string(unruly->Port()) + ": ";
  struct Case {
    const char* plan;
    std::string cause;
    bool inDoubt;
  } cases[] = {
      {"greeting trickle", "the greeting did not end within 2 s", false},
      {"rcpt trickle", "the reply to RCPT TO did not end within 2 s", false},
      {"dot never", "no answer to the end of the mail within 2 s", true},
      {"dot hold", "the connection closed before the reply to the end of the mail", true},
      {"data reset", "the connection closed before the reply to DATA", false},
  };
  const std::string mayHold = "; the server may hold the mail";
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan);
    unruly->Plan(c.plan);
    const std::string said = server + c.cause + (c.inDoubt ? mayHold : "");
    // mailsendcmd: its retries each end within the reply's time
    const std::string ms = "ms" + std::to_string(++n) + "@example.test";
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(Run({"mailsendcmd", "-t", ms, "-f", TempFile("ms" + std::to_string(n) + ".txt", "Subject: ms\r\n\r\nms\r\n")}),
              2);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
    EXPECT_TRUE(Has(SendMailLog(), "×," + ms + "," + said)) << SendMailLog();
    // the agent's OutBox
    const std::string ag = "ag" + std::to_string(n) + "@example.test";
    auto outbox = korv::mail::BoxFolder("OutBox");
    ASSERT_TRUE(outbox);
    const fs::path tmp = fs::path(*outbox) / ("O8u" + std::to_string(n) + ".tmp");
    korv::test::WriteFileBytes(tmp, "To: " + ag + "\r\nSubject: ag\r\n\r\nag\r\n");
    fs::rename(tmp, fs::path(tmp).replace_extension(".txt"));
    EXPECT_TRUE(WaitFor([&] { return Has(AgentLog(), "[" + ag + "]") && Has(AgentLog(), said); }, 30s)) << AgentLog();
    if (c.inDoubt) EXPECT_TRUE(Has(AgentLog(), "828-W : ")) << AgentLog();
    // the line daemon
    const std::string ld = "ld" + std::to_string(n) + "@example.test";
    ASSERT_EQ(Run({"dialcmd", "-e", ld, "-fm", TempFile("ld" + std::to_string(n) + ".txt", "Subject: ld\r\n\r\nld\r\n")}),
              0);
    EXPECT_TRUE(WaitFor([&] { return Has(MessageLog(), "[" + ld + "]") && Has(MessageLog(), said); }, 60s))
        << MessageLog();
  }
  // Each sender's copies at the server that took the whole mail: one Message-ID each.
  std::map<std::string, std::set<std::string>> ids;
  for (const auto& m : unruly->Stored()) {
    const std::string env = ReadFileBytes(fs::path(m).replace_extension(".env"));
    const std::string to = env.substr(env.find('\n') + 1, env.find('@') - env.find('\n') - 1);
    for (const auto& l : korv::test::PyReadMail(m))
      if (l.rfind("H Message-ID: ", 0) == 0) ids[to].insert(l);
  }
  EXPECT_FALSE(ids.empty());
  for (const auto& [to, set] : ids) EXPECT_EQ(set.size(), 1u) << to;
}

}  // namespace
