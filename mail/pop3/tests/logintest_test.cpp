// The settings program's POP3 login test against a private dovecot in a
// network namespace of the test's own: every protocol and login kind, the
// failures a user meets, XOAUTH2 through the token library, a server that
// never ends its line, and the wait for the receiving service's mutex.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "korv/process.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "korv/test/mtapeers.h"
#include "korv/test/snapshot.h"
#include "korvpop3/logintest.h"
#include "korvpop3/session.h"
#include "strcipher.h"

namespace fs = std::filesystem;
using namespace korv::pop3;
using korv::test::ReadFileBytes;

namespace {

const std::string kPassword = "Pw-s3cret!42";
const fs::path kData = KORVPOP3_TEST_DATA;

class LoginTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    if (!korv::test::EnterPrivateNetwork()) GTEST_SKIP() << "no private network namespace (needs root)";
    KorvTest::SetUp();
    ::setenv("KORVANE_DEBUG", "1", 1);  // the debug log is written, and searched for secrets
    {
      // IPv6 on: a name may give ::1 before 127.0.0.1
      std::unique_ptr<korv::reg::Key> k;
      ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\ProductsInfo\\ProductOption", k),
                korv::reg::Status::Ok);
      k->SetDword("IPv6Enable", 1);
    }
    std::string tmpl = korv::test::TempTemplate("korvlogin.XXXXXX");
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    peer_ = tmpl;
    ::chmod(peer_.c_str(), 0755);
    // Names of this namespace only: a name with a refusing first address,
    // one the certificate does not carry, and no resolver at all.
    korv::test::WriteFileBytes(peer_ / "hosts",
                               "127.0.0.1 localhost\n::1 dual.test\n127.0.0.1 dual.test\n"
                               "127.0.0.1 other.test\n");
    // (a mount of an earlier test of this process goes first)
    static bool mounted = false;
    if (mounted) ::umount2("/etc/hosts", MNT_DETACH);
    ASSERT_EQ(::mount((peer_ / "hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0);
    mounted = true;
    korv::test::WriteFileBytes(peer_ / "resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
    ASSERT_TRUE(korv::test::UseResolvConf(peer_ / "resolv.conf"));
    ASSERT_TRUE(ca_.Create(peer_ / "ca"));
    ::setenv("SSL_CERT_FILE", ca_.caCert.c_str(), 1);
    korv::test::DovecotPeer::Options o;
    o.users = {{"alice", kPassword}};
    o.pop3s = true;
    o.apop = true;
    o.san = "DNS:localhost,DNS:dual.test";
    dovecot_ = korv::test::DovecotPeer::Start(peer_ / "dovecot", ca_, o);
    ASSERT_TRUE(dovecot_);
  }
  void TearDown() override {
    dovecot_.reset();
    ::unsetenv("SSL_CERT_FILE");
    std::error_code ec;
    if (!peer_.empty()) fs::remove_all(peer_, ec);
    KorvTest::TearDown();
  }

  struct Run {
    std::string server = "localhost";
    int protocol = 0;
    bool apop = false, noCert = false;
    int port = 0;
    std::string password = kPassword;
    int auth = 0;
    std::string tenant, client, secret;
    int timeoutMs = 5000;
    uint32_t mutexWaitMs = 180000;
  };
  std::vector<std::string> Test(const Run& r) {
    TKorvMlMonTest t(r.server, "alice", r.tenant, r.client, r.secret, r.auth, r.noCert, r.protocol, r.apop,
                     r.timeoutMs, r.timeoutMs, r.port ? r.port : dovecot_->Pop3Port(), r.password);
    t.MutexWaitMs = r.mutexWaitMs;
    std::vector<std::string> lines;
    t.OnLine = [&](const std::string& l) { lines.push_back(l); };
    t.RunLoginTest();
    return lines;
  }
  // The greeting's time stamp changes per connection.
  static std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += std::regex_replace(l, std::regex("<[^>]*>"), "<stamp>") + "\n";
    return s;
  }
  // KORV_WRITE_FIXTURES=1 records the lines of a run as its fixture
  // (reviewed by hand before they are committed).
  static std::string Fixture(const std::string& name, const std::string& got) {
    const fs::path p = kData / ("login_" + name + ".txt");
    if (const char* w = std::getenv("KORV_WRITE_FIXTURES"); w && *w == '1') korv::test::WriteFileBytes(p, got);
    return ReadFileBytes(p);
  }
  std::string DebugLogs() {
    std::string all;
    for (const auto& [path, bytes] : korv::test::TakeTree(Install())) all += bytes;
    return all;
  }
  void ExpectNoSecret(const std::vector<std::string>& lines, const std::string& secret) {
    EXPECT_EQ(Joined(lines).find(secret), std::string::npos);
    EXPECT_EQ(DebugLogs().find(secret), std::string::npos) << "a secret in a log of the installation";
  }

  fs::path peer_;
  korv::test::TestCa ca_;
  std::unique_ptr<korv::test::DovecotPeer> dovecot_;
};

TEST_F(LoginTest, EveryProtocolAndLoginKindShowsItsDialogue) {
  struct Case {
    const char* fixture;
    Run run;
  };
  std::vector<Case> cases;
  cases.push_back({"user_pass", {}});
  Run apop;
  apop.apop = true;
  cases.push_back({"apop", apop});
  Run stls;
  stls.protocol = 2;
  cases.push_back({"stls", stls});
  Run pop3s;
  pop3s.protocol = 1;
  pop3s.port = dovecot_->Pop3sPort();
  cases.push_back({"pop3s", pop3s});
  Run wrong;
  wrong.password = "not-the-password";
  cases.push_back({"wrong_password", wrong});
  Run dual;  // ::1 refuses (dovecot listens on 127.0.0.1 only), 127.0.0.1 answers
  dual.server = "dual.test";
  dual.protocol = 2;
  cases.push_back({"second_address", dual});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const auto lines = Test(c.run);
    {
    const std::string got = Joined(lines);
    EXPECT_EQ(got, Fixture(c.fixture, got));
  }
    ExpectNoSecret(lines, kPassword);
  }
  // The secret scan above read the debug log, and dual.test's refusing
  // address is the one tried first.
  EXPECT_NE(DebugLogs().find("[TKorvPop3Prtcl] [TKorvPop3Prtcl::TKorvPop3Prtcl] Server=dual.test"),
            std::string::npos);
  addrinfo hints{}, *list = nullptr;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  ASSERT_EQ(::getaddrinfo("dual.test", "110", &hints, &list), 0);
  EXPECT_EQ(list->ai_family, AF_INET6);
  ::freeaddrinfo(list);
}

