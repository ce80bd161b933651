#include "smtpcore/smtpcore.h"

#include <algorithm>
#include <cctype>

#include "korv/jis.h"
#include "md5lib.h"

namespace korv::smtpcore {

namespace {

void Wipe(std::string& s) { std::fill(s.begin(), s.end(), '\0'); }

bool Lost(Wire& w, Fault why) {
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

}  // namespace

bool ReadLine(Wire& w, std::string& line) {
  line.clear();
  std::string& buf = w.Pending();
  size_t from = 0;
  for (;;) {
    const size_t lf = buf.find('\n', from);
    if (lf != std::string::npos) {
      size_t len = lf;
      if (len > 0 && buf[len - 1] == '\r') --len;
      if (len > kMaxLine) return Lost(w, Fault::TooLong);
      line.assign(buf, 0, len);
      buf.erase(0, lf + 1);
      return true;
    }
    // A peer that never ends its line is not a mail server.
    if (buf.size() > kMaxLine + 1) return Lost(w, Fault::TooLong);
    from = buf.size();
    if (!w.Read(buf)) return Lost(w, Fault::Transport);
  }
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
  size_t total = 0;
  for (;;) {
    std::string l;
    if (!ReadLine(w, l)) return false;
    w.Log("[R]: " + l);
    total += l.size() + 2;
    r.lines.push_back(std::move(l));
    if (IsFinal(r.lines.back())) {
      r.complete = true;
      return true;
    }
    if (total > kMaxReply) return Lost(w, Fault::TooLong);
  }
}

bool Command(Wire& w, std::string_view line, LogAs log) {
  if (!log.none) w.Log("[S]: " + (log.text ? std::string(log.text) : std::string(line)));
  std::string out(line);
  out += "\r\n";
  const bool ok = w.Write(out);
  // The line may hold a secret: clear our copy.
  Wipe(out);
  return ok || Lost(w, Fault::Transport);
}

Step Ask(Wire& w, std::string_view command, std::string_view code, Reply& r, LogAs log) {
  r = Reply{};
  if (!Command(w, command, log)) return Step::Lost;
  if (!ReadReply(w, r)) return Step::Lost;
  return r.Carries(code) ? Step::Ok : Step::Refused;
}

Step Greeting(Wire& w, Reply& r) {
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
  if (!w.StartTls()) {
    Lost(w, Fault::Tls);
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
    s = Ask(w, answer, "235", r, LogAs{nullptr, true});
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
  s = Ask(w, korv::codec::Base64Encode(user), "334", r, LogAs{nullptr, true});
  if (s != Step::Ok) return as(s);
  std::string p64 = korv::codec::Base64Encode(password);
  s = Ask(w, p64, "235", r, LogAs{nullptr, true});
  Wipe(p64);
  return as(s);
}

std::string MailFromLine(std::string_view path, PathForm f) { return Path("MAIL FROM:", path, f); }
std::string RcptToLine(std::string_view path, PathForm f) { return Path("RCPT TO:", path, f); }

bool Commands(Wire& w, const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    w.Log("[S]: " + l);
    out += l;
    out += "\r\n";
  }
  return w.Write(out) || Lost(w, Fault::Transport);
}

Step MailFrom(Wire& w, std::string_view path, Reply& r, PathForm f) { return Ask(w, MailFromLine(path, f), "250", r); }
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
    Lost(w_, Fault::Transport);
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
  const auto ahead = [this] { return Flush(true); };
  const auto write = [this] {
    if (broken_) return false;
    out_ += ".\r\n";
    ended_ = true;
    return Flush(true);
  };
  if (!(endWith ? endWith(ahead, write) : write())) return ended_ ? End::LostAfterEnd : End::LostBeforeEnd;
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
