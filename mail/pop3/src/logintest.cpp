#include "korvpop3/logintest.h"

#include <cerrno>

#include "korv/sync.h"
#include "iplib.h"
#include "korvdat.h"
#include "korvpop3/session.h"

namespace korv::pop3 {

namespace {

SockOptions LoginSockOptions(const std::string& server, bool verify, bool tls, int connectMs, int recvMs, int port) {
  SockOptions o;
  o.build = Build::Recv;
  o.host = server;
  o.port = port;
  o.connectTimeoutMs = connectMs;
  o.recvTimeoutMs = recvMs;
  o.tls = tls;
  o.verify = verify;
  o.ipv6 = KorvIP_IsIPvSix() != 0;
  o.logLine = [](const std::string& s) { TKorvSockCtrl::DebugLine("TKorvSockCtrl", s); };
  o.libraryLines = false;
  o.codeTag = "RIR";
  o.maxLineBytes = kLoginMaxLineBytes;
  return o;
}

}  // namespace

void TKorvSockCtrl::DebugLine(const char* tag, const std::string& text) {
  TKorvGUILog("$guidebug", "", tag).Write("%s", text.c_str());
}

// ---------------------------------------------------------------------------
// TKorvPop3Prtcl

TKorvPop3Prtcl::TKorvPop3Prtcl(std::string server, int port, std::string account, std::string password,
                               int authMech, std::string tenantId, std::string clientId, std::string clientSecret,
                               bool tls, bool verify, int connectTimeoutMs, int recvTimeoutMs)
    : account_(std::move(account)),
      password_(std::move(password)),
      authMech_(authMech),
      tenantId_(std::move(tenantId)),
      clientId_(std::move(clientId)),
      clientSecret_(std::move(clientSecret)),
      mode_(tls ? (verify ? 15 : 14) : 0),
      dlg_(LoginSockOptions(server, verify, tls, connectTimeoutMs, recvTimeoutMs, port), [this] {
        DialogueOptions d;
        d.user = account_;
        d.sent = [this](const std::string& l) { ProtocolLog(l); };
        d.received = [this](const std::string& l) {
          ProtocolLog(l);
          TKorvSockCtrl::DebugLine("TKorvSockCtrl", "[R]: " + l + "(length=" + std::to_string(l.size()) + ")");
        };
        d.debug = [this](const std::string& l) { DebugLog(l); };
        return d;
      }()) {
  DebugLog("[TKorvPop3Prtcl::TKorvPop3Prtcl] Server=" + server + ",Port=" + std::to_string(port));
}

TKorvPop3Prtcl::~TKorvPop3Prtcl() = default;

void TKorvPop3Prtcl::DebugLog(const std::string& text) { TKorvSockCtrl::DebugLine("TKorvPop3Prtcl", text); }

void TKorvPop3Prtcl::ProtocolLog(const std::string& text) { DebugLog(text); }

int TKorvPop3Prtcl::Connect() { return dlg_.Open() == 0 ? 0 : -1; }

int TKorvPop3Prtcl::AccessibleServer() {
  if (implicitTls_ && dlg_.Handshake() != 0) {
    DebugLog("AccessibleServer: Failed to Handshake.");
    dlg_.Close();
    return 0;
  }
  std::string greeting;
  const int rc = dlg_.Greeting(&greeting);
  DebugLog(greeting);
  if (rc != 0) {
    dlg_.Close();
    return 0;
  }
  return 1;
}

int TKorvPop3Prtcl::CheckSSL() {
  bool handshakeFailed = false;
  if (dlg_.StartTls(nullptr, &handshakeFailed) != 0) {
    if (handshakeFailed) TKorvSockCtrl::DebugLine("TKorvSockCtrl", "CheckSSL: Failed to Handshake.");
    return 0;
  }
  return 1;
}

int TKorvPop3Prtcl::Login() { return dlg_.UserPass(password_) == 0 ? 1 : 0; }

int TKorvPop3Prtcl::Login_APOP() { return dlg_.Apop(password_) == 0 ? 1 : 0; }

int TKorvPop3Prtcl::Login_OAuth2() {
  const char* me = "Login_OAuth2";
  std::string token;
  const int code = FetchOAuthToken(tenantId_, clientId_, clientSecret_, &token,
                                   [this](const std::string& s) { DebugLog(s); });
  if (code != 0) {
    DebugLog(std::string(me) + ": Failed to getaccess_token.(RIR:" + std::to_string(code) + "=" + CodeName(code) +
             ")");
    return 0;
  }
  DebugLog(std::string(me) + ": Access Token: (Len:" + std::to_string(token.size()) + ") " + kSecretMask);
  const int rc = dlg_.XOAuth2(token);
  token.assign(token.size(), '\0');
  if (rc != 0) return 0;
  DebugLog(std::string(me) + ": success");
  return 1;
}

int TKorvPop3Prtcl::Quit() { return dlg_.Quit() == 0 ? 1 : 0; }

void TKorvPop3Prtcl::Shutdown() { dlg_.Close(); }

// ---------------------------------------------------------------------------
// TKorvMlMonTest

TKorvMlMonTest::TKorvMlMonTest(std::string server, std::string account, std::string tenantId, std::string clientId,
                               std::string clientSecret, int authMech, bool noCertCheck, int protocol, bool apop,
                               int connectTimeoutMs, int recvTimeoutMs, int port, std::string password)
    : TKorvPop3Prtcl(server, port, account, std::move(password), authMech, std::move(tenantId), std::move(clientId),
                     std::move(clientSecret), protocol != 0, !noCertCheck, connectTimeoutMs, recvTimeoutMs),
      server_(server),
      account_entered_(account),
      apop_(apop),
      protocol_(protocol) {}

void TKorvMlMonTest::Line(const std::string& text) {
  if (OnLine) OnLine(text);
}

void TKorvMlMonTest::ProtocolLog(const std::string& text) { Line(text.substr(0, 4095)); }

int TKorvMlMonTest::RunLoginTest() {
  std::string result;
  auto mutex = korv::NamedMutex::Create(ServerAccessMutexName(server_, account_entered_));
  bool owned = false;
  if (!mutex) {
    DebugLog("RunLoginTest: Failed to create mutex.(errno:" + std::to_string(errno) + ")");
    result = "ログインのテストができません";
  } else {
    const auto w = mutex->Lock(MutexWaitMs);
    owned = w == korv::WaitResult::Signaled || w == korv::WaitResult::Abandoned;
    if (!owned) {
      DebugLog("RunLoginTest: The server is in use by the receiving service; waited " +
               std::to_string(MutexWaitMs) + " ms.");
      result = "ログインに失敗しました";
    }
  }
  if (owned) {
    if (protocol_ == 1) SetPOP3S();
    if (Connect() != 0) {
      result = server_ + " との接続に失敗しました";
    } else if (AccessibleServer() != 1) {
      result = server_ + " との接続が拒否されました";
    } else if (protocol_ == 2 && CheckSSL() != 1) {
      // A refused STLS ends the test: never on in the clear.
      result = server_ + " との接続に失敗しました";
    } else {
      int ok = 0;
      if (authMech_ != 0) ok = Login_OAuth2();
      else if (apop_) ok = Login_APOP();
      else ok = Login();
      result = ok == 1 ? "ログインに成功しました" : "ログインに失敗しました";
      Quit();
    }
    Shutdown();
  }
  Line("");
  if (!result.empty()) Line(result);
  Line("ログインのテストが完了しました");
  if (owned) mutex->Unlock();
  return 0;
}

}  // namespace korv::pop3
