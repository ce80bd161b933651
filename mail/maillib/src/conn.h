// The SMTP client's connection: one socklib socket, plain or TLS, the wire
// the SMTP core speaks over; and the socket codes in the library's form.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "smtpcore/smtpcore.h"

struct KS_SOCK;

namespace korv::maillib {

class Connection : public korv::smtpcore::Wire {
 public:
  // tls: the socket may start TLS (at once or later); tlsOption picks socklib mode 15.
  static std::unique_ptr<Connection> Initialize(const std::string& server, int port, bool tls, bool tlsOption);
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // 1 connected; 0 failed (error set).
  int Connect();
  bool SendData(std::string_view data);
  // TLS handshake with the server's certificate and name verified.
  bool StartTls() override;
  void Shutdown();

  // The SMTP core's wire: failures set error as the calls above do.
  bool Write(std::string_view bytes) override { return SendData(bytes); }
  korv::smtpcore::Got Read(std::string& into, int waitMs) override;
  std::string& Pending() override { return buf_; }
  bool Encrypted() const override { return tlsActive; }
  void Log(std::string_view line) override;
  void Broke(korv::smtpcore::Fault why) override;

  uint32_t error = 0;
  bool tlsActive = false;
  // The server's EHLO offered PIPELINING (RFC 2920), SMTPUTF8 (RFC 6531).
  bool pipelining = false;
  bool smtpUtf8 = false;
  // The last transaction ended without the server's 250: RSET before the next.
  bool dirty = false;
  // Taken up again for another mail: a 421 at its first command is the
  // server closing it meanwhile, not a refusal of the mail.
  bool reused = false;
  // A fault of the wire was met: the connection carries nothing more.
  bool broken = false;
  const std::string& Server() const { return server_; }
  // Open, with nothing unread, and nothing come from the server since
  // (a closed connection or a 421 is readable).
  bool Quiet() const;

 private:
  Connection() = default;
  void SetMapped(int socklibCode);
  std::string server_;
  int port_ = 0;
  int ioMs_ = 60000;
  KS_SOCK* sock_ = nullptr;
  std::string buf_;
  bool connected_ = false;
};

// socklib code to the library's error code.
uint32_t MapSockCode(int code);
// The words of this thread's last SMTP failure after the connection opened
// (the core's cause, a refused step with its reply); empty when none, or
// when the connection itself failed (its code says that).
std::string& FailureWords();
// The shared table's name of a code ("E_TIMEOUT", ...).
const char* CodeName(int code);

}  // namespace korv::maillib
