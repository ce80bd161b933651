// The SMTP client dialogue every program of the tree speaks: reading lines and
// replies, the greeting, EHLO with HELO when EHLO is refused, STARTTLS, the
// AUTH steps, MAIL, RCPT, DATA with its body and final dot, RSET, NOOP, QUIT,
// and the pipelined group of a transaction. It knows nothing of sockets,
// settings or error codes: a Wire carries the bytes (plain or TLS) and keeps
// the protocol log; each program's client maps the outcomes to its own codes
// and texts. Every command line is written here: a program hands over paths
// and names, never a line of its own.
//
// Bounds: a reply line of at most kMaxLine octets (line end excluded) and a
// reply of at most kMaxReply octets; past either the session is broken
// (Fault::TooLong) rather than read on without end. Every reply must also
// arrive whole within its time (Wire::times), however the server trickles
// it: past that the session is broken (Fault::Deadline).
//
// When a step breaks, Wire::cause says why in words for the caller's public
// log ("no answer to RCPT TO within 60 s", "the greeting did not end within
// 60 s", "the connection closed before the reply to DATA") before Broke is
// told. A mail whose final dot went out and got no reply (Body::End::
// LostAfterEnd) is in doubt: the server may hold it, so it may go again only
// under its own Message-ID, and its callers say so.
#pragma once
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korv::smtpcore {

inline constexpr size_t kMaxLine = 1024 * 1024;
inline constexpr size_t kMaxReply = 1024 * 1024;

// Why the dialogue broke without a reply to judge.
enum class Fault {
  Transport,  // the wire failed or the server closed
  TooLong,    // a reply line or a reply past its bound
  Tls,        // the TLS handshake after STARTTLS failed
  Deadline,   // a reply not whole within its time
};

// How long each reply may take to arrive whole, in milliseconds, counted
// from the moment its read began. By default RFC 5321 4.5.3.2's times for
// the greeting, MAIL and RCPT (5 min), DATA (2 min), other commands (5 min),
// and for the reply to the final dot the settings' default I/O time (60 s)
// in place of the RFC's 10 min: a mail the server may hold is no longer
// than that in doubt.
struct Times {
  int greetingMs = 300000;
  int commandMs = 300000;
  int dataMs = 120000;
  int endMs = 60000;
  // Every reply within the settings' I/O time; 0 or less keeps the defaults.
  static Times Io(int ms);
};

// What a read of the wire brought.
enum class Got {
  Bytes,   // at least one byte appended
  Late,    // nothing came within the time given
  Failed,  // the connection failed or the server closed it
};

// What carries the dialogue. Pending() holds bytes read and not yet handed
// out as lines; it lives as long as the connection.
class Wire {
 public:
  virtual ~Wire() = default;
  // The bytes, whole; false when the connection failed.
  virtual bool Write(std::string_view bytes) = 0;
  // Appends at least one byte to into (which is Pending()), waiting at
  // most waitMs (at least 1) for it.
  virtual Got Read(std::string& into, int waitMs) = 0;
  virtual std::string& Pending() = 0;
  // The TLS handshake on the open connection; false when it failed.
  virtual bool StartTls() { return false; }
  virtual bool Encrypted() const { return false; }
  // One line of the protocol log: "[S]: ..." or "[R]: ...".
  virtual void Log(std::string_view line) { (void)line; }
  // Told of every fault before the step that met it returns (cause set).
  virtual void Broke(Fault why) { (void)why; }

  // The reply times; the program sets them before the dialogue.
  Times times;
  // Why the last step broke, in words (printable ASCII); empty while none did.
  std::string cause;

 private:
  friend struct WireState;
  // The commands sent whose replies are still to be read, oldest first.
  std::deque<std::string> awaited_;
};

struct Reply {
  std::vector<std::string> lines;  // as received, without line ends
  bool complete = false;           // its last line ended the reply

  // A complete reply each of whose lines begins with code ("250").
  bool Carries(std::string_view code) const;
  // The three digits of its last line, 0 when there are none.
  int Code() const;
  const std::string& Last() const;
};

// The reply to the oldest command sent whose reply is still to be read
// (a pipelined group's replies are read so, one by one, in order): lines
// until one whose fourth character is not '-' (each logged "[R]: "),
// within that command's time; false when the connection broke first (the
// lines read are kept).
bool ReadReply(Wire& w, Reply& r);

// The outcome of one step.
enum class Step {
  Ok,       // the reply the step wants
  Refused,  // another complete reply (in the Reply)
  Lost,     // no complete reply: the connection broke (Wire::Broke told why)
};

// The server's greeting (220).
Step Greeting(Wire& w, Reply& r);

// EHLO alone, HELO alone (each wanting 250).
Step Ehlo(Wire& w, std::string_view host, Reply& r);
Step Helo(Wire& w, std::string_view host, Reply& r);
// EHLO; a refused EHLO is followed by HELO. extended: the EHLO was taken
// (r holds its lines, the capabilities); else r is the HELO's reply.
Step Hello(Wire& w, std::string_view host, Reply& r, bool* extended = nullptr);
// An EHLO reply line (after the first) offering the keyword at its fifth
// character.
bool Offers(const Reply& ehlo, std::string_view keyword);
// The EHLO line offering AUTH, nullopt when none does.
std::optional<std::string> AuthLine(const Reply& ehlo);

// STARTTLS, its 220, then the handshake (a failed one is Lost with
// Fault::Tls). What was read before the handshake is dropped.
Step StartTls(Wire& w, Reply& r);

enum class Mechanism { CramMd5, Plain, Login };
const char* Name(Mechanism m);
// The mechanism to use among those allowed that the AUTH line names:
// CRAM-MD5 before PLAIN before LOGIN.
std::optional<Mechanism> Pick(std::string_view authLine, bool cramMd5, bool plain, bool login);
// The AUTH steps up to the server's 235. PLAIN and LOGIN send the password
// readable, so they go only over an encrypted wire: otherwise NotSent and
// nothing reaches the server. Secrets never reach the log.
enum class AuthStep { Ok, Refused, Lost, NotSent };
AuthStep Authenticate(Wire& w, Mechanism m, const std::string& user, const std::string& password, Reply& r);

// How the paths of MAIL and RCPT are written: "MAIL FROM:<a>" as RFC 5321
// has it, or with a blank after the colon as the relay has always sent them.
enum class PathForm { Rfc, Spaced };
// utf8: the transaction carries an address beyond ASCII, so MAIL asks for
// SMTPUTF8 (RFC 6531; only to a server whose EHLO offers it). An address
// is sent exactly as given, never changed or encoded.
Step MailFrom(Wire& w, std::string_view path, Reply& r, PathForm f = PathForm::Rfc, bool utf8 = false);
Step RcptTo(Wire& w, std::string_view path, Reply& r, PathForm f = PathForm::Rfc);
// The command lines of MAIL and RCPT, without their line end.
std::string MailFromLine(std::string_view path, PathForm f = PathForm::Rfc, bool utf8 = false);
std::string RcptToLine(std::string_view path, PathForm f = PathForm::Rfc);
// Whether an address is ASCII (a server without SMTPUTF8 can take it).
bool AsciiAddress(std::string_view address);
// A transaction's commands in one write, for a server that offers
// PIPELINING (RFC 2920): RSET first when reset, MAIL when the sender is not
// empty, a RCPT for each recipient, DATA last. Their replies are read after,
// in that order, with ReadReply; false when the write failed.
bool Group(Wire& w, bool reset, std::string_view sender, const std::vector<std::string>& rcpts,
           PathForm f = PathForm::Rfc, bool utf8 = false);
// DATA and its 354.
Step Data(Wire& w, Reply& r);
Step Rset(Wire& w, Reply& r);
Step Noop(Wire& w, Reply& r);
Step Quit(Wire& w, Reply& r);

// The data of a mail after the 354: lines dot-stuffed here (or bytes
// already stuffed, as a relay stores them), written in chunks of at least
// `chunk` octets; End writes the rest with the final dot in one write, so
// that the dot is no small segment of its own, and reads the reply.
class Body {
 public:
  explicit Body(Wire& w, size_t chunk = 16384) : w_(w), chunk_(chunk) {}
  // One line of text (without its end): a leading dot is doubled.
  bool Line(std::string_view line);
  // Bytes as they go on the wire, dots already doubled.
  bool Raw(std::string_view bytes);
  // LostAfterEnd: the final dot went out and no reply came (in doubt).
  enum class End { Taken, Refused, LostBeforeEnd, LostAfterEnd };
  // The final write handed to the caller: it runs write, or declines to
  // (false: nothing of the end went out), and returns write's result.
  using EndWith = std::function<bool(const std::function<bool()>& write)>;
  // A last line without its end gets one; beforeEnd runs just before the
  // final write, which endWith (when given) runs. The reply's time begins
  // when the final write is done. With no data before it, Finish ends a
  // DATA taken with no recipient left in the transaction.
  End Finish(Reply& r, const std::function<void()>& beforeEnd = {}, const EndWith& endWith = {});

 private:
  bool Flush(bool force);
  Wire& w_;
  size_t chunk_;
  std::string out_;
  bool lineOpen_ = false;  // the bytes so far end inside a line
  bool broken_ = false;
  bool ended_ = false;  // the final dot went out
};

// The reply as one line for a person: its code and texts, printable ASCII
// only (public logs hold it), at most max octets.
std::string OneLine(const Reply& r, size_t max);

}  // namespace korv::smtpcore