TEST_F(LoginTest, CertificatesAndStlsAreNeverWeakenedSilently) {
  Run byAddress;  // the certificate does not name 127.0.0.1
  byAddress.server = "127.0.0.1";
  byAddress.protocol = 1;
  byAddress.port = dovecot_->Pop3sPort();
  {
    const std::string got = Joined(Test(byAddress));
    EXPECT_EQ(got, Fixture("pop3s_wrong_name", got));
  }
  byAddress.noCert = true;
  {
    const std::string got = Joined(Test(byAddress));
    EXPECT_EQ(got, Fixture("pop3s_no_verify", got));
  }
  Run stls = byAddress;
  stls.noCert = false;
  stls.protocol = 2;
  stls.port = dovecot_->Pop3Port();
  {
    const std::string got = Joined(Test(stls));
    EXPECT_EQ(got, Fixture("stls_wrong_name", got));
  }

  // A server without TLS refuses STLS: the test ends, the password never goes out.
  korv::test::DovecotPeer::Options o;
  o.users = {{"alice", kPassword}};
  o.tls = false;
  auto plain = korv::test::DovecotPeer::Start(peer_ / "plain", ca_, o);
  ASSERT_TRUE(plain);
  Run refused;
  refused.protocol = 2;
  refused.port = plain->Pop3Port();
  const auto lines = Test(refused);
  {
    const std::string got = Joined(lines);
    EXPECT_EQ(got, Fixture("stls_refused", got));
  }
  EXPECT_EQ(Joined(lines).find("PASS"), std::string::npos);
}

TEST_F(LoginTest, NamesThatDoNotResolveOrRefuse) {
  Run none;
  none.server = "nohost.invalid";
  EXPECT_EQ(Joined(Test(none)), "\nnohost.invalid との接続に失敗しました\nログインのテストが完了しました\n");
  Run closed;
  closed.server = "127.0.0.9";
  EXPECT_EQ(Joined(Test(closed)), "\n127.0.0.9 との接続に失敗しました\nログインのテストが完了しました\n");
}

