// pop3recv as a process against a private dovecot: USER/PASS, APOP, POP3S
// and STLS accounts fetched into MP_ files, the history across a restart,
// deletion at once and after the keep days (under faketime), the status
// file, certificate refusal, schedule suppression, an incomplete definition.
#include "pop3recv_fixture.h"
#include "korv/codec.h"
#include "korv/test/ports.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <regex>
#include <thread>
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korv/test/fakeclock.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korvmail/boxes.h"
#include "korvpop3/session.h"
#include "strcipher.h"

using namespace pop3recvtest;
namespace {
bool Has(const std::string& t, const std::string& w) { return t.find(w) != std::string::npos; }
}  // namespace

namespace {

TEST_F(Pop3Recv, FetchesEveryWayOnceAcrossARestart) {
  Define({"a.dat", "acctA", "alice", 0});               // USER/PASS
  Define({"b.dat", "acctB", "bob", 1});                 // POP3S
  Define({"c.dat", "acctC", "carol", 2, true});         // STLS + APOP
  Define({"d.dat", "acctD", "dave", 0, false, 1});      // deleted at once
  WriteFileBytes(DefFolder() / "rt.dat", "[Own]\r\nMonitorType=0\r\nAccount=realtime\r\n");
  for (const char* u : {"alice", "bob", "carol", "dave"}) ASSERT_TRUE(dovecot_->Deliver(u, Mail(u)));
  Start();
  ASSERT_TRUE(WaitFor([&] { return Files(".txt").size() == 4; }, 30s)) << Log("MailMon_Recv.log");
  const std::regex name(R"(MP_(acct[A-D])_\d{8}_\d{9}_\d{5}\.txt)");
  std::set<std::string> seen;
  for (const auto& f : Files(".txt")) {
    std::smatch m;
    const std::string n = f.filename().string();
    ASSERT_TRUE(std::regex_match(n, m, name)) << n;
    seen.insert(m[1]);
    const std::string user = m[1] == "acctA" ? "alice" : m[1] == "acctB" ? "bob" : m[1] == "acctC" ? "carol" : "dave";
    EXPECT_EQ(ReadFileBytes(f), Stuffed(Mail(user)) + korv::pop3::kEnvelopeStart + "\r\nMAIL_ADDR=" + user + "@watch.test\r\n" +
                                    korv::pop3::kEnvelopeEnd + "\r\n");
  }
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_TRUE(Files(".tmp").empty());
  const int64_t t0 = std::time(nullptr);
  for (const char* a : {"acctA", "acctB", "acctC", "acctD"}) ASSERT_TRUE(RoundAfter(a, t0 - 1)) << a;
  EXPECT_EQ(dovecot_->Count("dave"), 0u);
  EXPECT_EQ(dovecot_->Count("alice"), 1u);
  EXPECT_EQ(Stop(), 0);
  EXPECT_FALSE(fs::exists(StatusFile()));  // a stop forgets the rhythm
  // Started again: the history keeps the three mails left on the server from coming twice.
  Start();
  const int64_t t1 = std::time(nullptr);
  for (const char* a : {"acctA", "acctB", "acctC"}) ASSERT_TRUE(RoundAfter(a, t1)) << a;
  ASSERT_TRUE(RoundAfter("acctA", LastTime("acctA")));
  EXPECT_EQ(Files(".txt").size(), 4u);
  const std::string logs = Log("MailMon_Recv.log") + Log("MailMon_Pop3.log");
  for (const char* pw : {"pw-alice", "pw-bob", "pw-carol", "pw-dave"}) EXPECT_EQ(logs.find(pw), std::string::npos);
  EXPECT_NE(logs.find("This group is for realtime monitor(rt.dat)."), std::string::npos);
  EXPECT_EQ(Stop(), 0);
}

TEST_F(Pop3Recv, KeptMailIsDeletedAfterItsDays) {
  Define({"a.dat", "acctA", "alice", 0, false, 0, 2});
  ASSERT_TRUE(dovecot_->Deliver("alice", Mail("alice")));
  Start();
  ASSERT_TRUE(WaitFor([&] { return Files(".txt").size() == 1; }, 30s));
  ASSERT_TRUE(RoundAfter("acctA", std::time(nullptr)));
  EXPECT_EQ(dovecot_->Count("alice"), 1u);
  EXPECT_EQ(Stop(), 0);
  if (!korv::test::HaveFakeClock()) GTEST_SKIP() << "faketime not installed";
  // One day on: still kept; three days on: deleted, and not fetched again.
  auto later = [](const char* shift) {
    auto env = korv::test::FakeClockEnv(shift);
    env.emplace_back("FAKETIME_DONT_FAKE_MONOTONIC", "1");
    return env;
  };
  Start(later("+1d"));
  ASSERT_TRUE(WaitFor([&] { return Log("MailMon_Pop3.log").find("[S]: UIDL") != std::string::npos; }, 30s));
  ASSERT_TRUE(WaitFor([&] { return LastTime("acctA") > std::time(nullptr) + 3600; }, 30s));
  EXPECT_EQ(dovecot_->Count("alice"), 1u);
  EXPECT_EQ(Stop(), 0);
  Start(later("+3d"));
  EXPECT_TRUE(WaitFor([&] { return dovecot_->Count("alice") == 0; }, 30s)) << Log("MailMon_Pop3.log");
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(Files(".txt").size(), 1u);
}

// The daily end under a moved clock (faketime, fifteen times faster, which
// also shortens the session's 60 s time-outs to 4 s): started 610 s before
// midnight, pop3recv fetches in its rounds until midnight, then ends with 1
// and keeps the status file; started again after midnight it goes on from
// the status file and its history: only the new mail is fetched.
TEST_F(Pop3Recv, EndsAtMidnightWithOneAndGoesOnAfterTheRestart) {
  if (!korv::test::HaveFakeClock()) GTEST_SKIP() << "faketime not installed";
  Account a{"a.dat", "acctA", "alice", 0};
  a.interval = 60;  // four seconds at the faked speed
  Define(a);
  ASSERT_TRUE(dovecot_->Deliver("alice", Mail("alice")));
  const auto at = [](const char* start) {
    auto env = korv::test::FakeClockEnv(start);
    env.emplace_back("TZ", "UTC");
    return env;
  };
  std::tm start = korv::test::CivilTime(2026, 12, 18, 23, 49, 50);
  const int64_t before = ::timegm(&start), midnight = before + 610;
  Start(at("@2026-12-18 23:49:50 x15"));
  ASSERT_TRUE(WaitFor([&] { return Files(".txt").size() == 1; }, 30s)) << Log("MailMon_Recv.log");
  // A mail that arrives later comes with a later round, before midnight.
  ASSERT_TRUE(dovecot_->Deliver("alice", Mail("alice+2")));
  ASSERT_TRUE(WaitFor([&] { return Files(".txt").size() == 2; }, 30s)) << Log("MailMon_Recv.log");
  auto st = proc_->Wait(120000);
  ASSERT_TRUE(st) << Log("MailMon_Recv.log");
  proc_.reset();
  EXPECT_EQ(st->ShellCode(), 1) << Log("MailMon_Recv.log");
  const std::string log = Log("MailMon_Recv.log");
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(End Event Wait Time = 6[01]\d{4}\[msec\]\. tm\[2026/12/19 00:00:00\])")))
      << log;
  EXPECT_NE(log.find("Wait End Event Timeout. Restart!"), std::string::npos) << log;
  EXPECT_NE(log.find("pop3recv ended(Exit Code = 1)"), std::string::npos) << log;
  ASSERT_TRUE(fs::exists(StatusFile()));
  const int64_t last = LastTime("acctA");
  EXPECT_GE(last, before);
  // A round may fall on midnight itself, just before the end; at fifteen
  // times the speed its stamp may come a faked second or two after.
  EXPECT_LE(last, midnight + 2);
  EXPECT_TRUE(Files(".tmp").empty());

  // After midnight: the next round comes from the status file's time.
  ASSERT_TRUE(dovecot_->Deliver("alice", Mail("alice+3")));
  Start(at("@2026-12-19 00:00:05 x15"));
  ASSERT_TRUE(WaitFor([&] { return Files(".txt").size() == 3; }, 60s)) << Log("MailMon_Recv.log");
  ASSERT_TRUE(WaitFor([&] { return LastTime("acctA") >= midnight; }, 30s));
  ASSERT_TRUE(RoundAfter("acctA", LastTime("acctA")));
  EXPECT_EQ(Files(".txt").size(), 3u) << "nothing fetched twice";
  std::string bodies;
  for (const auto& f : Files(".txt")) bodies += ReadFileBytes(f);
  for (const char* to : {"To: alice\r\n", "To: alice+2\r\n", "To: alice+3\r\n"})
    EXPECT_NE(bodies.find(to), std::string::npos) << to;
  EXPECT_EQ(Stop(), 0);
  EXPECT_FALSE(fs::exists(StatusFile()));
}

TEST_F(Pop3Recv, RefusedCertificateAndScheduleStillRecordTheRound) {
  // The certificate names "localhost" only.
  Define({"a.dat", "acctA", "alice", 1, false, 0, 3, "127.0.0.1"});
  std::string closed;
  for (int h = 0; h < 24; ++h) closed += std::to_string(h) + "=1\r\n";
  WriteFileBytes(DefFolder() / "never.sch", "[ScheduleWeekDay]\r\n" + closed + "[ScheduleHoliDay]\r\n" + closed);
  Define({"b.dat", "acctB", "bob", 0, false, 0, 3, "localhost", "MMonSch=1\r\nMMonSchFile=never.sch\r\n"});
  // An account the server does not know, and a port nothing listens on.
  Define({"c.dat", "acctC", "mallory", 0, false, 0, 3, "localhost"});
  Define({"d.dat", "acctD", "alice", 0, false, 0, 3, "127.0.0.1", "", korv::test::FreePort()});
  ASSERT_TRUE(dovecot_->Deliver("alice", Mail("alice")));
  ASSERT_TRUE(dovecot_->Deliver("bob", Mail("bob")));
  Start();
  const int64_t t0 = std::time(nullptr) - 1;
  ASSERT_TRUE(RoundAfter("acctA", t0));
  ASSERT_TRUE(RoundAfter("acctB", t0));
  // Each failing account's public line names its cause.
  const std::pair<const char*, const char*> causes[] = {
      {"acctA", "サーバ証明書を検証できませんでした"},
      {"acctC", "ログインできませんでした(アカウント[mallory])"},
      {"acctD", "]に接続できませんでした("},
  };
  for (const auto& [account, cause] : causes) {
    const std::string head = std::string("1833-W : [") + account + "] メール監視に失敗しました。(";
    const auto text = [&] { return korv::codec::TextFromCp932(Log("MailAction.log")); };
    ASSERT_TRUE(WaitFor([&] { return text().find(head) != std::string::npos; }, 10s)) << account << "\n" << text();
    const std::string log = text();
    const std::string line = log.substr(log.find(head), log.find('\n', log.find(head)) - log.find(head));
    EXPECT_NE(line.find(cause), std::string::npos) << line;
  }
  EXPECT_EQ(Log("MailAction.log").find("pw-"), std::string::npos);
  EXPECT_NE(Log("MailAction.log").find("1831-I : [acctB]"), std::string::npos);
  EXPECT_NE(Log("MailMon_Pop3.log").find("KSC:1020"), std::string::npos);
  EXPECT_EQ(Log("MailMon_Pop3.log").find("USER alice"), std::string::npos);  // the refused certificate: no login
  EXPECT_TRUE(Files(".txt").empty());
  EXPECT_EQ(Stop(), 0);
}

// A POP3 server of the test's own that misbehaves at one step (a status
// line or an answer trickled and never ended, a reset): each round ends
// within the reply's time, and the account's public line names the step
// and what it met. A name that does not resolve is said so. (faketime at
// fifteen times the speed: the installed 60 s are four.)
TEST_F(Pop3Recv, AServerThatMisbehavesCostsABoundedTimeAndItsLineSaysWhy) {
  if (!korv::test::HaveFakeClock()) GTEST_SKIP() << "faketime not installed";
  auto unruly = korv::test::UnrulyMailServer::Start(peer_ / "unruly", true);
  ASSERT_TRUE(unruly);
  unruly->Deliver("m1", "From: a@watch.test\r\nSubject: one\r\n\r\nbody\r\n");
  Account a{"u.dat", "acctU", "alice", 0};
  a.host = "127.0.0.1";
  a.port = unruly->Port();
  Define(a);
  Define({"n.dat", "acctN", "bob", 0, false, 0, 3, "pop.nosuch.invalid"});
  const auto text = [&] { return korv::codec::TextFromCp932(Log("MailAction.log")); };
  const std::string where = "メールサーバ[127.0.0.1:" + std::to_string(unruly->Port()) + "]";
  struct Case {
    const char* plan;
    std::string cause;
  } cases[] = {
      {"greeting trickle", where + "の応答が時間内に終わりませんでした(the greeting did not end within 60 s)"},
      {"stat trickle", "メールボックスの状態を読めませんでした(the reply to STAT did not end within 60 s)"},
      {"uidl trickle", "メールの一覧を読めませんでした(the reply to UIDL did not end within 60 s)"},
      {"retr trickle", "(the reply to RETR did not end within 60 s)"},
      {"user reset", "ログインできませんでした(アカウント[alice])(the connection closed before the reply to USER)"},
  };
  unruly->Plan(cases[0].plan);
  Start(korv::test::FakeClockEnv("@2026-12-18 12:00:00 x15"));
  EXPECT_TRUE(WaitFor([&] { return Has(text(), "1833-W : [acctN] メール監視に失敗しました。(メールサーバ[pop.nosuch.invalid:"); },
                      30s))
      << text();
  EXPECT_TRUE(Has(text(), "]は名前解決できません)")) << text();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan);
    unruly->Plan(c.plan);
    const size_t before = text().size();
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([&] { return Has(text().substr(before), "[acctU] メール監視に失敗しました。") &&
                                     Has(text().substr(before), c.cause); }, 30s))
        << text().substr(before) << Log("MailMon_Pop3.log").substr(0, 4000);
    const std::string pl = Log("MailMon_Pop3.log");
    EXPECT_LT(std::chrono::steady_clock::now() - began, 20s) << pl.substr(pl.size() > 5000 ? pl.size() - 5000 : 0);
  }
  EXPECT_EQ(Stop(), 0);
}

