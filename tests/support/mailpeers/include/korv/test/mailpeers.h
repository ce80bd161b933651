// Real mail peers for the tests, each a private instance on loopback that
// the test starts and stops itself (never the system's services):
// dovecot for POP3 (STLS, USER/PASS, SASL for postfix), postfix for SMTP
// with AUTH through dovecot, an aiosmtpd sink that stores what it receives,
// and python3's email package to read stored mails back.
#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "korv/process.h"
#include "korv/test/fixture.h"

namespace korv::test {

// A test CA and certificates it signs (openssl command line).
struct TestCa {
  std::filesystem::path dir, caCert, caKey;
  // Makes the CA in dir; false when openssl fails.
  bool Create(const std::filesystem::path& dir);
  // A server certificate for san ("IP:127.0.0.1,DNS:localhost"); cert and key paths out.
  bool Issue(const std::string& stem, const std::string& san, std::filesystem::path* cert,
             std::filesystem::path* key);
};

class DovecotPeer {
 public:
  struct Options {
    bool tls = true;                       // offer STLS
    std::string san = "IP:127.0.0.1,DNS:localhost";  // names of the server certificate
    std::map<std::string, std::string> users;  // name -> password
    bool pop3s = false;  // also POP3 over TLS from the first byte (Pop3sPort)
    bool apop = false;   // offer APOP (a timestamp in the greeting)
    // When set: users log in with XOAUTH2 too, tokens checked at this
    // introspection URL (dovecot's oauth2 passdb).
    std::string oauth2IntrospectionUrl;
    bool lmtp = false;                     // also deliver by LMTP (TCP, LmtpPort), any user
  };
  // Starts dovecot in dir (POP3 on a free port, SASL socket dir/auth).
  static std::unique_ptr<DovecotPeer> Start(const std::filesystem::path& dir, const TestCa& ca, const Options& o);
  ~DovecotPeer();
  int Pop3Port() const { return port_; }
  int Pop3sPort() const { return sport_; }
  int LmtpPort() const { return lmtp_; }
  std::string AuthSocket() const { return (dir_ / "auth").string(); }
  // Puts a message into the user's mailbox (Maildir/new); raw bytes, CR LF lines.
  bool Deliver(const std::string& user, const std::string& message);
  // The same for a message the test wrote to a file (a large one, written in
  // pieces): the file is moved into the mailbox (same file system).
  bool DeliverFile(const std::string& user, const std::filesystem::path& file);
  // Messages left in the user's mailbox.
  size_t Count(const std::string& user) const;
  std::string Log() const;
  // Stops dovecot (its ports close) and starts it again on the same ports.
  bool Stop();
  bool Restart();

 private:
  std::filesystem::path dir_;
  int port_ = 0, sport_ = 0;
  int lmtp_ = 0;
  int seq_ = 0;
};

// aiosmtpd storing each message as <n>.eml (and <n>.env: MAIL FROM, then one RCPT a line);
// recipients of the domain "bounce.test", and those named in refuse, are
// refused at RCPT with 550.
class SmtpSink {
 public:
  // host: the loopback address to listen on.
  static std::unique_ptr<SmtpSink> Start(const std::filesystem::path& dir,
                                         const std::vector<std::string>& refuse = {},
                                         const std::string& host = "127.0.0.1");
  // On a port of the caller's choosing: inside a private network namespace,
  // the port an installation names by default. args: options of
  // smtp_sink.py ("--stats", "--data-delay=2"); host: the loopback address.
  static std::unique_ptr<SmtpSink> StartOnPort(const std::filesystem::path& dir, int port,
                                               const std::vector<std::string>& args = {},
                                               const std::string& host = "127.0.0.1");
  // The same over TLS from the first byte (SMTPS) with this certificate and key.
  static std::unique_ptr<SmtpSink> StartTls(const std::filesystem::path& dir, const std::filesystem::path& cert,
                                            const std::filesystem::path& key);
  // Plain SMTP that takes mail only after STARTTLS with this certificate.
  static std::unique_ptr<SmtpSink> StartStarttls(const std::filesystem::path& dir, const std::filesystem::path& cert,
                                                 const std::filesystem::path& key);
  ~SmtpSink();
  int Port() const { return port_; }
  // Stored messages in arrival order (waits up to timeoutMs for at least n).
  std::vector<std::filesystem::path> Messages(size_t n = 0, int timeoutMs = 10000) const;
  std::filesystem::path Folder() const { return dir_ / "spool"; }
  // With "--stats": what the sink saw of each stored mail, in arrival order
  // (waits up to timeoutMs for at least n). Times are seconds of the
  // monotonic clock, as std::chrono::steady_clock counts them.
  struct Stat {
    double end = 0;    // its final dot arrived
    double reply = 0;  // its 250 was written
    double data = 0;   // its DATA command came
    bool alone = false;  // the final dot came in a read of its own
    int session = 0;     // the connection that carried it, 1 the first
    double body = 0;     // the rest of the mail before its final dot arrived
    std::filesystem::path eml;
  };
  std::vector<Stat> Stats(size_t n = 0, int timeoutMs = 10000) const;
  // With "--stats": the most connections the sink had open at once.
  int SessionsMax() const;
  // With "--stats": the command words connection `session` sent, in order
  // ("EHLO", "MAIL", "RCPT", "DATA", "RSET", "QUIT"; "DATA-REFUSED" after
  // a DATA whose final dot was refused).
  std::vector<std::string> SessionCommands(int session) const;