TEST_F(LoginTest, XOAuth2WithATokenFromTheEndpoint) {
  fs::path cert, key;
  ASSERT_TRUE(ca_.Issue("token", "IP:127.0.0.1,DNS:localhost", &cert, &key));
  auto token = korv::test::HttpsStub::Start(peer_ / "token", {"server", cert.string(), key.string()});
  ASSERT_TRUE(token);
  auto intro = korv::test::HttpsStub::Start(peer_ / "intro", {"introspect", "tok-SECRET-123", "alice"});
  ASSERT_TRUE(intro);
  korv::test::DovecotPeer::Options o;
  o.users = {{"alice", "unused"}};
  o.tls = false;
  o.oauth2IntrospectionUrl = "http://127.0.0.1:" + std::to_string(intro->Port()) + "/introspect";
  auto oauth = korv::test::DovecotPeer::Start(peer_ / "dovecot-oauth", ca_, o);
  ASSERT_TRUE(oauth);
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Config", k), korv::reg::Status::Ok);
  k->SetString("ExchangeServer", "localhost:" + std::to_string(token->Port()));
  k->SetString("ExchangeUrl", "/ok");
  Run r;
  r.auth = 1;
  r.port = oauth->Pop3Port();
  r.tenant = "tenant1";
  r.client = "client1";
  r.secret = "client-secret-xyz";
  const auto lines = Test(r);
  {
    const std::string got = Joined(lines);
    EXPECT_EQ(got, Fixture("xoauth2", got));
  }
  ExpectNoSecret(lines, "tok-SECRET-123");
  ExpectNoSecret(lines, "client-secret-xyz");
  ExpectNoSecret(lines, CPop3Session::OAuthString("alice", "tok-SECRET-123"));
  EXPECT_NE(DebugLogs().find("Access Token: (Len:14) ********"), std::string::npos);
  EXPECT_NE(token->Log("requests.log").find("client_id=client1"), std::string::npos);

  // A token endpoint that refuses: the login fails, nothing is sent to the server.
  k->SetString("ExchangeUrl", "/401");
  {
    const std::string got = Joined(Test(r));
    EXPECT_EQ(got, Fixture("xoauth2_no_token", got));
  }
}

TEST_F(LoginTest, ServersThatNeverEndALineAreCut) {
  for (const char* mode : {"flood", "trickle"}) {
    SCOPED_TRACE(mode);
    const fs::path portFile = peer_ / (std::string(mode) + ".port");
    const fs::path script = fs::path(KORV_POP3CORE_TEST_DATA) / "badpop3.py";
    auto server = korv::Process::Spawn({korv::test::Python(), script.string(), mode, portFile.string()});
    ASSERT_TRUE(server);
    ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(portFile); }));
    Run r;
    r.server = "127.0.0.1";
    r.port = std::stoi(ReadFileBytes(portFile));
    r.timeoutMs = 1500;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Joined(Test(r)), "\n127.0.0.1 との接続が拒否されました\nログインのテストが完了しました\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
    server->Kill();
  }
  const std::string logs = DebugLogs();
  EXPECT_NE(logs.find("Line too long"), std::string::npos);
  // The trickle ends at the reply's deadline, inside the last receive.
  EXPECT_NE(logs.find("No whole reply in time.(1500 ms, the greeting)"), std::string::npos) << logs;
}

TEST_F(LoginTest, WaitsForTheReceivingServiceOfTheSameAccount) {
  const std::string marker = (peer_ / "holder").string();
  auto holder = korv::Process::Spawn(
      {korv::test::BuiltProgram("logintest_holder").string(), ServerAccessMutexName("localhost", "alice"), marker});
  ASSERT_TRUE(holder);
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(marker + ".locked"); }));

  // Held beyond the bound: the test gives up with a result line.
  Run r;
  r.mutexWaitMs = 700;
  EXPECT_EQ(Joined(Test(r)), "\nログインに失敗しました\nログインのテストが完了しました\n");

  // Released while the test waits: it goes on and logs in.
  r.mutexWaitMs = 20000;
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    korv::test::WriteFileBytes(marker + ".release", "1");
  });
  const auto start = std::chrono::steady_clock::now();
  const auto lines = Test(r);
  release.join();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
  {
    const std::string got = Joined(lines);
    EXPECT_EQ(got, Fixture("user_pass", got));
  }
}

}  // namespace
