#include "korvpop3/logintest.h"

#include <cerrno>

#include "korv/sync.h"
#include "iplib.h"
#include "korvdat.h"
#include "korvpop3/replies.h"
#include "korvpop3/session.h"

namespace korv::pop3 {

// ---------------------------------------------------------------------------
// TKorvSockCtrl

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
  o.codeTag = "RIR";
  o.maxLineBytes = kLoginMaxLineBytes;
  o.lineDeadlineMs = recvMs > 0 ? recvMs : 60000;
  return o;
}

}  // namespace

void TKorvSockCtrl::DebugLine(const char* tag, const std::string& text) {
  TKorvGUILog("$guidebug", "", tag).Write("%s", text.c_str());
}

TKorvSockCtrl::TKorvSockCtrl(std::string server, bool verify, bool tls, int connectTimeoutMs, int recvTimeoutMs,
                             int port)
    : server_(server),
      mode_(tls ? (verify ? 15 : 14) : 0),
      core_(LoginSockOptions(server, verify, tls, connectTimeoutMs, recvTimeoutMs, port)) {}

TKorvSockCtrl::~TKorvSockCtrl() { Shutdown(); }

int TKorvSockCtrl::Connect_IPv6() { return core_.Connect() == 0 ? 0 : -1; }
int TKorvSockCtrl::DoHandshake() { return core_.DoHandshake() == 0 ? 0 : -1; }
int TKorvSockCtrl::SendData(const std::string& data) { return core_.SendData(data) == 0 ? 0 : -1; }
int TKorvSockCtrl::ReceiveLine(std::string& line) { return core_.ReceiveLine(line) == 0 ? 0 : -1; }
void TKorvSockCtrl::Shutdown() { core_.Shutdown(); }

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
      sock_(std::make_unique<TKorvSockCtrl>(server, verify, tls, connectTimeoutMs, recvTimeoutMs, port)) {
  DebugLog("[TKorvPop3Prtcl::TKorvPop3Prtcl] Server=" + server + ",Port=" + std::to_string(port));
}

TKorvPop3Prtcl::~TKorvPop3Prtcl() = default;

void TKorvPop3Prtcl::DebugLog(const std::string& text) { TKorvSockCtrl::DebugLine("TKorvPop3Prtcl", text); }

void TKorvPop3Prtcl::ProtocolLog(const std::string& text) { DebugLog(text); }

int TKorvPop3Prtcl::Connect() { return sock_->Connect_IPv6(); }

int TKorvPop3Prtcl::CheckAck(std::string* response) {
  const char* me = "TKorvPop3Prtcl::CheckAck";
  DebugLog(std::string(me) + ": Start");
  std::string line;
  if (sock_->ReceiveLine(line) != 0) {
    DebugLog(std::string("[") + me + "] ReceiveLine Error");
    return -1;
  }
  ProtocolLog(line);
  TKorvSockCtrl::DebugLine("TKorvSockCtrl", "[R]: " + line + "(length=" + std::to_string(line.size()) + ")");
  if (response) *response = line;
  const bool ok = line.compare(0, 3, "+OK") == 0;
  DebugLog(std::string(me) + (ok ? ": thisfunc will return RTN_ACK_OK" : ": thisfunc will return RTN_ACK_NG"));
  return ok ? 1 : 0;
}

int TKorvPop3Prtcl::SendPrtcl(const std::string& command, std::string* response, bool maskAll) {
  if (sock_->SendData(command) != 0) return 0;
  ProtocolLog(MaskedCommandLine(command, account_, maskAll));
  return CheckAck(response) == 1 ? 1 : 0;
}

int TKorvPop3Prtcl::AccessibleServer() {
  if (implicitTls_ && sock_->DoHandshake() != 0) {
    DebugLog("AccessibleServer: Failed to Handshake.");
    sock_->Shutdown();
    return 0;
  }
  std::string greeting;
  const int rc = CheckAck(&greeting);
  DebugLog(greeting);
  if (rc != 1) {
    sock_->Shutdown();
    return 0;
  }
  apopStamp_ = ApopStamp(greeting);
  return 1;
}

int TKorvPop3Prtcl::CheckSSL() {
  if (SendPrtcl("STLS\r\n", nullptr) != 1) return 0;
  if (sock_->DoHandshake() != 0) {
    TKorvSockCtrl::DebugLine("TKorvSockCtrl", "CheckSSL: Failed to Handshake.");
    return 0;
  }
  return 1;
}

int TKorvPop3Prtcl::Login(const std::string& account, const std::string& password) {
  if (SendPrtcl("USER " + account + "\r\n", nullptr) != 1) return 0;
  return SendPrtcl("PASS " + password + "\r\n", nullptr);
}

int TKorvPop3Prtcl::Login_APOP(const std::string& account, const std::string& password) {
  if (apopStamp_.empty()) return 0;
  const std::string digest = ApopDigest(apopStamp_, password);
  if (digest.empty()) return 0;
  return SendPrtcl("APOP " + account + " " + digest + "\r\n", nullptr);
}

int TKorvPop3Prtcl::Login_OAuth2(const std::string& account) {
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
  const std::string sasl = CPop3Session::OAuthString(account, token);
  token.assign(token.size(), '\0');
  if (sasl.empty()) {
    DebugLog(std::string(me) + ": Failed to access token to sasl token.(RIR:0=E_OK)");
    return 0;
  }
  DebugLog(std::string(me) + ": sasl token: Len(" + std::to_string(sasl.size()) + ") " + kSecretMask);
  std::string reply;
  if (SendPrtcl("AUTH XOAUTH2\r\n", &reply) != 1) {
    if (reply.empty() || reply[0] != '+') return 0;
    DebugLog(std::string(me) + ": SendPrtcl() successful.(auth xoauth2)");
  }
  DebugLog(std::string(me) + ": send: " + kSecretMask);
  if (SendPrtcl(sasl + "\r\n", nullptr, true) != 1) return 0;
  DebugLog(std::string(me) + ": success");
  return 1;
}

int TKorvPop3Prtcl::Quit() {
  apopStamp_.clear();
  return SendPrtcl("QUIT\r\n", nullptr);
}

void TKorvPop3Prtcl::Shutdown() { sock_->Shutdown(); }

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
      if (authMech_ != 0) ok = Login_OAuth2(account_);
      else if (apop_) ok = Login_APOP(account_, password_);
      else ok = Login(account_, password_);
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