TEST_F(Pop3Recv, OAuthLoginWithATokenFromTheEndpoint) {
  fs::path cert, key;
  ASSERT_TRUE(ca_.Issue("token", "IP:127.0.0.1,DNS:localhost", &cert, &key));
  auto token = korv::test::HttpsStub::Start(peer_ / "token", {"server", cert.string(), key.string()});
  ASSERT_TRUE(token);
  auto intro = korv::test::HttpsStub::Start(peer_ / "intro", {"introspect", "tok-SECRET-123", "erin"});
  ASSERT_TRUE(intro);
  korv::test::DovecotPeer::Options o;
  o.users = {{"erin", "unused"}};
  o.tls = false;
  o.oauth2IntrospectionUrl = "http://127.0.0.1:" + std::to_string(intro->Port()) + "/introspect";
  auto oauth = korv::test::DovecotPeer::Start(peer_ / "dovecot-oauth", ca_, o);
  ASSERT_TRUE(oauth);
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Config", k), korv::reg::Status::Ok);
  k->SetString("ExchangeServer", "localhost:" + std::to_string(token->Port()));
  k->SetString("ExchangeUrl", "/ok");
  std::string secret;
  ASSERT_EQ(korv::strcipher::Encode("client-secret-xyz", secret), 0);
  Account a{"e.dat", "acctE", "erin", 0};
  a.port = oauth->Pop3Port();
  a.extra = "AuthMech=1\r\nExChangeTenantID=tenant1\r\nExChangeClientID=client1\r\nExChangeClientSecret=" + secret + "\r\n";
  Define(a);
  ASSERT_TRUE(oauth->Deliver("erin", Mail("erin")));
  Start();
  ASSERT_TRUE(WaitFor([&] { return Files(".txt").size() == 1; }, 30s))
      << Log("MailMon_Recv.log") << Log("MailMon_Pop3.log") << oauth->Log();
  EXPECT_NE(token->Log("requests.log").find("client_id=client1"), std::string::npos);
  const std::string logs = Log("MailMon_Recv.log") + Log("MailMon_Pop3.log");
  EXPECT_NE(logs.find("[S]: AUTH XOAUTH2"), std::string::npos);
  EXPECT_NE(logs.find("[S]: ********"), std::string::npos);
  for (const char* secretText : {"tok-SECRET-123", "client-secret-xyz", "dXNlcj1"})
    EXPECT_EQ(logs.find(secretText), std::string::npos) << secretText;
  EXPECT_EQ(Stop(), 0);
}

