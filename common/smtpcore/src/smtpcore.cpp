#include "smtpcore/smtpcore.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "korv/jis.h"
#include "md5lib.h"

namespace korv::smtpcore {

using Clock = std::chrono::steady_clock;

// The core's own view of a wire: the commands whose replies are awaited.
struct WireState {
  static std::deque<std::string>& Awaited(Wire& w) { return w.awaited_; }
};

namespace {

constexpr const char* kGreeting = "the greeting";
constexpr const char* kEnd = "the end of the mail";

void Wipe(std::string& s) { std::fill(s.begin(), s.end(), '\0'); }

bool Lost(Wire& w, Fault why, std::string cause) {
  w.cause = std::move(cause);
  w.Broke(why);
  return false;
}

bool IsFinal(const std::string& l) { return !(l.size() >= 4 && l[3] == '-'); }

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return out;
}

std::string Path(std::string_view verb, std::string_view path, PathForm f) {
  std::string c(verb);
  c += f == PathForm::Spaced ? " <" : "<";
  c += path;
  c += '>';
  return c;
}

// The command a line is, as its reply's cause names it.
std::string VerbOf(std::string_view line) {
  const std::string up = Upper(line.substr(0, 9));
  if (up.rfind("MAIL FROM", 0) == 0) return "MAIL FROM";
  if (up.rfind("RCPT TO", 0) == 0) return "RCPT TO";
  std::string v = Upper(line.substr(0, std::min(line.find(' '), size_t{12})));
  for (char& ch : v)
    if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) > 0x7e) ch = '?';
  return v;
}

int TimeFor(const Wire& w, const std::string& what) {
  int ms = what == kGreeting ? w.times.greetingMs
           : what == kEnd    ? w.times.endMs
           : what == "DATA"  ? w.times.dataMs
                             : w.times.commandMs;
  return ms > 0 ? ms : Times{}.commandMs;
}

std::string Secs(int ms) {
  char b[32];
  if (ms % 1000 == 0) std::snprintf(b, sizeof b, "%d s", ms / 1000);
  else std::snprintf(b, sizeof b, "%.1f s", ms / 1000.0);
  return b;
}

std::string ReplyTo(const std::string& what) { return what == kGreeting ? what : "the reply to " + what; }

// How a read of one line ended.
enum class LineEnd { Line, Late, Closed, TooLong };

// One line without its end (CR LF, or a bare LF as some servers send),
// whole by until.
LineEnd ReadLine(Wire& w, std::string& line, Clock::time_point until) {
  line.clear();
  std::string& buf = w.Pending();
  size_t from = 0;
  for (;;) {
    const size_t lf = buf.find('\n', from);
    if (lf != std::string::npos) {
      size_t len = lf;
      if (len > 0 && buf[len - 1] == '\r') --len;
      if (len > kMaxLine) return LineEnd::TooLong;
      line.assign(buf, 0, len);
      buf.erase(0, lf + 1);
      return LineEnd::Line;
    }
    // A peer that never ends its line is not a mail server.
    if (buf.size() > kMaxLine + 1) return LineEnd::TooLong;
    from = buf.size();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return LineEnd::Late;
    switch (w.Read(buf, static_cast<int>(std::min<long long>(left, 1 << 30)))) {
      case Got::Bytes: break;
      case Got::Late: if (Clock::now() >= until) return LineEnd::Late; break;
      case Got::Failed: return LineEnd::Closed;
    }
  }
}

// How a command line is logged: as sent, as the text given (a secret
// masked), or not at all.
struct LogAs {
  const char* text = nullptr;
  bool none = false;
};

// Sends one command line, CR LF added; its reply is awaited as what's (the
// line's own command unless given). The caller's copy of a secret is its
// own to wipe, the line built here is wiped.
bool Command(Wire& w, std::string_view line, LogAs log = {}, std::string what = {}) {
  if (!log.none) w.Log("[S]: " + (log.text ? std::string(log.text) : std::string(line)));
  if (what.empty()) what = VerbOf(line);
  std::string out(line);
  out += "\r\n";
  const bool ok = w.Write(out);
  // The line may hold a secret: clear our copy.
  Wipe(out);
  if (!ok) {
    WireState::Awaited(w).clear();
    return Lost(w, Fault::Transport, "the connection broke while sending " + what);
  }
  WireState::Awaited(w).push_back(std::move(what));
  return true;
}

