// Pop3Dialogue: the one POP3 client dialogue (RFC 1939, 2595, 2449) every
// POP3 client of the system speaks: the greeting and its APOP timestamp,
// STLS, USER/PASS, APOP, AUTH XOAUTH2, the commands of a mailbox, status
// replies ("+OK" or anything else) and multi-line answers to their "." line
// with the transparency dot taken off. Programs wrap it in their own entry
// points and codes; none writes a POP3 command of its own.
//
// Every result is 0 for success, kCodeCommunication (1200) for a reply
// other than "+OK" (or one that cannot be read as its command needs), else
// the connection's code (LastCode: 1006 when a reply did not arrive whole
// within the I/O time, 1201 when the name does not resolve). Each reply is
// read within its deadline (the connection's BeginReply, started as its
// status line is read; a multi-line answer goes on with its status line's);
// Cause() says in words why the last step failed. Each command goes to the sent sink
// in its logged form (PASS, the APOP digest and the SASL response masked);
// each status line to the received sink; a secret never reaches either.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pop3core/replies.h"
#include "pop3core/sockctrl.h"

namespace korv::pop3 {

inline constexpr int kCodeUnexpected = 1000, kCodeCommunication = 1200;
inline constexpr const char* kSecretMask = "********";
// The lines of a mail are read in pieces of this size.
inline constexpr size_t kMailPieceBytes = 64 * 1024;

// The APOP digest (32 lower-case hex digits) of stamp + password; empty on failure.
std::string ApopDigest(const std::string& stamp, const std::string& password);
// How a sent command stands in a protocol log: PASS and APOP masked, the
// whole line masked when maskAll (the SASL response), else up to CR or LF.
std::string MaskedCommandLine(std::string_view command, std::string_view user, bool maskAll);
// The SASL XOAUTH2 initial response for a user and token (Base64).
std::string XOAuth2String(const std::string& user, const std::string& token);

struct DialogueOptions {
  std::string user;  // the account, for USER, APOP and XOAUTH2 and the masked lines
  std::function<void(const std::string& line)> sent;      // "[S]: ..." as logged
  std::function<void(const std::string& line)> received;  // a status line as read
  std::function<void(const std::string& line)> debug;     // the program's debug log
  // After a reply could not be read, every later command is refused without
  // being sent (QUIT included): the server's side is no longer known.
  bool refuseAfterReadError = false;
};

// One piece of a multi-line answer: a line or, for a long line, a part of it.
struct BodyPiece {
  std::string_view raw;   // as on the wire (a line's leading dot kept)
  std::string_view text;  // the transparency dot taken off a line's start
  bool lineStart = false, complete = false;
};

// What ReadBody saw, also when the read failed.
struct BodyResult {
  uint64_t bytes = 0;  // the answer's size as sent, CR LF line ends counted
  bool over = false;   // it passed the bound
};

class Pop3Dialogue {
 public:
  Pop3Dialogue(SockOptions sock, DialogueOptions o);
  ~Pop3Dialogue();
  Pop3Dialogue(const Pop3Dialogue&) = delete;
  Pop3Dialogue& operator=(const Pop3Dialogue&) = delete;

  // The connection, its TLS handshake (implicit TLS) and the greeting, one
  // step each so a program can say which failed. Open forgets the last session.
  int Open();
  int Handshake();
  int Greeting(std::string* line = nullptr);
  // STLS and the handshake after its "+OK". handshakeFailed (may be null) is
  // set when the reply was "+OK" and the handshake failed.
  int StartTls(std::string* reply = nullptr, bool* handshakeFailed = nullptr);
  int UserPass(const std::string& password);
  // kCodeCommunication without a timestamp in the greeting.
  int Apop(const std::string& password);
  // A "+" or "+OK" to AUTH XOAUTH2, then the SASL response.
  int XOAuth2(const std::string& token);

  int Stat(long* count, long* size);
  int Uidl(std::vector<std::string>* lines);
  int List(std::vector<std::string>* lines);
  // TOP number 0: the status only; the header lines follow (ReadBody).
  int Top(int number);
  // RETR: the status only; the mail follows (ReadBody, ReadLines). The answer
  // to a RETR sent ahead for this number is taken as this command's.
  int Retr(int number);
  // RETR sent at once, its answer read by Retr(number); any other command
  // reads it away first, so every answer stays with its command.
  int RetrAhead(int number);
  int Dele(int number);
  int Rset();
  int Noop();
  int Quit();
  // Reads away an answer to a RETR sent ahead, if any.
  void Drain();
  void Close();

  // A command line (without CR LF) and its status reply.
  int Command(const std::string& line, std::string* reply = nullptr, bool maskAll = false);
  // The next status line.
  int ReadStatus(std::string* reply = nullptr);
  // The lines of a multi-line answer up to ".", each whole (at most the
  // connection's line bound) without its transparency dot; lines null
  // reads them away. each: false stops the read (kCodeUnexpected).
  int ReadLines(std::vector<std::string>* lines);
  int ReadLines(const std::function<bool(std::string_view line)>& each);
  // The same in pieces of at most pieceBytes, for lines of any length.
  // Once the answer passes maxBytes (0: no bound) the rest is read through
  // and not handed over, so the session goes on.
  int ReadBody(const std::function<void(const BodyPiece&)>& each, size_t pieceBytes, uint64_t maxBytes = 0,
               BodyResult* result = nullptr);

  bool ReadError() const { return readError_; }
  void ClearReadError() { readError_ = false; }
  const std::string& ApopTimestamp() const { return apopStamp_; }
  int LastCode() const { return sock_.LastCode(); }
  // Why the last step failed, in words (printable ASCII): the connection's
  // cause, or the server's refusal; empty while none did.
  const std::string& Cause() const { return cause_; }
  CSockCtrl& Sock() { return sock_; }

 private:
  int Send(const std::string& line, bool maskAll);
  int ReadFailed();
  // The status reply to what (a command's name, or "the greeting").
  int ReadStatusOf(const std::string& what, std::string* reply);
  void Debug(const std::string& s) const {
    if (o_.debug) o_.debug(s);
  }

  DialogueOptions o_;
  CSockCtrl sock_;
  bool readError_ = false;
  int retrAhead_ = 0;
  std::string apopStamp_;
  std::string cause_;
  std::string lastVerb_ = "a reply";  // the command whose reply comes next
};

}  // namespace korv::pop3
