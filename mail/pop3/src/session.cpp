/*
 * Runs the client side of a POP3 session: connect, optional TLS, login, listing, download, delete
 * and quit. The wire protocol lives in dlg_, and the methods here add logging, result codes, file
 * writing and the choice between builds. Control normally goes from Connect, through StartTLS
 * where it is wanted, to one login call and then to the mail commands. Downloads stream from the
 * dialogue in pieces through a header collector and a buffered file writer, so a mail is not held
 * in memory whole. The OAuth login first fetches a token over HTTPS, with its endpoint and proxy
 * read from the registry.
 */
#include "korv/filemode.h"
#include "korvpop3/session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "korvmail/boxes.h"
#include "korv/registry.h"
#include "korv/text.h"
#include "strcipher.h"
#include "tokenfetchlib.h"

namespace korv::pop3 {

namespace {

// kCommError stands for a reply that could not be read or parsed. kUnexpected stands for local
// trouble, such as a file that will not open or write, or a token call that gives neither a token
// nor a code.
constexpr int kCommError = 1200, kUnexpected = 1000;
// Where the token endpoint is when the Config values do not say.
constexpr const char* kDefaultTokenHost = "login.microsoftonline.com";

// Appends to a file through one descriptor with a buffer of its own.
class MailWriter {
 public:
  bool Open(const std::string& path) {
    fd_ = korv::files::OpenOrCreate(path.c_str(), korv::files::Kind::File, O_WRONLY | O_TRUNC | O_CLOEXEC);
    return fd_ >= 0;
  }
  bool Line(std::string_view s) { return Piece(s, true); }
  // Part of a line; end: the line ends after it.
  bool Piece(std::string_view s, bool end) {
    // The text gathers here until it reaches 65536 bytes: at 65535 nothing is written yet, one
    // byte more triggers Flush. A true result therefore does not mean that the piece is on disk;
    // only Close tells that all writes went through.
    buf_.append(s);
    if (end) buf_.append("\r\n");
    return buf_.size() < 65536 || Flush();
  }
  // Drops what is buffered and empties the file.
  bool Truncate() {
    buf_.clear();
    // The seek matters as much as the cut: the descriptor keeps its old offset, so the next write
    // would otherwise land there and leave a gap of zero bytes before it.
    return ::ftruncate(fd_, 0) == 0 && ::lseek(fd_, 0, SEEK_SET) == 0;
  }
  bool Flush() {
    size_t off = 0;
    while (off < buf_.size()) {
      // write may take only part of the buffer. With 70000 bytes waiting and 4096 taken, off
      // becomes 4096 and the next call offers the remaining 65904.
      ssize_t n = ::write(fd_, buf_.data() + off, buf_.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // The failure is remembered in ok_, which nothing sets back, so Close reports it even when
        // later flushes succeed.
        ok_ = false;
        buf_.clear();
        return false;
      }
      off += static_cast<size_t>(n);
    }
    buf_.clear();
    return true;
  }
  // Flushes and closes; false when anything failed. The caller syncs (the
  // receiving service syncs a round's files together in the background,
  // before it records them).
  bool Close() {
    if (fd_ < 0) return false;
    bool ok = Flush() && ok_;
    // close comes first in the expression so that the descriptor is closed even if an earlier
    // write failed.
    ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    return ok;
  }
  ~MailWriter() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Errno() const { return errno; }

