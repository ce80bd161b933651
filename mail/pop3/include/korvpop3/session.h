// CPop3Session: the mail services' POP3 session over the POP3 core
// (pop3core/dialogue.h): greeting, STLS, USER/PASS, APOP, AUTH XOAUTH2,
// STAT, UIDL or LIST, TOP, RETR into a file, DELE, QUIT. Every result is 0
// for success or a code (1200 for a reply other than "+OK", else the
// socket's code).
//
// Build::Recv (pop3recv): after a reply could not be read every later
// command, QUIT included, is refused without being sent (the receive-error
// flag), and RecvData keeps the mail's dot-stuffing (the form the SMTP side
// stores) and appends the envelope block; Build::Mdn removes the stuffing. Passwords, APOP digests,
// tokens and SASL strings never reach a log.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "korvpop3/proglog.h"
#include "pop3core/dialogue.h"

namespace korv::pop3 {

// The envelope block that ends every received mail file.
inline constexpr const char* kEnvelopeStart = "!!<----- {D8C33B98-67D6-4a19-8EA6-B6FC56CA7E08} ----->!!";
inline constexpr const char* kEnvelopeEnd = "##<----- {D8C33B98-67D6-4a19-8EA6-B6FC56CA7E08} ----->##";

// The default bound on a mail received by RETR (SessionOptions
// maxMailBytes): a larger one is read through to its end and nothing of it
// is kept (RecvData answers kMailTooLarge).
inline constexpr uint64_t kMaxMailBytes = 256ull << 20;
inline constexpr int kMailTooLarge = 1015;  // E_OUT_OF_RANGE

// What RecvData saw of a mail.
struct RecvInfo {
  uint64_t bytes = 0;   // its size as sent, CR LF line ends counted
  std::string subject;  // its Subject field as far as it was read (raw)
};

// One mail of a listing or of the fetch history.
struct MailEntry {
  int number = 0;           // message number in this session (server entries)
  std::string uid;          // unique id, as received
  int64_t recordId = 0;     // history MailID (0: new)
  int64_t recvTime = 0;     // history MailRecvTime
  bool vanished = false;
  bool isNew = false;
};
using MailMap = std::map<std::string, MailEntry>;

struct SessionOptions {
  Build build = Build::Recv;
  std::string host;
  int port = 110;
  std::string user, password;  // password in the clear (held in memory only)
  std::string mailAddress;     // written into the envelope block (Recv)
  int termFd = -1;
  bool tls = false, verify = true, implicitTls = false, ipv6 = false;
  int authKind = 0;  // 0 USER/PASS (or APOP), other XOAUTH2
  std::string tenant, clientId, clientSecret;
  int connectTimeoutMs = 60000, recvTimeoutMs = 60000;
  uint64_t maxMailBytes = kMaxMailBytes;
  ProgramLog* debugLog = nullptr;  // the program's debug log
  ProgramLog* pop3Log = nullptr;   // "MailMon_Pop3.log" / "MdnMon_Pop3.log"
};

// The login steps both POP3 clients use (the services' session and the
// settings program's login test).

// The name of the mutex that keeps a poll and a login test of one server
// and account from reaching the server at once.
std::string ServerAccessMutexName(const std::string& server, const std::string& account);
// An OAuth 2.0 access token by the client-credentials grant: the endpoint
// from Config ExchangeServer/ExchangeUrl (default sign-in host, path with the
// tenant), the Setting proxy (its password deciphered). 0 and the token, or
// the library's code. debug (may be empty) gets the steps, never a secret.
int FetchOAuthToken(const std::string& tenant, const std::string& clientId, const std::string& secret,
                    std::string* token, const std::function<void(const std::string&)>& debug = {});

class CPop3Session {
 public:
  explicit CPop3Session(SessionOptions o);
  ~CPop3Session();

  int Connect();
  int StartTLS();  // CheckSSL in the Recv build
  int UserLogin();
  int ApopLogin();
  int OAuth2Login();
  int Stat(long* count, long* size);
  int Uidl(MailMap* out);                                  // Recv
  int List(std::vector<std::pair<int, long>>* out);        // Mdn
  int ReadHeaders(int number, Headers* out);               // Mdn
  // RETR into path (created or truncated); 0 only when the "." line arrived
  // and every line was written. deleteAfter sends DELE for a whole mail.
  // next: the mail the caller reads next (0: none); its RETR goes out as soon
  // as this mail has been read whole, so the server prepares it while this
  // side writes the file out. Any other command reads that answer away first.
  // deleted (may be null): set when the server accepted the DELE. A mail
  // over maxMailBytes is read to its end and its file left with the
  // envelope block only; the answer is kMailTooLarge (deleteAfter still
  // deletes it). info (may be null): its size and subject.
  int RecvData(int number, const std::string& path, bool deleteAfter, int next = 0, bool* deleted = nullptr,
               RecvInfo* info = nullptr);
  int Dele(int number);
  int Rset();  // takes back every DELE of the session
  int Quit();
  void Disconnect();

  bool RecvError() const { return dlg_.ReadError(); }
  void ClearRecvError() { dlg_.ClearReadError(); }
  const std::string& ApopTimestamp() const { return dlg_.ApopTimestamp(); }
  int LastSockCode() const { return dlg_.LastCode(); }
  // Why the last step failed, in words (the POP3 core's cause).
  const std::string& Cause() const { return dlg_.Cause(); }
  const SessionOptions& Options() const { return o_; }

  // The SASL XOAUTH2 initial response for a user and token (Base64).
  static std::string OAuthString(const std::string& user, const std::string& token) {
    return XOAuth2String(user, token);
  }

 private:
  void Dbg(const char* format, ...) __attribute__((format(printf, 2, 3)));

  SessionOptions o_;
  Pop3Dialogue dlg_;
};

}  // namespace korv::pop3