// Sends the command and reads its reply, judged against code.
Step Ask(Wire& w, std::string_view command, std::string_view code, Reply& r, LogAs log = {}, std::string what = {}) {
  r = Reply{};
  if (!Command(w, command, log, std::move(what))) return Step::Lost;
  if (!ReadReply(w, r)) return Step::Lost;
  return r.Carries(code) ? Step::Ok : Step::Refused;
}

}  // namespace

Times Times::Io(int ms) {
  Times t;
  if (ms > 0) t.greetingMs = t.commandMs = t.dataMs = t.endMs = ms;
  return t;
}

bool Reply::Carries(std::string_view code) const {
  if (!complete || lines.empty()) return false;
  for (const auto& l : lines)
    if (l.size() < code.size() || l.compare(0, code.size(), code) != 0) return false;
  return true;
}

int Reply::Code() const {
  if (lines.empty()) return 0;
  const std::string& l = lines.back();
  if (l.size() < 3 || !std::isdigit(static_cast<unsigned char>(l[0])) ||
      !std::isdigit(static_cast<unsigned char>(l[1])) || !std::isdigit(static_cast<unsigned char>(l[2])))
    return 0;
  return (l[0] - '0') * 100 + (l[1] - '0') * 10 + (l[2] - '0');
}

const std::string& Reply::Last() const {
  static const std::string none;
  return lines.empty() ? none : lines.back();
}

bool ReadReply(Wire& w, Reply& r) {
  r.lines.clear();
  r.complete = false;
  auto& awaited = WireState::Awaited(w);
  std::string what = "a reply";
  if (!awaited.empty()) {
    what = std::move(awaited.front());
    awaited.pop_front();
  }
  const int ms = TimeFor(w, what);
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  size_t total = 0;
  auto broke = [&](Fault f, std::string cause) {
    awaited.clear();
    return Lost(w, f, std::move(cause));
  };
  for (;;) {
    std::string l;
    switch (ReadLine(w, l, until)) {
      case LineEnd::Line: break;
      case LineEnd::Late:
        if (r.lines.empty() && w.Pending().empty())
          return broke(Fault::Deadline, (what == kGreeting ? "no greeting" : "no answer to " + what) + " within " + Secs(ms));
        return broke(Fault::Deadline, ReplyTo(what) + " did not end within " + Secs(ms));
      case LineEnd::Closed:
        return broke(Fault::Transport, std::string("the connection closed ") +
                                           (r.lines.empty() && w.Pending().empty() ? "before " : "inside ") + ReplyTo(what));
      case LineEnd::TooLong:
        return broke(Fault::TooLong, ReplyTo(what) + " passed " + std::to_string(kMaxLine) + " octets");
    }
    w.Log("[R]: " + l);
    total += l.size() + 2;
    r.lines.push_back(std::move(l));
    if (IsFinal(r.lines.back())) {
      r.complete = true;
      return true;
    }
    if (total > kMaxReply) return broke(Fault::TooLong, ReplyTo(what) + " passed " + std::to_string(kMaxReply) + " octets");
  }
}

Step Greeting(Wire& w, Reply& r) {
  r = Reply{};
  auto& awaited = WireState::Awaited(w);
  awaited.clear();
  awaited.push_back(kGreeting);
  if (!ReadReply(w, r)) return Step::Lost;
  return r.Carries("220") ? Step::Ok : Step::Refused;
}

Step Ehlo(Wire& w, std::string_view host, Reply& r) { return Ask(w, "EHLO " + std::string(host), "250", r); }
Step Helo(Wire& w, std::string_view host, Reply& r) { return Ask(w, "HELO " + std::string(host), "250", r); }

Step Hello(Wire& w, std::string_view host, Reply& r, bool* extended) {
  if (extended) *extended = false;
  const Step e = Ehlo(w, host, r);
  if (e != Step::Refused) {
    if (extended) *extended = e == Step::Ok;
    return e;
  }
  return Helo(w, host, r);
}

bool Offers(const Reply& ehlo, std::string_view keyword) {
  for (size_t i = 1; i < ehlo.lines.size(); ++i) {
    const std::string& l = ehlo.lines[i];
    if (l.size() >= 4 + keyword.size() && Upper(std::string_view(l).substr(4, keyword.size())) == Upper(keyword))
      return true;
  }
  return false;
}

