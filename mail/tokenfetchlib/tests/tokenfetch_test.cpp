// The token library against an HTTPS stand-in of the token endpoint (made
// with a test CA), a CONNECT proxy stand-in, a real TLS 1.1-only server
// (openssl s_server) and a server whose certificate names another host.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korv/test/mailpeers.h"
#include "logcore.h"
#include "tokenfetchlib.h"

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;

namespace {

// Each test gets its own CA, endpoint certificate and HTTPS stub. SSL_CERT_FILE makes the library
// trust that CA, so a successful call has passed real certificate verification.
class Token : public korv::test::KorvTest {
 protected:
  // The order matters: the CA has to exist before it can issue, and the stub needs the issued
  // certificate and key.
  void SetUp() override {
    KorvTest::SetUp();
    dir_ = Install().parent_path() / "peers";
    ASSERT_TRUE(ca_.Create(dir_ / "ca"));
    ASSERT_TRUE(ca_.Issue("endpoint", "IP:127.0.0.1,DNS:localhost", &cert_, &key_));
    ::setenv("SSL_CERT_FILE", ca_.caCert.c_str(), 1);
    stub_ = korv::test::HttpsStub::Start(dir_ / "server", {"server", cert_.string(), key_.string()});
    ASSERT_TRUE(stub_);
  }
  // The environment belongs to the whole process, so the value is removed before later tests run.
  void TearDown() override {
    ::unsetenv("SSL_CERT_FILE");
    KorvTest::TearDown();
  }
  // The block holds bare pointers, so the texts live in server_ and path_. A further call replaces
  // them, and a block made earlier should not be used after that. Fields left out are null or
  // zero; a null Proxy means a direct connection.
  AccessTokenParam Param(const std::string& path, int port) {
    server_ = "127.0.0.1:" + std::to_string(port);
    path_ = path;
    AccessTokenParam p{};
    p.Server = server_.c_str();
    p.Path = path_.c_str();
    p.Secure = 1;
    p.ClientId = "client-1";
    // Contains '+', '/', '=' and '_', which FormEncode must all escape.
    p.ClientSecret = "s+e/c=r_et";
    p.ResolveTimeout = p.ConnectTimeout = p.SendTimeout = p.ReceiveTimeout = 5;
    return p;
  }
  // The text is copied out before FreeAccessToken, which clears the buffer. On failure t is still
  // null, and the release is then a no-op.
  int Get(const AccessTokenParam& p, std::string* token = nullptr) {
    QU_STR* t = nullptr;
    int r = GetAccessToken(&p, &t);
    if (token && t) *token = QU_Str_GetString(t);
    FreeAccessToken(t);
    return r;
  }
  std::string DbgLog() { return ReadFileBytes(korv::logcore::LogFilePath("System", "tokenfetchlibdbg.log")); }
  fs::path dir_, cert_, key_;
  korv::test::TestCa ca_;
  std::unique_ptr<korv::test::HttpsStub> stub_;
  std::string server_, path_;
};

TEST_F(Token, AnswersOfTheEndpoint) {
  std::string token;
  ASSERT_EQ(Get(Param("/ok", stub_->Port()), &token), TOKEN_OK) << DbgLog();
  EXPECT_EQ(token, "tok-SECRET-123");
  // Compares the form as it reached the endpoint, so field order, escaping and user agent are
  // checked together.
  std::string req = stub_->Log("requests.log");
  EXPECT_NE(req.find("/ok client_id=client-1&client_secret=s%2Be%2Fc%3Dr%5Fet&scope=https%3A%2F%2Foutlook.office365.com"
                     "%2F.default&grant_type=client%5Fcredentials ua=Korvane-Exchange-Agent"),
            std::string::npos)
      << req;
  // Covers each way an answer can fail: by status, by a token that is null or absent, by its type,
  // and by a body that does not parse.
  const struct {
    const char* path;
    int code;
  } cases[] = {{"/401", TOKEN_E_AUTH}, {"/500", TOKEN_E_HTTPSTATUS}, {"/null", TOKEN_E_NOTOKEN},
               {"/missing", TOKEN_E_NOTOKEN}, {"/num", TOKEN_E_BADDATA}, {"/notjson", TOKEN_E_NOTJSON}};
  for (const auto& c : cases) EXPECT_EQ(Get(Param(c.path, stub_->Port())), c.code) << c.path;
  EXPECT_NE(DbgLog().find("this is not json"), std::string::npos);
  EXPECT_EQ(GetAccessToken(nullptr, nullptr), TOKEN_E_NULLARGS);

  // Plain HTTP is refused before anything is sent.
  const size_t before = stub_->Log("requests.log").size();
  // The same request that succeeded above, with only Secure changed, so the refusal can come from
  // nothing else.
  AccessTokenParam plain = Param("/ok", stub_->Port());
  plain.Secure = 0;
  EXPECT_EQ(Get(plain), TOKEN_E_NOTSUPPORTED);
  EXPECT_EQ(stub_->Log("requests.log").size(), before);
  // No secret, no token in the log.
  std::string log = DbgLog();
  // The secret is looked for in both its escaped and its raw form, since the log shows form values
  // escaped.
  EXPECT_EQ(log.find("s%2Be"), std::string::npos);
  EXPECT_EQ(log.find("s+e/c"), std::string::npos);
  EXPECT_EQ(log.find("tok-SECRET"), std::string::npos);
  EXPECT_NE(log.find("client_secret=********"), std::string::npos);
}

TEST_F(Token, ThroughAProxyThatAsksOnce) {
  auto proxy = korv::test::HttpsStub::Start(dir_ / "proxy", {"proxy", "puser:ppass"});
  ASSERT_TRUE(proxy);
  const std::string proxyAddr = "http://127.0.0.1:" + std::to_string(proxy->Port());
  AccessTokenParam p = Param("/ok", stub_->Port());
  p.Proxy = proxyAddr.c_str();
  p.ProxyUser = "puser";
  p.ProxyPass = "ppass";
  std::string token;
  // Passes only if the first 407 is followed by a second pass carrying credentials.
  ASSERT_EQ(Get(p, &token), TOKEN_OK) << DbgLog() << proxy->Log("proxy.log");
  EXPECT_EQ(token, "tok-SECRET-123");
  std::string plog = proxy->Log("proxy.log");
  // First without credentials, then with them.
  EXPECT_LT(plog.find("auth=-"), plog.find("\n"));
  // Basic in the retry shows that the proxy's offer went through CollectHeader and ChooseScheme.
  EXPECT_NE(plog.find("auth=Basic cHVzZXI6cHBhc3M="), std::string::npos) << plog;
  // No proxy user: refused.
  p.ProxyUser = nullptr;
  // The null user becomes empty text, so the loop gives up at the first 407 without a retry.
  EXPECT_EQ(Get(p), TOKEN_E_AUTH);
  EXPECT_NE(DbgLog().find("Proxy server required username."), std::string::npos);
  EXPECT_EQ(DbgLog().find("ppass"), std::string::npos);

  // A proxy that asks twice: one retry, then refused.
  auto always = korv::test::HttpsStub::Start(dir_ / "proxy407", {"proxy", "puser:ppass", "always407"});
  ASSERT_TRUE(always);
  const std::string alwaysAddr = "http://127.0.0.1:" + std::to_string(always->Port());
  p.Proxy = alwaysAddr.c_str();
  p.ProxyUser = "puser";
  EXPECT_EQ(Get(p), TOKEN_E_AUTH);
  std::string alog = always->Log("proxy.log");
  // The proxy writes one line per request. Two lines prove that the retry took place and that
  // credentialsGiven stopped a third attempt.
  EXPECT_EQ(std::count(alog.begin(), alog.end(), '\n'), 2) << alog;
}

TEST_F(Token, OldTlsAndWrongNamesAreRefused) {
  // A server that speaks TLS 1.1 only; a control client shows it really does.
  const int port = korv::test::FreePort();
  korv::SpawnOptions so;
  so.stdinSpec = korv::StdioSpec::Null();
  so.stdoutSpec = korv::StdioSpec::ToFile(dir_ / "s_server.log");
  so.stderrSpec = korv::StdioSpec::ToFile(dir_ / "s_server.log", true);
  // Security level 0 is needed because current OpenSSL releases do not allow TLS 1.1 at higher
  // levels.
  auto old = korv::Process::Spawn({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                                   cert_.string(), "-key", key_.string(), "-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0",
                                   "-www"},
                                  so);
  ASSERT_TRUE(old);
  // Waits until the server listens; an earlier call would also give TOKEN_E_HTTP, but from a
  // refused connection.
  ASSERT_TRUE(korv::test::WaitFor([&] { return ReadFileBytes(dir_ / "s_server.log").find("ACCEPT") != std::string::npos; },
                                  std::chrono::seconds(10)));
  korv::SpawnOptions co;
  co.stdinSpec = korv::StdioSpec::Null();
  co.stdoutSpec = korv::StdioSpec::ToFile(dir_ / "s_client.log");
  co.stderrSpec = korv::StdioSpec::ToFile(dir_ / "s_client.log", true);
  // Without this successful TLS 1.1 handshake, the error expected below could just as well come
  // from a server that does not work.
  auto control = korv::Process::Spawn({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-tls1_1",
                                       "-cipher", "DEFAULT@SECLEVEL=0", "-CAfile", ca_.caCert.string()},
                                      co);
  ASSERT_TRUE(control);
  control->Wait(15000);
  EXPECT_NE(ReadFileBytes(dir_ / "s_client.log").find("TLSv1.1"), std::string::npos) << ReadFileBytes(dir_ / "s_client.log");
  EXPECT_EQ(Get(Param("/ok", port)), TOKEN_E_HTTP);
  old->Terminate(2000, SIGTERM);

  // A certificate for another host name.
  fs::path oc, ok;
  // Issued by the same trusted CA, so the chain is valid and only the name differs from 127.0.0.1.
  // This tests the host name check on its own.
  ASSERT_TRUE(ca_.Issue("other", "DNS:other.test", &oc, &ok));
  auto other = korv::test::HttpsStub::Start(dir_ / "other", {"server", oc.string(), ok.string()});
  ASSERT_TRUE(other);
  // The handshake fails before any HTTP data is sent, so the form with the secret does not reach
  // this server.
  EXPECT_EQ(Get(Param("/ok", other->Port())), TOKEN_E_HTTP);
  EXPECT_EQ(other->Log("requests.log"), "");
}

}  // namespace