 private:
  int fd_ = -1;
  std::string buf_;
  bool ok_ = true;
};

SockOptions SessionSockOptions(const SessionOptions& o) {
  SockOptions s;
  s.build = o.build;
  s.host = o.host;
  s.port = o.port;
  s.termFd = o.termFd;
  s.connectTimeoutMs = o.connectTimeoutMs;
  s.recvTimeoutMs = o.recvTimeoutMs;
  s.tls = o.tls;
  s.verify = o.verify;
  s.ipv6 = o.ipv6;
  // The callback keeps the bare log pointer, so the ProgramLog must outlive the session. Without a
  // log the callback stays unset. The dialogue callbacks below follow the same rule.
  if (ProgramLog* log = o.pop3Log) s.logLine = [log](const std::string& l) { log->Put(l); };
  return s;
}

DialogueOptions SessionDialogueOptions(const SessionOptions& o) {
  DialogueOptions d;
  d.user = o.user;
  if (ProgramLog* log = o.pop3Log) {
    d.sent = [log](const std::string& l) { log->Put(l); };
    d.received = [log](const std::string& l) { log->Printf("[R]: %s", l.c_str()); };
  }
  if (ProgramLog* log = o.debugLog) d.debug = [log](const std::string& l) { log->Put(l); };
  d.refuseAfterReadError = o.build == Build::Recv;
  return d;
}

}  // namespace

// Both option builders read o_ after the argument has been moved into it, so o_ must be declared
// ahead of dlg_ in the class: members are initialised in declaration order.
CPop3Session::CPop3Session(SessionOptions o)
    : o_(std::move(o)), dlg_(SessionSockOptions(o_), SessionDialogueOptions(o_)) {}

CPop3Session::~CPop3Session() { Disconnect(); }

void CPop3Session::Dbg(const char* format, ...) {
  if (!o_.debugLog) return;
  char buf[2048];
  va_list ap;
  va_start(ap, format);
  // vsnprintf cuts a message to 2047 characters plus the terminator, so long paths or server text
  // may lose their end in the log.
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  o_.debugLog->Put(buf);
}

// With implicit TLS the handshake has to come before the greeting, because the server sends its
// first line inside the encrypted channel. Once the socket is open, each failing step closes it
// before returning its code.
int CPop3Session::Connect() {
  if (int code = dlg_.Open(); code != 0) {
    Dbg("%s: m_Pop3Sock->Connect() returned %d", "Connect", code);
    return code;
  }
  if (o_.implicitTls) {
    if (int code = dlg_.Handshake(); code != 0) {
      if (o_.build == Build::Mdn) Dbg("%s: Failed to Handshake.(KSC:%d=%s)", "Connect", code, CodeName(code));
      else Dbg("%s: Failed to Handshake.", "Connect");
      dlg_.Close();
      return code;
    }
    Dbg("%s: <<< SSL Start. [%s] >>>", "Connect", o_.host.c_str());
  }
  if (int rc = dlg_.Greeting(); rc != 0) {
    Dbg("%s: CheckAck returned %d", "Connect", rc);
    dlg_.Close();
    return rc;
  }
  return 0;
}

// Upgrades a connection whose greeting has been read. handshakeFailed only decides whether a
// handshake message is logged; any nonzero code is returned, and unlike Connect this method does
// not call Close on failure.
int CPop3Session::StartTLS() {
  const char* me = o_.build == Build::Recv ? "CheckSSL" : "StartTLS";
  bool handshakeFailed = false;
  if (int code = dlg_.StartTls(nullptr, &handshakeFailed); code != 0) {
    if (handshakeFailed) {
      if (o_.build == Build::Mdn) Dbg("%s: Failed to Handshake.(KSC:%d=%s", me, code, CodeName(code));
      else Dbg("%s: Failed to Handshake.", me);
    }
    return code;
  }
  Dbg("%s: <<< SSL Start. [%s] >>>", me, o_.host.c_str());
  return 0;
}

int CPop3Session::UserLogin() { return dlg_.UserPass(o_.password); }

int CPop3Session::ApopLogin() { return dlg_.Apop(o_.password); }

int FetchOAuthToken(const std::string& tenant, const std::string& clientId, const std::string& secret,
                    std::string* token, const std::function<void(const std::string&)>& debug) {
  auto dbg = [&](const std::string& s) {
    if (debug) debug(s);
  };
  dbg("open regkey: " + std::string(korv::reg::kProductRoot) + "\\Config");
  std::string server = korv::mail::RegString("Config", "ExchangeServer").value_or("");
  std::string path = korv::mail::RegString("Config", "ExchangeUrl").value_or("");
  dbg("Config: server: " + server);
  dbg("Config: url: " + path);
  if (server.empty()) server = kDefaultTokenHost;
  // For the tenant "tenant1" the default path is "/tenant1/oauth2/v2.0/token". Server and path
  // fall back separately, so a configured path may go with the default host.
  if (path.empty()) path = "/" + tenant + "/oauth2/v2.0/token";
  const std::string proxy = korv::mail::RegString("Setting", "Proxy").value_or("");
  std::string proxyUser, proxyPass;
  if (!proxy.empty()) {
    proxyUser = korv::mail::RegString("Setting", "ProxyUser").value_or("");
    // A proxy password that cannot be decoded becomes an empty one, and the request is still
    // tried.
    if (auto enc = korv::mail::RegString("Setting", "ProxyPass"); enc && !enc->empty())
      if (korv::strcipher::Decode(*enc, proxyPass) != 0) proxyPass.clear();
  }
  // The struct only points into the strings above and into the arguments, so they must stay
  // unchanged until GetAccessToken returns.
  AccessTokenParam p{};
  p.Server = server.c_str();
  p.Path = path.c_str();
  p.Secure = 1;
  p.Tenant = tenant.c_str();
  p.ClientId = clientId.c_str();
  p.ClientSecret = secret.c_str();
  p.ResolveTimeout = p.ConnectTimeout = p.SendTimeout = p.ReceiveTimeout = 5;
  p.Proxy = proxy.empty() ? nullptr : proxy.c_str();
  p.ProxyUser = proxy.empty() ? nullptr : proxyUser.c_str();
  p.ProxyPass = proxy.empty() ? nullptr : proxyPass.c_str();
  QU_STR* got = nullptr;
  const int code = GetAccessToken(&p, &got);
  if (code != 0 || !got) {
    FreeAccessToken(got);
    // A zero code without a token would read as success to the caller, so it is turned into
    // kUnexpected.
    return code ? code : kUnexpected;
  }
  // The text is copied out before the library's string is freed on the next line.
  token->assign(QU_Str_GetString(got), QU_Str_GetLength(got));
  FreeAccessToken(got);
  return 0;
}

// For "localhost" and "alice" the name is "KorvaneMlMonServAccess_localhost_alice". Programs
// exclude each other only if they pass server and account spelled alike.
std::string ServerAccessMutexName(const std::string& server, const std::string& account) {
  return "KorvaneMlMonServAccess_" + server + "_" + account;
}

int CPop3Session::OAuth2Login() {
  const char* me = "OAuth2Login";
  std::string tokenText;
  const int code = FetchOAuthToken(o_.tenant, o_.clientId, o_.clientSecret, &tokenText);
  if (code != 0) {
    Dbg("%s: Failed to getaccess_token.(KSC:%d=%s)", me, code, CodeName(code));
    return code;
  }
  const int rc = dlg_.XOAuth2(tokenText);
  // Comes before the check of rc so that the token text is overwritten after a failed login too.
  tokenText.assign(tokenText.size(), '\0');
  if (rc != 0) return rc;
  Dbg("%s: success", me);
  return 0;
}

int CPop3Session::Stat(long* count, long* size) { return dlg_.Stat(count, size); }

// Fills the map keyed by unique id; if the server repeats an id, the later mail number replaces
// the earlier. After a line that cannot be parsed the rest are only logged, and the call fails
// with the earlier entries still in *out.
int CPop3Session::Uidl(MailMap* out) {
  std::vector<std::string> lines;
  if (int rc = dlg_.Uidl(&lines); rc != 0) return rc;
  bool bad = false;
  for (const auto& l : lines) {
    if (o_.pop3Log) o_.pop3Log->Printf("[R]: %s", l.c_str());
    if (bad) continue;
    MailEntry e;
    if (!ParseUidlLine(l, &e.number, &e.uid)) {
      bad = true;
      continue;
    }
    // RFC 1939 gives a unique id 1 to 70 characters; one that is missing or
    // will not fit cannot be told apart from others, so the mail is skipped.
    if (e.uid.empty()) {
      Dbg("%s: Unusable unique id. MailNo[%d]", "Uidl", e.number);
      continue;
    }
    (*out)[e.uid] = e;
  }
  return bad ? kCommError : 0;
}

int CPop3Session::List(std::vector<std::pair<int, long>>* out) {
  std::vector<std::string> lines;
  if (int rc = dlg_.List(&lines); rc != 0) return rc;
  for (const auto& l : lines) {
    int number = 0;
    long size = 0;
    // Pairs parsed before the bad line stay in *out, so the caller must go by the return code.
    if (!ParseListLine(l, &number, &size)) return kCommError;
    out->emplace_back(number, size);
  }
  return 0;
}

// Tries TOP first and falls back to RETR when the server refuses it. After a read error the
// connection gives no usable reply, so no second command is sent.
int CPop3Session::ReadHeaders(int number, Headers* h) {
  if (dlg_.Top(number) != 0) {
    if (dlg_.ReadError()) return kCommError;
    if (int rc = dlg_.Retr(number); rc != 0) return rc;
  }
  // The header fields are cut to their sizes: a line's first piece holds
  // all of a field that is kept.
  HeaderCollector collector(h);
  return dlg_.ReadBody(
      [&](const BodyPiece& p) {
        if (p.lineStart) collector.Line(p.raw);
      },
      kMailPieceBytes);
}

// Downloads one mail into path. Trouble on the wire outranks a failed write, which outranks a mail
// over the size bound, and DELE is sent only when both the transfer and the file succeeded. An
// oversized mail is deleted as well when deleteAfter is set, though its content is not kept.
int CPop3Session::RecvData(int number, const std::string& path, bool deleteAfter, int next, bool* deleted,
                           RecvInfo* info) {
  const char* me = "RecvData";
  if (deleted) *deleted = false;
  RecvInfo seen;
  const bool recv = o_.build == Build::Recv;
  MailWriter file;
  if (recv && !file.Open(path)) {
    Dbg("%s: File Open Error. Code=%d, File=%s", me, errno, path.c_str());
    // No RETR has been sent by this call yet, but the previous one may have sent it ahead through
    // RetrAhead.
    dlg_.Drain();
    return kUnexpected;
  }
  if (int rc = dlg_.Retr(number); rc != 0) return rc;
  if (!recv && !file.Open(path)) {
    Dbg("%s: File Open Error. Code=%d, File=%s", me, errno, path.c_str());
    // The mail is still on the wire: read it away so the session stays usable.
    dlg_.ReadLines(nullptr);
    return kUnexpected;
  }
  bool written = true;
  Headers headers;
  HeaderCollector collector(&headers);
  BodyResult body;
  const bool whole = dlg_.ReadBody(
                         [&](const BodyPiece& p) {
                           if (p.lineStart) collector.Line(p.raw);
                           // After a failed write the pieces are still consumed, so the reply is
                           // read to its end and the header fields are still collected.
                           if (!written) return;
                           // The receiving build keeps the dot-stuffing: its files have the form of
                           // the SMTP side's files, which the mail converter undoes once. A line that
                           // would pass for the envelope block is stuffed the same way.
                           bool ok;
                           // Stuffing concerns only the first character of a line, so later pieces
                           // of a long line are written raw in both builds.
                           if (!p.lineStart) ok = file.Piece(p.raw, p.complete);
                           else if (!recv) ok = file.Piece(p.text, p.complete);
                           else if (korv::text::StartsNoCase(p.raw, kEnvelopeStart) ||
                                    korv::text::StartsNoCase(p.raw, kEnvelopeEnd))
                             ok = file.Piece("." + std::string(p.raw), p.complete);
                           else ok = file.Piece(p.raw, p.complete);
                           if (!ok) written = false;
                         },
                         kMailPieceBytes, o_.maxMailBytes, &body) == 0;
  const bool tooLarge = body.over;
  // Nothing of a mail over the bound is kept.
  if (tooLarge && written && !file.Truncate()) written = false;
  seen.bytes = body.bytes;
  seen.subject = headers.subject;
  if (info) *info = seen;
  // Asks for the next mail while this file is being finished. It is left out when a DELE follows,
  // since replies come in order and the DELE's would wait behind the whole next mail.
  if (whole && next > 0 && !deleteAfter) dlg_.RetrAhead(next);
  if (recv) {
    // Written after any truncation, so the file of an oversized mail holds just these three lines
    // in the receiving build and is empty otherwise.
    file.Line(kEnvelopeStart);
    file.Line("MAIL_ADDR=" + o_.mailAddress);
    file.Line(kEnvelopeEnd);
  }
  if (!file.Close()) written = false;
  if (!written && whole) Dbg("%s: Fail in writing the mail. MailNo[%d] File=%s", me, number, path.c_str());
  if (!whole) return dlg_.LastCode() ? dlg_.LastCode() : kCommError;
  if (!written) return kUnexpected;
  if (deleteAfter && Dele(number) == 0 && deleted) *deleted = true;
  if (tooLarge) {
    Dbg("%s: Mail too large. MailNo[%d] Size[%llu] (over %llu bytes)", me, number,
        static_cast<unsigned long long>(seen.bytes), static_cast<unsigned long long>(o_.maxMailBytes));
    return kMailTooLarge;
  }
  return 0;
}

int CPop3Session::Dele(int number) { return dlg_.Dele(number); }

int CPop3Session::Rset() { return dlg_.Rset(); }

// A POP3 server removes the mails marked by DELE only after QUIT, so a deleted flag from RecvData
// means marked, not yet gone.
int CPop3Session::Quit() { return dlg_.Quit(); }

void CPop3Session::Disconnect() { dlg_.Close(); }

}  // namespace korv::pop3
