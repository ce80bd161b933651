// The device monitor's client connections to mail servers.
//
// CSockCtrl: one TCP connection over socklib, plain or TLS (the server's
// certificate and name judged when asked), with CR LF line reading from a
// buffer that keeps what arrived beyond the current line. Every step is a
// line of the connection's own log file, written under a named mutex so the
// lines of every thread and process using that file never mix.
//
// CPop3Ctrl and CSmtpCtrl: the POP3 and SMTP dialogues of a server check
// (the SMTP one spoken by the SMTP core). A password is never written to a
// log.
#pragma once

#include <memory>
#include <string>

struct KS_SOCK;
namespace korv::pop3 {
class Pop3Dialogue;
}

namespace korv::devmon {

class CSockCtrl {
 public:
  CSockCtrl(std::string host, int port, int connectTimeoutMs, int ioTimeoutMs, bool tls, bool verify,
            std::string logFile);
  virtual ~CSockCtrl();
  CSockCtrl(const CSockCtrl&) = delete;
  CSockCtrl& operator=(const CSockCtrl&) = delete;

  int Connect();
  int DoHandshake();
  int SendData(const void* data, size_t length);
  // Waits at most waitMs (0: the I/O time) for the next bytes; 1006 when none came.
  int ReceiveData(int waitMs = 0);
  int ReceiveLine(std::string& line);
  void Shutdown();
  void PutLog(const char* format, ...) __attribute__((format(printf, 2, 3)));

  const std::string& Host() const { return host_; }
  int SocketOption() const { return option_; }
  int ConnectTimeout() const { return connectTimeout_; }
  int IoTimeout() const { return ioTimeout_; }
  // Receives done so far (for tests of the line buffer).
  int Receives() const { return receives_; }
  // What was received and not yet read as lines; null when not connected.
  std::string* Pending() { return buffer_.get(); }

 private:
  std::string host_;
  int port_;
  int connectTimeout_, ioTimeout_;
  int option_;
  std::string logFile_;
  KS_SOCK* sock_ = nullptr;
  std::unique_ptr<std::string> buffer_;
  int receives_ = 0;
};

// The POP3 check, spoken by the POP3 core; its lines in "Devmn_Pop3.log".
class CPop3Ctrl {
 public:
  CPop3Ctrl(const std::string& host, std::string account, std::string password, int port, int connectTimeoutMs,
            int ioTimeoutMs, bool tls, bool verify);
  virtual ~CPop3Ctrl();

  // 0 when the greeting began with "+OK"; else the code (closed).
  int Connect(bool tlsFromStart);
  // STLS and the handshake: 0 or the code.
  int CheckSSL();
  // 1 when USER and PASS were both answered "+OK".
  int Login();
  int Verify();
  int QuitPop3();
  void Close();
  // Why the last step failed, in words (the POP3 core's cause); empty when none.
  std::string Cause() const;

 private:
  std::string host_, account_, password_;
  int port_, connectTimeout_, ioTimeout_;
  bool tls_, verify_;
  std::unique_ptr<korv::pop3::Pop3Dialogue> dlg_;  // one a connection
};

class CSmtpCtrl {
 public:
  CSmtpCtrl(const std::string& host, int port, int connectTimeoutMs, int ioTimeoutMs, bool tls, bool verify);
  virtual ~CSmtpCtrl();

  // 1 when connected and greeted with 220.
  int Connect(bool tlsFromStart);
  // EHLO, HELO when EHLO was refused, then NOOP: 1 when NOOP was answered 250.
  int Greeting();
  // 1 when QUIT was answered 221.
  int Quit();
  void Close();
  CSockCtrl& Sock() { return sock_; }

 private:
  CSockCtrl sock_;
};

}  // namespace korv::devmon