 private:
  static std::unique_ptr<SmtpSink> Launch(const std::filesystem::path& dir, std::vector<std::string> args,
                                          const std::string& host, int port = 0);
  std::filesystem::path dir_;
  int port_ = 0;
  std::unique_ptr<Process> proc_;
};

class PostfixPeer {
 public:
  // SMTP with STARTTLS on SmtpPort and implicit TLS on SmtpsPort, AUTH
  // through the dovecot SASL socket; accepted mail is relayed to relayPort.
  // Mail to the domain "bounce.test" is refused by the sink: postfix returns it to its sender.
  // transport "lmtp": accepted mail goes by LMTP to relayPort (a dovecot's LmtpPort).
  static std::unique_ptr<PostfixPeer> Start(const std::filesystem::path& dir, const TestCa& ca,
                                            const std::string& saslSocket, int relayPort,
                                            const std::string& transport = "smtp");
  ~PostfixPeer();
  int SmtpPort() const { return smtp_; }
  int SmtpsPort() const { return smtps_; }
  std::string Log() const;

 private:
  std::filesystem::path dir_;
  int smtp_ = 0, smtps_ = 0;
};

// unruly_mail.py: an SMTP or POP3 server on 127.0.0.1 that misbehaves at
// the steps its plan names (a reply trickled and never ended, no answer,
// the connection closed or reset, at the dot a mail stored and then the
// connection closed with no reply); without a plan it answers as a server
// does.
class UnrulyMailServer {
 public:
  static std::unique_ptr<UnrulyMailServer> Start(const std::filesystem::path& dir, bool pop3,
                                                 const std::string& host = "127.0.0.1");
  ~UnrulyMailServer();
  int Port() const { return port_; }
  // The plan of every connection from now on ("dot hold", "greeting
  // trickle", "rcpt never;quit close"); empty: none.
  void Plan(const std::string& plan) const;
  // Mails stored (SMTP), in arrival order, waiting up to timeoutMs for n.
  std::vector<std::filesystem::path> Stored(size_t n = 0, int timeoutMs = 0) const;
  // A mail put into the POP3 mailbox (CR LF lines).
  void Deliver(const std::string& name, const std::string& mail) const;
  // Connections taken so far.
  int Connections() const;

 private:
  std::filesystem::path dir_;
  int port_ = 0;
  std::unique_ptr<Process> proc_;
};

// lighttpd with mod_cgi serving one CGI program at urlPath (a copy of program
// under the document root); env is added to the CGI's environment.
class LighttpdPeer {
 public:
  static std::unique_ptr<LighttpdPeer> Start(const std::filesystem::path& dir, const std::string& urlPath,
                                             const std::filesystem::path& program,
                                             const std::map<std::string, std::string>& env);
  // lighttpd serving pages (URL path -> content; a path ending in ".cgi" is
  // a CGI program and is made executable) on address:port.
  static std::unique_ptr<LighttpdPeer> StartSite(const std::filesystem::path& dir, const std::string& address,
                                                 int port, const std::map<std::string, std::string>& pages);
  ~LighttpdPeer();
  int Port() const { return port_; }
  std::string ErrorLog() const;

 private:
  std::filesystem::path dir_;
  int port_ = 0;
  std::unique_ptr<Process> proc_;
};

// The token endpoint stand-in, the CONNECT proxy or the token introspection
// stand-in of https_stub.py (see there).
class HttpsStub {
 public:
  static std::unique_ptr<HttpsStub> Start(const std::filesystem::path& dir, const std::vector<std::string>& args);
  ~HttpsStub();
  int Port() const { return port_; }
  std::string Log(const std::string& name) const;

 private:
  std::filesystem::path dir_;
  int port_ = 0;
  std::unique_ptr<Process> proc_;
};

// curl: the body of a request (headers with -i). extra: further arguments.
std::string Curl(const std::string& url, const std::vector<std::string>& extra = {});

// Python's email package reads a stored mail: headers decoded (RFC 2047) and
// the text of every text part decoded to UTF-8. Output lines:
//   "H <name>: <decoded value>" per header, "P <type> <filename or ->" per
//   part that is no multipart, "B <text>" per line of a text part that
//   names no file,
//   "A <filename> <size>" per attachment (a text one also "T <filename>
//   <type> <charset>" and "F <line>" per decoded line), "D <defect>" for
//   every defect the parser found, "W <seconds since 1970>" for the moment
//   its Date: header names.
std::vector<std::string> PyReadMail(const std::filesystem::path& eml);
// The same for many mails in one run of Python, by mail.
std::map<std::filesystem::path, std::vector<std::string>> PyReadMails(const std::vector<std::filesystem::path>& emls);

// What a strict reader holds against a stored mail: the defects Python's
// parser found, a missing From, Date or Message-ID, an ISO-2022-JP word or
// text part glibc's iconv refuses ("I ..."), lines longer than SMTP's 998
// octets. Empty for a sound mail.
std::vector<std::string> StrictMailFaults(const std::filesystem::path& eml);

// The site's mail server set to an SMTP sink on loopback (plain SMTP, the
// port given) in the installation's lib/Network/network.dat, as the
// environment settings store it; the service copies it at its start.
bool UseSmtpSink(const std::filesystem::path& install, int port);

// /usr/bin/python3 (Debian's, with the packages of scripts/deps).
std::string Python();

}  // namespace korv::test
