#include "korv/filemode.h"
#include "korvpop3/session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "korvmail/boxes.h"
#include "korvpop3/replies.h"
#include "korvmail/jis.h"
#include "korv/registry.h"
#include "korv/text.h"
#include "md5lib.h"
#include "strcipher.h"
#include "tokenfetchlib.h"

namespace korv::pop3 {

namespace {

constexpr int kCommError = 1200, kUnexpected = 1000;
// Where the token endpoint is when the Config values do not say.
constexpr const char* kDefaultTokenHost = "login.microsoftonline.com";

std::string FirstLine(std::string_view s) {
  size_t n = s.find_first_of("\r\n");
  return std::string(s.substr(0, n));
}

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
    buf_.append(s);
    if (end) buf_.append("\r\n");
    return buf_.size() < 65536 || Flush();
  }
  // Drops what is buffered and empties the file.
  bool Truncate() {
    buf_.clear();
    return ::ftruncate(fd_, 0) == 0 && ::lseek(fd_, 0, SEEK_SET) == 0;
  }
  bool Flush() {
    size_t off = 0;
    while (off < buf_.size()) {
      ssize_t n = ::write(fd_, buf_.data() + off, buf_.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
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

}  // namespace

CPop3Session::CPop3Session(SessionOptions o)
    : o_(std::move(o)),
      sock_([this] {
        SockOptions s;
        s.build = o_.build;
        s.host = o_.host;
        s.port = o_.port;
        s.termFd = o_.termFd;
        s.connectTimeoutMs = o_.connectTimeoutMs;
        s.recvTimeoutMs = o_.recvTimeoutMs;
        s.tls = o_.tls;
        s.verify = o_.verify;
        s.ipv6 = o_.ipv6;
        s.log = o_.pop3Log;
        return s;
      }()) {}

CPop3Session::~CPop3Session() { Disconnect(); }

void CPop3Session::Dbg(const char* format, ...) {
  if (!o_.debugLog) return;
  char buf[2048];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  o_.debugLog->Put(buf);
}

int CPop3Session::CheckAck(std::string* reply) {
  std::string line;
  if (int rc = sock_.ReceiveLine(line); rc != 0) {
    recvError_ = true;
    return sock_.LastCode() ? sock_.LastCode() : kCommError;
  }
  if (o_.pop3Log) o_.pop3Log->Printf("[R]: %s", line.c_str());
  if (reply) *reply = line;
  return line.compare(0, 3, "+OK") == 0 ? 0 : kCommError;
}

int CPop3Session::SendOnly(const std::string& command, bool maskAll) {
  if (o_.build == Build::Recv && recvError_) {
    Dbg(" %s: RecvError has occured. So we will not send [%s]command.", "SendPrtcl", FirstLine(command).c_str());
    return kCommError;
  }
  if (int rc = sock_.SendData(command); rc != 0) return sock_.LastCode() ? sock_.LastCode() : kCommError;
  if (o_.pop3Log) o_.pop3Log->Put(MaskedCommandLine(command, o_.user, maskAll));
  return 0;
}

// A mail asked for ahead and then not wanted (a stop, another command):
// its answer is read and dropped, so the next answer is the next command's.
void CPop3Session::DrainRetr() {
  if (retrSent_ == 0) return;
  retrSent_ = 0;
  if (CheckAck(nullptr) == 0) ReadMultiLine(nullptr);
}

int CPop3Session::SendPrtcl(const std::string& command, std::string* reply, bool maskAll) {
  DrainRetr();
  if (int rc = SendOnly(command, maskAll); rc != 0) return rc;
  return CheckAck(reply);
}

int CPop3Session::Connect() {
  recvError_ = false;
  retrSent_ = 0;
  apopStamp_.clear();
  if (sock_.Connect() != 0) {
    const int code = sock_.LastCode();
    Dbg("%s: m_Pop3Sock->Connect() returned %d", "Connect", code);
    return code ? code : kUnexpected;
  }
  if (o_.implicitTls) {
    if (sock_.DoHandshake() != 0) {
      const int code = sock_.LastCode();
      if (o_.build == Build::Mdn) Dbg("%s: Failed to Handshake.(KSC:%d=%s)", "Connect", code, CodeName(code));
      else Dbg("%s: Failed to Handshake.", "Connect");
      sock_.Shutdown();
      return code ? code : kUnexpected;
    }
    Dbg("%s: <<< SSL Start. [%s] >>>", "Connect", o_.host.c_str());
  }
  std::string greeting;
  if (int rc = CheckAck(&greeting); rc != 0) {
    Dbg("%s: CheckAck returned %d", "Connect", rc);
    sock_.Shutdown();
    return rc;
  }
  apopStamp_ = ApopStamp(greeting);
  return 0;
}

int CPop3Session::StartTLS() {
  const char* me = o_.build == Build::Recv ? "CheckSSL" : "StartTLS";
  if (int rc = SendPrtcl("STLS\r\n"); rc != 0) return rc;
  if (sock_.DoHandshake() != 0) {
    const int code = sock_.LastCode();
    if (o_.build == Build::Mdn) Dbg("%s: Failed to Handshake.(KSC:%d=%s", me, code, CodeName(code));
    else Dbg("%s: Failed to Handshake.", me);
    return code ? code : kUnexpected;
  }
  Dbg("%s: <<< SSL Start. [%s] >>>", me, o_.host.c_str());
  return 0;
}

int CPop3Session::UserLogin() {
  if (int rc = SendPrtcl("USER " + o_.user + "\r\n"); rc != 0) return rc;
  return SendPrtcl("PASS " + o_.password + "\r\n");
}

int CPop3Session::ApopLogin() {
  if (apopStamp_.empty()) return kCommError;
  const std::string digest = ApopDigest(apopStamp_, o_.password);
  if (digest.empty()) return kUnexpected;
  return SendPrtcl("APOP " + o_.user + " " + digest + "\r\n");
}

std::string CPop3Session::OAuthString(const std::string& user, const std::string& token) {
  std::string s = "user=" + user + '\x01' + "auth=Bearer " + token + '\x01' + '\x01';
  return korv::mail::Base64Encode(s);
}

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
  if (path.empty()) path = "/" + tenant + "/oauth2/v2.0/token";
  const std::string proxy = korv::mail::RegString("Setting", "Proxy").value_or("");
  std::string proxyUser, proxyPass;
  if (!proxy.empty()) {
    proxyUser = korv::mail::RegString("Setting", "ProxyUser").value_or("");
    if (auto enc = korv::mail::RegString("Setting", "ProxyPass"); enc && !enc->empty())
      if (korv::strcipher::Decode(*enc, proxyPass) != 0) proxyPass.clear();
  }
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
    return code ? code : kUnexpected;
  }
  token->assign(QU_Str_GetString(got), QU_Str_GetLength(got));
  FreeAccessToken(got);
  return 0;
}

std::string ServerAccessMutexName(const std::string& server, const std::string& account) {
  return "KorvaneMlMonServAccess_" + server + "_" + account;
}

std::string ApopDigest(const std::string& stamp, const std::string& password) {
  char digest[KVMD5_DIGEST_TEXT_SIZE] = {};
  const std::string text = stamp + password;
  if (!KVMD5_MakeDigest_String(text.c_str(), digest)) return {};
  return digest;
}

std::string MaskedCommandLine(std::string_view command, std::string_view user, bool maskAll) {
  if (maskAll) return std::string("[S]: ") + kSecretMask;
  if (command.find("PASS") != std::string_view::npos) return std::string("[S]: PASS ") + kSecretMask;
  if (command.find("APOP") != std::string_view::npos)
    return "[S]: APOP " + std::string(user) + " " + kSecretMask;
  return "[S]: " + FirstLine(command);
}

int CPop3Session::OAuth2Login() {
  const char* me = "OAuth2Login";
  std::string tokenText;
  const int code = FetchOAuthToken(o_.tenant, o_.clientId, o_.clientSecret, &tokenText);
  if (code != 0) {
    Dbg("%s: Failed to getaccess_token.(KSC:%d=%s)", me, code, CodeName(code));
    return code;
  }
  const std::string sasl = OAuthString(o_.user, tokenText);
  if (sasl.empty()) {
    Dbg(" %s: failed to encode base64.(KSC:(%d=%s)", me, kUnexpected, CodeName(kUnexpected));
    return kUnexpected;
  }
  Dbg("%s: length of the SASL string = %zu", me, sasl.size());
  std::string reply;
  int rc = SendPrtcl("AUTH XOAUTH2\r\n", &reply);
  if (rc != 0 && !(reply.size() && reply[0] == '+')) return rc;
  Dbg("%s: SendPrtcl() successful.(auth xoauth2)", me);
  if ((rc = SendPrtcl(sasl + "\r\n", nullptr, true)) != 0) return rc;
  Dbg("%s: success", me);
  return 0;
}

int CPop3Session::Stat(long* count, long* size) {
  std::string reply;
  if (int rc = SendPrtcl("STAT\r\n", &reply); rc != 0) return rc;
  return ParseStat(reply, count, size) ? 0 : kCommError;
}

int CPop3Session::ReadMultiLine(std::vector<std::string>* lines) {
  std::string line;
  bool atStart = true;
  for (;;) {
    bool complete = true;
    const int rc = lines ? sock_.ReceiveLine(line) : sock_.ReceivePiece(line, kMailPieceBytes, &complete);
    if (rc != 0) {
      recvError_ = true;
      return sock_.LastCode() ? sock_.LastCode() : kCommError;
    }
    if (atStart && complete && line == ".") return 0;
    if (lines) lines->push_back(line);
    atStart = complete;
  }
}

int CPop3Session::Uidl(MailMap* out) {
  if (int rc = SendPrtcl("UIDL\r\n"); rc != 0) return rc;
  std::vector<std::string> lines;
  if (int rc = ReadMultiLine(&lines); rc != 0) return rc;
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
  if (int rc = SendPrtcl("LIST\r\n"); rc != 0) return rc;
  std::vector<std::string> lines;
  if (int rc = ReadMultiLine(&lines); rc != 0) return rc;
  for (const auto& l : lines) {
    int number = 0;
    long size = 0;
    if (!ParseListLine(l, &number, &size)) return kCommError;
    out->emplace_back(number, size);
  }
  return 0;
}

int CPop3Session::ReadHeaders(int number, Headers* h) {
  if (SendPrtcl("TOP " + std::to_string(number) + " 0\r\n") != 0) {
    if (recvError_) return kCommError;
    if (int rc = SendPrtcl("RETR " + std::to_string(number) + "\r\n"); rc != 0) return rc;
  }
  // The header fields are cut to their sizes: a line's first piece holds
  // all of a field that is kept.
  HeaderCollector collector(h);
  std::string piece;
  bool atStart = true;
  for (;;) {
    bool complete = false;
    if (sock_.ReceivePiece(piece, kMailPieceBytes, &complete) != 0)
      return sock_.LastCode() ? sock_.LastCode() : kCommError;
    if (atStart && complete && piece == ".") return 0;
    if (atStart) collector.Line(piece);
    atStart = complete;
  }
}

int CPop3Session::RecvData(int number, const std::string& path, bool deleteAfter, int next, bool* deleted,
                           RecvInfo* info) {
  const char* me = "RecvData";
  if (deleted) *deleted = false;
  RecvInfo seen;
  const bool recv = o_.build == Build::Recv;
  MailWriter file;
  if (recv && !file.Open(path)) {
    Dbg("%s: File Open Error. Code=%d, File=%s", me, errno, path.c_str());
    DrainRetr();
    return kUnexpected;
  }
  if (retrSent_ == number) {
    retrSent_ = 0;
    if (int rc = CheckAck(nullptr); rc != 0) return rc;
  } else if (int rc = SendPrtcl("RETR " + std::to_string(number) + "\r\n"); rc != 0) {
    return rc;
  }
  if (!recv && !file.Open(path)) {
    Dbg("%s: File Open Error. Code=%d, File=%s", me, errno, path.c_str());
    // The mail is still on the wire: read it away so the session stays usable.
    ReadMultiLine(nullptr);
    return kUnexpected;
  }
  bool whole = false, written = true, tooLarge = false;
  Headers headers;
  HeaderCollector collector(&headers);
  std::string piece;
  bool atStart = true;  // the piece begins a line
  for (;;) {
    bool complete = false;
    if (sock_.ReceivePiece(piece, kMailPieceBytes, &complete) != 0) {
      recvError_ = recv;
      break;
    }
    if (atStart && complete && piece == ".") {
      whole = true;
      break;
    }
    seen.bytes += piece.size() + (complete ? 2 : 0);
    if (atStart && !tooLarge) collector.Line(piece);
    const bool lineStart = atStart;
    atStart = complete;
    if (tooLarge) continue;
    if (seen.bytes > o_.maxMailBytes) {
      // Read to its end, so the session goes on; nothing of it is kept.
      tooLarge = true;
      if (written && !file.Truncate()) written = false;
      continue;
    }
    if (!written) continue;
    // The receiving build keeps the dot-stuffing: its files have the form of
    // the SMTP side's files, which the mail converter undoes once. A line that
    // would pass for the envelope block is stuffed the same way.
    bool ok;
    if (!lineStart) ok = file.Piece(piece, complete);
    else if (!recv) ok = file.Piece(Unstuff(piece), complete);
    else if (korv::text::StartsNoCase(piece, kEnvelopeStart) || korv::text::StartsNoCase(piece, kEnvelopeEnd))
      ok = file.Piece("." + piece, complete);
    else ok = file.Piece(piece, complete);
    if (!ok) written = false;
  }
  seen.subject = headers.subject;
  if (info) *info = seen;
  if (whole && next > 0 && !deleteAfter && SendOnly("RETR " + std::to_string(next) + "\r\n") == 0) retrSent_ = next;
  if (recv) {
    file.Line(kEnvelopeStart);
    file.Line("MAIL_ADDR=" + o_.mailAddress);
    file.Line(kEnvelopeEnd);
  }
  if (!file.Close()) written = false;
  if (!written && whole) Dbg("%s: Fail in writing the mail. MailNo[%d] File=%s", me, number, path.c_str());
  if (!whole) return sock_.LastCode() ? sock_.LastCode() : kCommError;
  if (!written) return kUnexpected;
  if (deleteAfter && Dele(number) == 0 && deleted) *deleted = true;
  if (tooLarge) {
    Dbg("%s: Mail too large. MailNo[%d] Size[%llu] (over %llu bytes)", me, number,
        static_cast<unsigned long long>(seen.bytes), static_cast<unsigned long long>(o_.maxMailBytes));
    return kMailTooLarge;
  }
  return 0;
}

int CPop3Session::Dele(int number) { return SendPrtcl("DELE " + std::to_string(number) + "\r\n"); }

int CPop3Session::Rset() { return SendPrtcl("RSET\r\n"); }

int CPop3Session::Quit() {
  apopStamp_.clear();
  return SendPrtcl("QUIT\r\n");
}

void CPop3Session::Disconnect() {
  retrSent_ = 0;
  sock_.Shutdown();
}

}  // namespace korv::pop3