TEST_F(Pop3Recv, IncompleteDefinitionEndsTheProgram) {
  Define({"a.dat", "acctA", "alice", 0});  // started first, then ends with the program
  WriteFileBytes(DefFolder() / "x.dat", "[Own]\r\nMonitorType=1\r\nAccount=x\r\nMailAddress=a@b\r\nPOP3address=h\r\n");
  Start();
  auto st = proc_->Wait(20000);
  proc_.reset();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->ShellCode(), 255);
  EXPECT_NE(Log("MailMon_Recv.log").find("Monitoring Mail Account Not Found. File["), std::string::npos);
}

// The whole road: swaks -> postfix -> dovecot (LMTP); the notification
// service started by its wrapper starts pop3recv, which fetches over STLS.
TEST_F(Pop3Recv, RoadFromSwaksThroughPostfixAndDovecotUnderTheService) {
  korv::test::DovecotPeer::Options o;
  o.lmtp = true;
  o.users = {{"watch@korvane.test", "pw-watch@korvane.test"}, {"sender@korvane.test", "pw-sender"}};
  o.san = "DNS:localhost";
  auto dovecot = korv::test::DovecotPeer::Start(peer_ / "dovecot-road", ca_, o);
  ASSERT_TRUE(dovecot);
  auto postfix = korv::test::PostfixPeer::Start(peer_ / "postfix", ca_, dovecot->AuthSocket(), dovecot->LmtpPort(), "lmtp");
  ASSERT_TRUE(postfix);
  Account a{"MAL0001.dat", "road", "watch@korvane.test", 2};
  a.port = dovecot->Pop3Port();
  Define(a);
  const fs::path program = Install() / "program";
  for (auto [from, to] : {std::pair{"korvanesvc", "korvanesvc"}, std::pair{"alertcore", "alertcore"},
                          std::pair{"alertcore_linedouble", "linedaemon"}, std::pair{"pop3recv", "pop3recv"}})
    fs::copy_file(korv::test::BuiltProgram(from), program / to, fs::copy_options::overwrite_existing);
  korv::SpawnOptions so;
  so.stdoutSpec = korv::StdioSpec::ToFile(peer_ / "swaks.log");
  so.stderrSpec = korv::StdioSpec::ToFile(peer_ / "swaks.log", true);
  auto sw = korv::Process::Spawn({"swaks", "--server", "127.0.0.1", "--port", std::to_string(postfix->SmtpPort()), "--tls",
                                  "--auth", "PLAIN", "--auth-user", "sender@korvane.test", "--auth-password", "pw-sender",
                                  "--from", "sender@korvane.test", "--to", "watch@korvane.test", "--header",
                                  "Subject: disk alarm", "--body", "first\n.dot line\nlast\n"},
                                 so);
  ASSERT_TRUE(sw);
  ASSERT_EQ(korv::test::EndCode(*sw, 60000), 0) << ReadFileBytes(peer_ / "swaks.log");
  ASSERT_TRUE(WaitFor([&] { return dovecot->Count("watch@korvane.test") == 1; }, 30s)) << postfix->Log();

  korv::SpawnOptions svcOpt;
  svcOpt.stdoutSpec = korv::StdioSpec::ToFile(peer_ / "svc.out", true);
  svcOpt.stderrSpec = korv::StdioSpec::ToFile(peer_ / "svc.out", true);
  auto svc = korv::Process::Spawn({(program / "korvanesvc").string(), "001"}, svcOpt);
  ASSERT_TRUE(svc);
  const bool fetched = WaitFor([&] { return Files(".txt").size() == 1; }, 60s);
  svc->Kill(SIGTERM);
  svc->Wait(60000);
  ASSERT_TRUE(fetched) << Log("smain.log") << Log("MailMon_Recv.log") << Log("MailMon_Pop3.log");
  const std::string mail = ReadFileBytes(Files(".txt")[0]);
  EXPECT_NE(mail.find("Subject: disk alarm\r\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("\r\n..dot line\r\n"), std::string::npos) << mail;  // stuffed, as the SMTP side stores it
  EXPECT_TRUE(mail.ends_with(std::string("\r\n") + korv::pop3::kEnvelopeStart + "\r\nMAIL_ADDR=watch@korvane.test@watch.test\r\n" +
                             korv::pop3::kEnvelopeEnd + "\r\n"))
      << mail;
  EXPECT_NE(Log("MailMon_Recv.log").find("CheckSSL: <<< SSL Start. [localhost] >>>"), std::string::npos);
}

// A mail whose body is one line of 2 MB (HTML as some senders write it)
// ahead of an ordinary one: the first round brings both whole into the
// receive folder, where the mail monitor takes them, and nothing is fetched
// twice.
TEST_F(Pop3Recv, ALineOfAnyLengthIsFetchedInTheFirstRound) {
  const std::string line = "<html><body>" + std::string(2 << 20, 'x') + "</body></html>";
  const std::string html = "From: s@example.test\r\nSubject: long line\r\nContent-Type: text/html\r\n\r\n" + line + "\r\n";
  ASSERT_TRUE(dovecot_->Deliver("alice", html));
  ASSERT_TRUE(dovecot_->Deliver("alice", Mail("alice")));
  Define({"a.dat", "acctA", "alice"});
  Start();
  ASSERT_TRUE(RoundAfter("acctA", 0)) << Log("MailMon_Recv.log");
  std::vector<std::string> got;
  for (const auto& f : Files(".txt")) got.push_back(ReadFileBytes(f));
  ASSERT_EQ(got.size(), 2u) << Log("MailMon_Recv.log");
  std::sort(got.begin(), got.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  EXPECT_EQ(got[0].rfind(html, 0), 0u) << got[0].substr(0, 200);
  EXPECT_EQ(got[1].rfind(Stuffed(Mail("alice")), 0), 0u) << got[1];
  ASSERT_TRUE(RoundAfter("acctA", LastTime("acctA")));
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(Files(".txt").size(), 2u);
  EXPECT_EQ(Log("MailMon_Recv.log").find("Fail in Receive Mail"), std::string::npos) << Log("MailMon_Recv.log");
}

// A server that never greets holds the account thread in its read; the stop
// gives up on it after TerminationWaitTime and the program still ends with 0.
TEST_F(Pop3Recv, StopGivesUpOnAThreadStuckInARead) {
  Account a{"a.dat", "acctA", "alice", 0, false, 0, 3, "127.0.0.1"};
  int lfd = ListenOnLoopback(&a.port);
  ASSERT_GE(lfd, 0);
  Define(a);
  Start();
  ASSERT_TRUE(WaitFor([&] { return Log("MailMon_Pop3.log").find("Connect") != std::string::npos ||
                                   Log("MailMon_Recv.log").find("FirstMonInterval") != std::string::npos; }, 20s));
  std::this_thread::sleep_for(500ms);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Stop(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
  EXPECT_NE(Log("MailMon_Recv.log").find("Waiting time is running out.(dwSignalCount=0)(dwEntryCnt=1)"), std::string::npos)
      << Log("MailMon_Recv.log");
  EXPECT_NE(Log("MailMon_Recv.log").find("pop3recv ended(Exit Code = 0)"), std::string::npos);
  EXPECT_FALSE(fs::exists(StatusFile()));
  ::close(lfd);
}

// A POP3 server that drops the line in the middle of the third RETR of its
// first session. DELE takes effect only at a QUIT that succeeded, so the
// first session deletes nothing. With DeleteServerMail the two mails stored
// before the drop must not be stored again.
class DroppingServer {
 public:
  explicit DroppingServer(int mails) {
    for (int i = 1; i <= mails; ++i)
      box_.push_back("From: s@example.test\r\nSubject: drop" + std::to_string(i) + "\r\n\r\n" + std::string(3000, 'a' + i) + "\r\n");
    lfd_ = ListenOnLoopback(&port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~DroppingServer() {
    ::shutdown(lfd_, SHUT_RDWR);
    thread_.join();
    ::close(lfd_);
  }
  int Port() const { return port_; }
  size_t Left() {
    std::lock_guard lk(mu_);
    return box_.size();
  }
  int Sessions() {
    std::lock_guard lk(mu_);
    return sessions_;
  }

 private:
  static bool Line(int fd, std::string& buf, std::string& out) {
    for (;;) {
      const size_t eol = buf.find("\r\n");
      if (eol != std::string::npos) {
        out = buf.substr(0, eol);
        buf.erase(0, eol + 2);
        return true;
      }
      char c[512];
      const ssize_t n = ::recv(fd, c, sizeof c, 0);
      if (n <= 0) return false;
      buf.append(c, static_cast<size_t>(n));
    }
  }
  static void Send(int fd, const std::string& s) { [[maybe_unused]] ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }
  void Serve() {
    for (;;) {
      const int fd = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      int session;
      std::vector<std::string> box;
      {
        std::lock_guard lk(mu_);
        session = ++sessions_;
        box = box_;
      }
      std::set<size_t> marked;
      std::string buf, line;
      Send(fd, "+OK ready\r\n");
      while (Line(fd, buf, line)) {
        const std::string verb = line.substr(0, line.find(' '));
        const int n = line.size() > verb.size() ? std::atoi(line.c_str() + verb.size() + 1) : 0;
        const bool valid = n >= 1 && static_cast<size_t>(n) <= box.size() && !marked.count(n - 1);
        if (verb == "USER" || verb == "PASS") {
          Send(fd, "+OK\r\n");
        } else if (verb == "STAT") {
          Send(fd, "+OK " + std::to_string(box.size()) + " 0\r\n");
        } else if (verb == "UIDL") {
          std::string r = "+OK\r\n";
          for (size_t i = 0; i < box.size(); ++i)
            if (!marked.count(i)) r += std::to_string(i + 1) + " uid-" + box[i].substr(box[i].find("drop"), 5) + "\r\n";
          Send(fd, r + ".\r\n");
        } else if (verb == "RETR" && valid) {
          if (session == 1 && n == 3) {
            Send(fd, "+OK\r\n" + box[n - 1].substr(0, 1500));
            break;  // the line drops
          }
          Send(fd, "+OK\r\n" + box[n - 1] + ".\r\n");
        } else if (verb == "DELE" && valid) {
          marked.insert(n - 1);
          Send(fd, "+OK\r\n");
        } else if (verb == "QUIT") {
          std::lock_guard lk(mu_);
          std::vector<std::string> kept;
          for (size_t i = 0; i < box_.size(); ++i)
            if (!marked.count(i)) kept.push_back(box_[i]);
          box_ = kept;
          Send(fd, "+OK bye\r\n");
          break;
        } else {
          Send(fd, "-ERR\r\n");
        }
      }
      ::close(fd);
    }
  }
  int lfd_ = -1, port_ = 0;
  std::mutex mu_;
  std::vector<std::string> box_;
  int sessions_ = 0;
  std::thread thread_;
};

TEST_F(Pop3Recv, DroppedLineDuringARetrStoresNoMailTwice) {
  DroppingServer server(3);
  Account a{"a.dat", "acctA", "alice", 0, false, 1, 3, "127.0.0.1"};
  a.port = server.Port();
  Define(a);
  Start();
  ASSERT_TRUE(WaitFor([&] { return server.Left() == 0; }, 30s)) << Log("MailMon_Recv.log");
  // a round more on the empty mailbox
  const int sessions = server.Sessions();
  ASSERT_TRUE(WaitFor([&] { return server.Sessions() > sessions; }, 30s));
  EXPECT_EQ(Stop(), 0);
  EXPECT_GE(sessions, 2);
  std::vector<std::string> subjects;
  for (const auto& f : Files(".txt")) {
    const std::string text = ReadFileBytes(f);
    const size_t at = text.find("Subject: ");
    subjects.push_back(at == std::string::npos ? "?" : text.substr(at + 9, 5));
  }
  std::sort(subjects.begin(), subjects.end());
  EXPECT_EQ(subjects, (std::vector<std::string>{"drop1", "drop2", "drop3"})) << Log("MailMon_Recv.log");
  EXPECT_TRUE(Files(".tmp").empty());
}

// Sets or clears the append-only flag of a folder: files can be made in it
// but not renamed or removed, even by root. False where the file system or
// the rights do not allow it.
bool AppendOnly(const fs::path& folder, bool on) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return ok;
}

// A mail file that cannot be renamed to .txt is never taken up: the mail is
// not received, gets no history record, its DELE is taken back, and the next
// round fetches it again; for the account that keeps its mail and the one
// that deletes at once.
TEST_F(Pop3Recv, MailFileNotRenamedIsFetchedAgain) {
  for (int deleteNow : {0, 1}) {
    SCOPED_TRACE(deleteNow ? "deleted at once" : "kept");
    const std::string user = deleteNow ? "dave" : "alice", account = deleteNow ? "acctD" : "acctA";
    for (const auto& f : fs::directory_iterator(DefFolder())) fs::remove(f.path());
    ASSERT_TRUE(dovecot_->Deliver(user, Mail(user)));
    Define({"r.dat", account, user, 0, false, deleteNow});
    fs::create_directories(RecvFolder());
    if (!AppendOnly(RecvFolder(), true)) GTEST_SKIP() << "no append-only folders here";
    struct Clear {
      fs::path f;
      ~Clear() { AppendOnly(f, false); }
    } clear{RecvFolder()};
    Start();
    ASSERT_TRUE(WaitFor([&] { return Log("MailMon_Recv.log").find("Fail in Rename Mail File Ext") != std::string::npos; }, 30s))
        << Log("MailMon_Recv.log");
    ASSERT_TRUE(RoundAfter(account, std::time(nullptr)));
    EXPECT_TRUE(Files(".txt").empty());
    EXPECT_EQ(dovecot_->Count(user), 1u) << Log("MailMon_Pop3.log");
    ASSERT_TRUE(AppendOnly(RecvFolder(), false));
    ASSERT_TRUE(WaitFor([&] { return Files(".txt").size() == 1; }, 30s)) << Log("MailMon_Recv.log");
    if (deleteNow) {
      EXPECT_TRUE(WaitFor([&] { return dovecot_->Count(user) == 0; }, 30s));
    }
    ASSERT_TRUE(RoundAfter(account, std::time(nullptr)));
    EXPECT_EQ(Files(".txt").size(), 1u);
    EXPECT_EQ(Stop(), 0);
    EXPECT_EQ(ReadFileBytes(Files(".txt").at(0)).rfind(Stuffed(Mail(user)), 0), 0u);
    for (const auto& f : fs::directory_iterator(RecvFolder())) fs::remove(f.path());
  }
}

// Ended in the middle of a round, killed or stopped: the history holds only
// mails whose files were synced, and a kill leaves every mail on the server
// (DELE takes effect at QUIT, which comes after the sync); a stop also reads
// away the mail already asked for and ends with 0. After a restart every mail
// is here at least once, for the account that deletes at once and for the
// one that keeps its mail on the server.
TEST_F(Pop3Recv, EndedMidRoundLosesNoMail) {
  constexpr int kMails = 400;
  for (bool kill : {true, false}) {
    SCOPED_TRACE(kill ? "killed" : "stopped");
    const std::string a = kill ? "alice" : "bob", d = kill ? "dave" : "carol";
    for (int i = 0; i < kMails; ++i)
      for (const std::string& u : {a, d})
        ASSERT_TRUE(dovecot_->Deliver(u, "From: s@example.test\r\nSubject: m" + std::to_string(i) + "\r\n\r\nbody\r\n"));
    for (const auto& f : fs::directory_iterator(DefFolder())) fs::remove(f.path());
    const std::string keep = kill ? "acctK" : "acctL", now = kill ? "acctN" : "acctM";
    Define({"k.dat", keep, a, 0});
    Define({"n.dat", now, d, 0, false, 1});
    const size_t before = Files(".txt").size();
    Start();
    ASSERT_TRUE(WaitFor([&] { return Files(".txt").size() >= before + 150; }, 60s)) << Log("MailMon_Recv.log");
    if (kill) {
      proc_->Kill(SIGKILL);
      proc_->Wait(10000);
      proc_.reset();
      EXPECT_EQ(dovecot_->Count(d), static_cast<size_t>(kMails));
      // what a kill in the middle of a file leaves, and a file of the SMTP side
      WriteFileBytes(RecvFolder() / "MP_acctK_20260101_000000000_99999.tmp", "From: half\r\n");
      WriteFileBytes(RecvFolder() / "ML_other_25_0_x_0.tmp", "not ours\r\n");
    } else {
      EXPECT_EQ(Stop(), 0);
      for (const auto& f : Files(".tmp")) EXPECT_EQ(f.filename().string().find("MP_acctL"), std::string::npos) << f;
      for (const auto& f : Files(".tmp")) EXPECT_EQ(f.filename().string().find("MP_acctM"), std::string::npos) << f;
    }
    ASSERT_LT(Files(".txt").size(), before + 2 * kMails) << "ended too late";
    Start();
    ASSERT_TRUE(WaitFor([&] { return dovecot_->Count(d) == 0; }, 120s)) << Log("MailMon_Recv.log");
    const int64_t t = std::time(nullptr);
    ASSERT_TRUE(RoundAfter(keep, t));
    EXPECT_EQ(Stop(), 0);
    // the killed run's partial files went at the start; only the other writer's is left
    std::vector<std::string> tmps;
    for (const auto& f : Files(".tmp")) tmps.push_back(f.filename().string());
    EXPECT_EQ(tmps, kill ? std::vector<std::string>{"ML_other_25_0_x_0.tmp"} : std::vector<std::string>{});
    if (kill) {
      const std::string log = Log("MailMon_Recv.log");  // CP932: the folder's name is not compared
      const size_t at = log.find("Stale Mail File Removed. [");
      EXPECT_NE(at, std::string::npos);
      EXPECT_NE(log.find("/MP_acctK_20260101_000000000_99999.tmp]", at), std::string::npos);
      fs::remove(RecvFolder() / "ML_other_25_0_x_0.tmp");
    }
    std::map<std::string, std::set<int>> got;
    const std::regex subject(R"(\r\nSubject: m(\d+)\r\n)");
    for (const auto& f : Files(".txt")) {
      const std::string text = ReadFileBytes(f);
      std::smatch m;
      ASSERT_TRUE(std::regex_search(text, m, subject)) << f;
      got[f.filename().string().substr(3, 5)].insert(std::stoi(m[1]));
    }
    EXPECT_EQ(got[keep].size(), static_cast<size_t>(kMails));
    EXPECT_EQ(got[now].size(), static_cast<size_t>(kMails));
  }
}

}  // namespace
