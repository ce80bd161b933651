// The login test of the mail monitor settings program, free of any window:
// TKorvPop3Prtcl (greeting, STLS or implicit TLS, USER/PASS, APOP or
// XOAUTH2, QUIT over the POP3 core, every reply line bounded and due
// within the receive time-out) and TKorvMlMonTest (the whole test under the
// server-access mutex that pop3recv takes too).
//
// Results follow the settings program's convention: Connect 0 or -1, the
// others 1 for "+OK" or success, else 0. Debug lines go to "$guidebug"
// ("[pid][tag] text"); no password, APOP digest, token or SASL string ever
// reaches a log line or the protocol lines.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pop3core/dialogue.h"

namespace korv::pop3 {

// A reply line is at most 512 octets (RFC 2449); anything far beyond is no
// POP3 server.
inline constexpr size_t kLoginMaxLineBytes = 8 * 1024;

class TKorvSockCtrl {
 public:
  // A line of the settings program's debug log under tag.
  static void DebugLine(const char* tag, const std::string& text);
};

class TKorvPop3Prtcl {
 public:
  // Time-outs of 0 mean 60000 ms.
  TKorvPop3Prtcl(std::string server, int port, std::string account, std::string password, int authMech,
                 std::string tenantId, std::string clientId, std::string clientSecret, bool tls, bool verify,
                 int connectTimeoutMs, int recvTimeoutMs);
  virtual ~TKorvPop3Prtcl();

  virtual void DebugLog(const std::string& text);
  virtual void ProtocolLog(const std::string& text);

  int Connect();
  void SetPOP3S() { implicitTls_ = true; }
  int AccessibleServer();
  int CheckSSL();
  int Login();
  int Login_APOP();
  int Login_OAuth2();
  int Quit();
  void Shutdown();

  const std::string& ApopTimestamp() const { return dlg_.ApopTimestamp(); }
  // 0 plain, 14 TLS without verification, 15 TLS with verification.
  int TlsMode() const { return mode_; }

 protected:
  std::string account_, password_;
  int authMech_ = 0;
  std::string tenantId_, clientId_, clientSecret_;

 private:
  int mode_ = 0;
  Pop3Dialogue dlg_;
  bool implicitTls_ = false;
};

class TKorvMlMonTest : public TKorvPop3Prtcl {
 public:
  TKorvMlMonTest(std::string server, std::string account, std::string tenantId, std::string clientId,
                 std::string clientSecret, int authMech, bool noCertCheck, int protocol, bool apop,
                 int connectTimeoutMs, int recvTimeoutMs, int port, std::string password);

  // Where the dialogue's lines go, one call per line, in order (the window
  // hands each to its own thread and waits until it is shown).
  std::function<void(const std::string& line)> OnLine;
  // How long the test waits for the server-access mutex; a poll that holds
  // it longer ends the test as failed (a window must stay closable).
  uint32_t MutexWaitMs = 180000;

  void ProtocolLog(const std::string& text) override;
  // The whole test on the calling thread; always ends with the closing lines.
  int RunLoginTest();

 private:
  void Line(const std::string& text);
  std::string server_, account_entered_;
  bool apop_ = false;
  int protocol_ = 0;
};

}  // namespace korv::pop3