std::optional<std::string> AuthLine(const Reply& ehlo) {
  for (size_t i = 1; i < ehlo.lines.size(); ++i) {
    const std::string& l = ehlo.lines[i];
    if (l.size() >= 8 && Upper(std::string_view(l).substr(4, 4)) == "AUTH") return l;
  }
  return std::nullopt;
}

Step StartTls(Wire& w, Reply& r) {
  const Step s = Ask(w, "STARTTLS", "220", r);
  if (s != Step::Ok) return s;
  // Nothing the server sent before the handshake counts after it.
  w.Pending().clear();
  WireState::Awaited(w).clear();
  if (!w.StartTls()) {
    Lost(w, Fault::Tls, "the TLS handshake after STARTTLS failed");
    return Step::Lost;
  }
  w.Pending().clear();
  return Step::Ok;
}

const char* Name(Mechanism m) {
  switch (m) {
    case Mechanism::CramMd5: return "CRAM-MD5";
    case Mechanism::Plain: return "PLAIN";
    case Mechanism::Login: return "LOGIN";
  }
  return "";
}

std::optional<Mechanism> Pick(std::string_view authLine, bool cramMd5, bool plain, bool login) {
  const std::string up = Upper(authLine);
  if (cramMd5 && up.find("CRAM-MD5") != std::string::npos) return Mechanism::CramMd5;
  if (plain && up.find("PLAIN") != std::string::npos) return Mechanism::Plain;
  if (login && up.find("LOGIN") != std::string::npos) return Mechanism::Login;
  return std::nullopt;
}

AuthStep Authenticate(Wire& w, Mechanism m, const std::string& user, const std::string& password, Reply& r) {
  r = Reply{};
  // A password leaves this machine in a readable form only inside TLS.
  if (m != Mechanism::CramMd5 && !w.Encrypted()) return AuthStep::NotSent;
  auto as = [](Step s) {
    return s == Step::Ok ? AuthStep::Ok : s == Step::Refused ? AuthStep::Refused : AuthStep::Lost;
  };
  if (m == Mechanism::CramMd5) {
    Step s = Ask(w, "AUTH CRAM-MD5", "334", r);
    if (s != Step::Ok) return as(s);
    std::string b64 = r.Last().substr(3);
    const size_t i = b64.find_first_not_of(' ');
    b64 = i == std::string::npos ? std::string() : b64.substr(i);
    auto challenge = korv::codec::Base64Decode(b64);
    if (!challenge) {
      // Not a challenge: the server's 334 is judged refused.
      return AuthStep::Refused;
    }
    char digest[KVMD5_DIGEST_TEXT_SIZE];
    KVMD5_MakeDigest_Keyed(reinterpret_cast<const unsigned char*>(challenge->data()),
                           static_cast<int>(challenge->size()), reinterpret_cast<const unsigned char*>(password.data()),
                           static_cast<int>(password.size()), digest);
    std::string answer = korv::codec::Base64Encode(user + " " + digest);
    std::fill(std::begin(digest), std::end(digest), '\0');
    s = Ask(w, answer, "235", r, LogAs{nullptr, true}, "AUTH");
    Wipe(answer);
    return as(s);
  }
  if (m == Mechanism::Plain) {
    std::string token = std::string(1, '\0') + user + std::string(1, '\0') + password;
    std::string cmd = "AUTH PLAIN " + korv::codec::Base64Encode(token);
    Wipe(token);
    const Step s = Ask(w, cmd, "235", r, LogAs{"AUTH PLAIN ..."});
    Wipe(cmd);
    return as(s);
  }
  Step s = Ask(w, "AUTH LOGIN", "334", r);
  if (s != Step::Ok) return as(s);
  s = Ask(w, korv::codec::Base64Encode(user), "334", r, LogAs{nullptr, true}, "AUTH");
  if (s != Step::Ok) return as(s);
  std::string p64 = korv::codec::Base64Encode(password);
  s = Ask(w, p64, "235", r, LogAs{nullptr, true}, "AUTH");
  Wipe(p64);
  return as(s);
}

std::string MailFromLine(std::string_view path, PathForm f, bool utf8) {
  return Path("MAIL FROM:", path, f) + (utf8 ? " SMTPUTF8" : "");
}

bool AsciiAddress(std::string_view address) {
  for (unsigned char ch : address)
    if (ch >= 0x80) return false;
  return true;
}
std::string RcptToLine(std::string_view path, PathForm f) { return Path("RCPT TO:", path, f); }

bool Group(Wire& w, bool reset, std::string_view sender, const std::vector<std::string>& rcpts, PathForm f,
           bool utf8) {
  std::vector<std::string> lines;
  if (reset) lines.emplace_back("RSET");
  if (!sender.empty()) lines.push_back(MailFromLine(sender, f, utf8));
  for (const auto& a : rcpts) lines.push_back(RcptToLine(a, f));
  lines.emplace_back("DATA");
  std::string out;
  for (const auto& l : lines) {
    w.Log("[S]: " + l);
    out += l;
    out += "\r\n";
  }
  auto& awaited = WireState::Awaited(w);
  if (!w.Write(out)) {
    awaited.clear();
    return Lost(w, Fault::Transport, "the connection broke while sending " + VerbOf(lines.front()));
  }
  for (const auto& l : lines) awaited.push_back(VerbOf(l));
  return true;
}

Step MailFrom(Wire& w, std::string_view path, Reply& r, PathForm f, bool utf8) {
  return Ask(w, MailFromLine(path, f, utf8), "250", r);
}
Step RcptTo(Wire& w, std::string_view path, Reply& r, PathForm f) { return Ask(w, RcptToLine(path, f), "250", r); }
Step Data(Wire& w, Reply& r) { return Ask(w, "DATA", "354", r); }
Step Rset(Wire& w, Reply& r) { return Ask(w, "RSET", "250", r); }
Step Noop(Wire& w, Reply& r) { return Ask(w, "NOOP", "250", r); }
Step Quit(Wire& w, Reply& r) { return Ask(w, "QUIT", "221", r); }

bool Body::Flush(bool force) {
  if (broken_) return false;
  if (out_.empty() || (!force && out_.size() < chunk_)) return true;
  const bool ok = w_.Write(out_);
  out_.clear();
  if (!ok) {
    broken_ = true;
    WireState::Awaited(w_).clear();
    Lost(w_, Fault::Transport, ended_ ? "the connection broke while sending the end of the mail"
                                      : "the connection broke while sending the mail's data");
  }
  return ok;
}

bool Body::Line(std::string_view line) {
  if (broken_) return false;
  if (lineOpen_) out_ += "\r\n";
  if (!line.empty() && line[0] == '.') out_ += '.';
  out_ += line;
  out_ += "\r\n";
  lineOpen_ = false;
  return Flush(false);
}

bool Body::Raw(std::string_view bytes) {
  if (broken_) return false;
  if (bytes.empty()) return true;
  out_ += bytes;
  lineOpen_ = !(bytes.size() >= 2 && bytes.substr(bytes.size() - 2) == "\r\n");
  return Flush(false);
}

Body::End Body::Finish(Reply& r, const std::function<void()>& beforeEnd, const EndWith& endWith) {
  r = Reply{};
  if (broken_) return End::LostBeforeEnd;
  // a last line without its end gets one, or the final dot would join it
  if (lineOpen_) out_ += "\r\n";
  lineOpen_ = false;
  if (beforeEnd) beforeEnd();
  w_.Log("[S]: .");
  const auto write = [this] {
    if (broken_) return false;
    out_ += ".\r\n";
    ended_ = true;
    return Flush(true);
  };
  if (!(endWith ? endWith(write) : write())) return ended_ ? End::LostAfterEnd : End::LostBeforeEnd;
  auto& awaited = WireState::Awaited(w_);
  awaited.clear();
  awaited.push_back(kEnd);
  if (!ReadReply(w_, r)) return End::LostAfterEnd;
  return r.Carries("250") ? End::Taken : End::Refused;
}

std::string OneLine(const Reply& r, size_t max) {
  std::string out;
  for (size_t i = 0; i < r.lines.size(); ++i) {
    const std::string& l = r.lines[i];
    std::string part = i == 0 ? l : (l.size() > 4 ? l.substr(4) : std::string());
    if (i == 0 && part.size() >= 4 && part[3] == '-') part[3] = ' ';
    if (part.empty()) continue;
    if (!out.empty()) out += ' ';
    for (char ch : part)
      out += (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) > 0x7e) ? '?' : ch;
    if (out.size() >= max) break;
  }
  if (out.size() > max) out.resize(max);
  return out;
}

}  // namespace korv::smtpcore
