// The SMTP client: open (EHLO/HELO, TLS, authentication or POP-before-SMTP),
// send one mail file (header completed, each block ISO-2022-JP where its text
// has that form, else UTF-8), close.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "conn.h"
#include "internal.h"
#include "kobjlib.h"
#include "korv/sync.h"
#include "korv/text.h"
#include "korvmail/jis.h"
#include "korvmail/mime.h"
#include "korvmail/msgfile.h"
#include "smtpcore/smtpcore.h"
#include "strcipher.h"

#define ML_EXPORT extern "C" __attribute__((visibility("default")))

using namespace korv::maillib;
namespace core = korv::smtpcore;

namespace {

struct Session {
  std::unique_ptr<Connection> conn;
  core::Reply caps;  // the EHLO reply
};

std::string HostName() {
  char host[64] = "";
  if (::gethostname(host, sizeof host - 1) != 0) return {};
  host[63] = '\0';
  return host;
}

// A refused reply is the library's protocol error, named with the reply;
// a lost one carries the wire's.
bool Judged(Connection& c, core::Step s, const char* what, const core::Reply& r) {
  if (s == core::Step::Refused) {
    c.error = ML_E_PROTOCOL;
    FailureWords() = std::string("the server refused ") + what + ": " + core::OneLine(r, SMTP_REPLY_SIZE - 1);
  }
  return s == core::Step::Ok;
}

bool Ehlo(Connection& c, core::Reply& caps, bool* ehloAccepted) {
  std::string host = HostName();
  if (host.empty()) {
    ProtoLog().Printf("%s: Fail in gethostname(). Code = %d", "iSMTP_Open", errno);
    c.error = ML_E_OTHER;
    return false;
  }
  return Judged(c, core::Hello(c, host, caps, ehloAccepted), "the hello (EHLO and HELO)", caps);
}

// Open without authentication: connect, TLS, greeting, EHLO, STARTTLS.
int OpenPlain(SMTP_INFO* info, Session& s, bool* ehloAccepted) {
  static const char* fn = "iSMTP_Open";
  const bool tls = info->tlsMode == 2 || info->tlsMode == 3;
  s.conn = Connection::Initialize(info->server ? info->server : "", info->port, tls, info->tlsOption != 0);
  if (!s.conn) {
    info->error = ML_E_OTHER;
    return -1;
  }
  Connection& c = *s.conn;
  auto fail = [&](uint32_t e) {
    info->error = e ? e : ML_E_OTHER;
    c.Shutdown();
    s.conn.reset();
    return 0;
  };
  if (!c.Connect()) return fail(c.error);
  if (info->tlsMode == 2) {
    if (!c.StartTls()) {
      ProtoLog().Printf("%s: Failed to Handshake.", fn);
      return fail(ML_E_TLS);
    }
    ProtoLog().Printf("%s: <<< SSL Start. [%s] >>>", fn, info->server);
  }
  core::Reply greeting;
  if (!Judged(c, core::Greeting(c, greeting), "the session (greeting)", greeting)) return fail(c.error);
  if (!Ehlo(c, s.caps, ehloAccepted)) return fail(c.error);
  if (info->tlsMode == 3 && *ehloAccepted && !c.tlsActive) {
    if (!core::Offers(s.caps, "STARTTLS")) {
      ProtoLog().Put("Server STARTTLS Option not support.");
      FailureWords() = "the server does not offer STARTTLS";
      return fail(ML_E_TLS);
    }
    core::Reply r;
    const core::Step st = core::StartTls(c, r);
    if (st != core::Step::Ok) {
      if (c.error == ML_E_TLS) {
        ProtoLog().Printf("%s: Failed to Handshake.", fn);
        return fail(ML_E_TLS);
      }
      Judged(c, st, "STARTTLS", r);
      return fail(c.error);
    }
    ProtoLog().Printf("%s: <<< SSL Start. [%s] >>>", fn, info->server);
    if (!Ehlo(c, s.caps, ehloAccepted) || !*ehloAccepted) return fail(c.error ? c.error : ML_E_PROTOCOL);
  }
  return 1;
}

std::string Decipher(const char* stored) {
  std::string plain;
  if (stored && *stored) korv::strcipher::Decode(stored, plain);
  return plain;
}

void Wipe(std::string& s) { std::fill(s.begin(), s.end(), '\0'); }

int Authenticate(SMTP_INFO* info, Session& s) {
  static const char* fn = "iSMTP_Open_Auth";
  Connection& c = *s.conn;
  const std::optional<std::string> authLine = core::AuthLine(s.caps);
  if (!authLine) return 1;
  const std::optional<core::Mechanism> m =
      core::Pick(*authLine, info->allowCramMd5 != 0, info->allowPlain != 0, info->allowLogin != 0);
  if (!m) return 1;
  const std::string user = info->smtpUser ? info->smtpUser : "";
  std::string pass = Decipher(info->smtpPassword);
  core::Reply r;
  const core::AuthStep a = core::Authenticate(c, *m, user, pass, r);
  Wipe(pass);
  switch (a) {
    case core::AuthStep::Ok:
      return 1;
    case core::AuthStep::NotSent:
      ProtoLog().Printf("%s: AUTH %s not sent: this client sends no password over an unencrypted connection. [%s]", fn,
                        core::Name(*m), info->server);
      info->error = ML_E_AUTH_UNENCRYPTED;
      return 0;
    case core::AuthStep::Refused:
      info->error = ML_E_AUTH;
      FailureWords() = "the server refused AUTH " + std::string(core::Name(*m)) + ": " + core::OneLine(r, SMTP_REPLY_SIZE - 1);
      return 0;
    case core::AuthStep::Lost:
      info->error = c.error ? c.error : ML_E_AUTH;
      return 0;
  }
  return 0;
}

// How the Message-ID lines of a mail file are completed.
struct IdRule {
  const std::string* header = nullptr;  // the header's Message-ID to put in; null: a new one
  bool keep = false;                    // keep every existing Message-ID line as it is
};

// Header lines of a completed mail: inserts the missing standard lines and
// renews every Message-ID line (or as the rule says). usedId gets the
// header's Message-ID. nullopt when no Message-ID could be made.
std::optional<std::string> CompleteText(const std::string& text, const IdRule& rule, std::string* usedId) {
  // A text in UTF-8 keeps its byte-order mark: only ASCII lines go in.
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  const bool bom = std::string_view(text).substr(0, 3) == kBom;
  std::vector<std::string> lines = korv::mail::SplitLines(std::string_view(text).substr(bom ? 3 : 0));
  std::string out(bom ? kBom : std::string_view());
  bool inHeader = true;
  bool seen[5] = {false, false, false, false, false};
  static const char* names[5] = {"X-Mailer: Korvane Mail Client", "Date: ", "Message-ID: ", "MIME-Version: ",
                                 "Content-Type: "};
  bool ok = true;
  auto newId = [&]() {
    char id[300];
    if (!SMTP_CreateMessageID(id)) {
      ok = false;
      return std::string();
    }
    return std::string(id);
  };
  // The header's own: the rule's, else a new one; the first in the header only.
  auto headerId = [&]() {
    std::string id = rule.header ? *rule.header : newId();
    if (usedId) *usedId = id;
    return id;
  };
  for (const auto& l : lines) {
    if (korv::text::StartsNoCase(l, "Message-ID: ")) {
      const bool first = inHeader && !seen[2];
      if (inHeader) seen[2] = true;
      if (rule.keep) {
        if (first && usedId) *usedId = korv::text::TrimControls(l.substr(12));
        out += l + "\r\n";
      } else {
        out += "Message-ID: " + (first ? headerId() : newId()) + "\r\n";
      }
      continue;
    }
    if (inHeader && l.empty()) {
      inHeader = false;
      if (!(seen[0] && seen[1] && seen[2] && seen[3] && seen[4])) {
        if (!seen[0]) out += std::string(names[0]) + "\r\n";
        if (!seen[1]) out += "Date: " + MakeDateHeaderValue() + "\r\n";
        if (!seen[2]) out += "Message-ID: " + headerId() + "\r\n";
        if (!seen[3]) out += "MIME-Version: 1.0\r\n";
        if (!seen[4]) out += "Content-Type: text/plain; charset=\"iso-2022-jp\"\r\n";
      }
      out += "\r\n";
      continue;
    }
    if (inHeader)
      for (int i = 0; i < 5; ++i)
        if (korv::text::StartsNoCase(l, names[i])) seen[i] = true;
    out += l + "\r\n";
  }
  if (!ok) return std::nullopt;
  return out;
}

// The same for a mail file, rewritten in place: a copy aside first, both
// written durably (the file may be the only copy of the mail).
bool CompleteMailFile(const std::string& file, const IdRule& rule = {}, std::string* usedId = nullptr) {
  static const char* fn = "iSMTP_MailFileToAddMessageID";
  auto text = korv::mail::ReadWholeFile(file);
  if (!text) {
    ProtoLog().Printf("%s: Fail in Copy File. Code = %d [%s] => [%s]", fn, errno, file.c_str(), (file + ".bak").c_str());
    return false;
  }
  const std::string bak = file + ".bak";
  if (!korv::mail::WriteFileDurable(bak, *text)) {
    ProtoLog().Printf("%s: Fail in Copy File. Code = %d [%s] => [%s]", fn, errno, file.c_str(), bak.c_str());
    return false;
  }
  const std::optional<std::string> done = CompleteText(*text, rule, usedId);
  bool ok = done.has_value();
  const std::string& out = ok ? *done : *text;
  if (ok && !korv::mail::WriteFileDurable(file, out)) {
    ProtoLog().Printf("%s: Fail in Create Mail File. Code = %d File[%s]", fn, errno, file.c_str());
    ok = false;
  }
  if (!ok) ::rename(bak.c_str(), file.c_str());
  else ::unlink(bak.c_str());
  return ok;
}

// The boundary of the top-level Content-Type; nullopt when the header has no end.
std::optional<std::string> GetBoundary(const std::string& text) {
  static const char* fn = "iSMTP_GetBoundary";
  korv::mail::MessageFile m = korv::mail::ParseMessage(text);
  if (!m.hasBody) {
    ProtoLog().Printf("%s: Reach EOF. Invalid Mail Message.", fn);
    return std::nullopt;
  }
  const auto* ct = m.Find("Content-Type");
  if (!ct) return std::string();
  std::string v = ct->value;
  size_t pos = 0;
  while (pos <= v.size()) {
    size_t semi = v.find(';', pos);
    std::string p = v.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos);
    size_t b = p.find_first_not_of(" \t");
    if (b != std::string::npos) p = p.substr(b);
    if (korv::text::StartsNoCase(p, "Boundary=")) {
      std::string r = p.substr(9);
      while (!r.empty() && (r.back() == ' ' || r.back() == '\t')) r.pop_back();
      if (r.size() >= 2 && r.front() == '"' && r.back() == '"') r = r.substr(1, r.size() - 2);
      else if (!r.empty() && r.front() == '"') r.erase(0, 1);
      return r;
    }
    if (semi == std::string::npos) break;
    pos = semi + 1;
  }
  return std::string();
}

constexpr size_t kMaxWireLine = 998;

// The value of a header among lines (the first one, continuation joined).
std::string HeaderValue(const std::vector<std::string>& header, std::string_view name) {
  for (size_t i = 0; i < header.size(); ++i) {
    const std::string& l = header[i];
    if (l.size() > name.size() && l[name.size()] == ':' && korv::text::StartsNoCase(l, name)) {
      std::string v = l.substr(name.size() + 1);
      for (size_t k = i + 1; k < header.size() && !header[k].empty() && (header[k][0] == ' ' || header[k][0] == '\t');
           ++k)
        v += header[k];
      return v;
    }
  }
  return {};
}

std::string LowerTrim(std::string v) {
  std::string out;
  for (char ch : v) out += korv::text::AsciiLower(ch);
  size_t b = out.find_first_not_of(" \t");
  return b == std::string::npos ? std::string() : out.substr(b);
}

// One header block and the body after it: UTF-8 as read, then as they go
// on the wire.
using Block = korv::codec::MailBlock;

// A body with a line too long for SMTP goes as quoted-printable, so that a
// conforming server takes it and the reader gets every line whole; a body
// already encoded, or one holding other parts, is left as it is.
void FitLongLines(Block& b) {
  bool tooLong = false;
  for (const auto& l : b.body) tooLong = tooLong || l.size() > kMaxWireLine;
  if (!tooLong) return;
  const std::string cte = LowerTrim(HeaderValue(b.header, "Content-Transfer-Encoding"));
  const std::string type = LowerTrim(HeaderValue(b.header, "Content-Type"));
  if (!(cte.empty() || cte.rfind("7bit", 0) == 0 || cte.rfind("8bit", 0) == 0)) return;
  if (type.rfind("multipart/", 0) == 0 || type.rfind("message/", 0) == 0) return;
  bool replaced = false;
  for (size_t i = 0; i < b.header.size(); ++i) {
    if (korv::text::StartsNoCase(b.header[i], "Content-Transfer-Encoding:")) {
      b.header[i] = "Content-Transfer-Encoding: quoted-printable";
      while (i + 1 < b.header.size() && !b.header[i + 1].empty() &&
             (b.header[i + 1][0] == ' ' || b.header[i + 1][0] == '\t'))
        b.header.erase(b.header.begin() + static_cast<long>(i + 1));
      replaced = true;
      break;
    }
  }
  if (!replaced) b.header.push_back("Content-Transfer-Encoding: quoted-printable");
  std::vector<std::string> qp;
  for (const auto& l : b.body) {
    const std::string enc = korv::mail::QuotedPrintableLine(l);
    size_t at = 0;
    for (;;) {
      size_t e = enc.find("\r\n", at);
      qp.push_back(enc.substr(at, e == std::string::npos ? std::string::npos : e - at));
      if (e == std::string::npos) break;
      at = e + 2;
    }
  }
  b.body = std::move(qp);
}

// What a server said to a command: taken, refused (its reply text kept),
// or nothing: the session broke.
enum class Said { Ok, Refused, Lost };

// What a server said: its reply judged, with a refusal's text kept.
Said Told(Connection& c, core::Step st, const core::Reply& r, std::string* reply) {
  if (st == core::Step::Ok) return Said::Ok;
  // A reply cut off, or a line too short to be one, is none.
  if (st == core::Step::Lost) return Said::Lost;
  c.error = ML_E_PROTOCOL;
  if (r.Last().size() < 3) return Said::Lost;
  if (reply) *reply = core::OneLine(r, SMTP_REPLY_SIZE - 1);
  return Said::Refused;
}

Said Ask(Connection& c, core::Step (*step)(core::Wire&, core::Reply&), std::string* reply) {
  core::Reply r;
  const core::Step st = step(c, r);
  return Told(c, st, r, reply);
}

// The reply to a command sent before in a group, judged against code.
Said Heard(Connection& c, std::string_view code, std::string* reply) {
  core::Reply r;
  if (!core::ReadReply(c, r)) return Told(c, core::Step::Lost, r, reply);
  return Told(c, r.Carries(code) ? core::Step::Ok : core::Step::Refused, r, reply);
}

// A DATA taken with no recipient in the transaction ends at once: the
// lone dot, its reply read whatever it says.
Said EndEmpty(Connection& c) {
  core::Reply r;
  const core::Body::End e = core::Body(c).Finish(r);
  return e == core::Body::End::LostBeforeEnd || e == core::Body::End::LostAfterEnd ? Said::Lost : Said::Ok;
}

// The outcome of a transaction's data.
enum class DataEnd { Taken, Refused, LostBeforeEnd, LostAfterEnd };

// The mail after the server's 354, then the final dot. beforeEnd runs just
// before the dot; endWith, when given, runs the final write.
DataEnd SendBody(Connection& c, const std::string& text, const std::string& boundary, std::string* reply,
                 const std::function<void()>& beforeEnd, const core::Body::EndWith& endWith) {
  const std::vector<std::string> lines = korv::mail::SplitLines(text);
  const std::string delimiter = boundary.empty() ? std::string() : "--" + boundary;
  // Blocks: the top header with the body up to the first delimiter, then each
  // part; delimiter lines are kept as separate entries between them.
  std::vector<Block> blocks(1);
  std::vector<std::string> delimiters;  // before blocks[1..]
  bool inHeader = true, closed = false;
  for (const auto& l : lines) {
    if (!delimiter.empty() && !closed && !(inHeader && blocks.size() == 1) &&
        l.compare(0, delimiter.size(), delimiter) == 0) {
      delimiters.push_back(l);
      blocks.emplace_back();
      closed = l.compare(0, delimiter.size() + 2, delimiter + "--") == 0;
      inHeader = !closed;
      continue;
    }
    Block& b = blocks.back();
    if (inHeader) {
      if (l.empty()) inHeader = false;
      else b.header.push_back(l);
      continue;
    }
    b.body.push_back(l);
  }
  for (size_t k = 0; k < blocks.size(); ++k) {
    const std::vector<std::string> before = blocks[k].header;
    EncodeBlock(blocks[k]);
    // addresses go exactly as written, never inside an encoded word
    if (k == 0) blocks[k].header = AddressFieldsExact(before, blocks[k].header);
    if (k > 0 || boundary.empty()) FitLongLines(blocks[k]);
  }
  core::Body body(c);
  for (size_t k = 0; k < blocks.size(); ++k) {
    if (k > 0 && !body.Line(delimiters[k - 1])) return DataEnd::LostBeforeEnd;
    const Block& b = blocks[k];
    bool dropping = false;
    for (const auto& h : b.header) {
      if ((h[0] == ' ' || h[0] == '\t') && dropping) continue;
      dropping = k == 0 && korv::text::StartsNoCase(h, "BCC:");
      if (dropping) continue;
      if (!body.Line(h)) return DataEnd::LostBeforeEnd;
    }
    // the empty line after a header block (a closing delimiter has none)
    const bool closing = k > 0 && delimiters[k - 1].compare(0, delimiter.size() + 2, delimiter + "--") == 0;
    if (!closing && !body.Line("")) return DataEnd::LostBeforeEnd;
    for (const auto& l : b.body)
      if (!body.Line(l)) return DataEnd::LostBeforeEnd;
  }
  core::Reply r;
  switch (body.Finish(r, beforeEnd, endWith)) {
    case core::Body::End::Taken:
      return DataEnd::Taken;
    case core::Body::End::Refused:
      if (Told(c, core::Step::Refused, r, reply) == Said::Refused) return DataEnd::Refused;
      FailureWords() = "the reply to the end of the mail is no SMTP reply";
      return DataEnd::LostAfterEnd;
    case core::Body::End::LostBeforeEnd:
      return DataEnd::LostBeforeEnd;
    case core::Body::End::LostAfterEnd:
      break;
  }
  return DataEnd::LostAfterEnd;
}

// Addresses of a header (or an explicit list) through the address parser,
// without the blanks it keeps after a comma: a path holds none (RFC 5321).
std::vector<std::string> Addresses(const char* text) {
  std::vector<std::string> out;
  AA_ADDRESS_LIST* l = AA_AnalyzeAddress(text);
  for (AA_ADDRESS* a = l ? l->first : nullptr; a; a = a->next) out.push_back(korv::text::TrimControls(a->address));
  AA_FreeMemory(l);
  return out;
}

// The values of every header of that name, joined by commas, encoded
// words decoded (the addresses as written).
std::optional<std::string> HeaderValues(const korv::mail::MessageFile& m, const char* name) {
  std::string joined;
  bool any = false;
  for (const auto& h : m.headers) {
    if (!korv::text::EqualNoCase(h.name, name)) continue;
    if (any) joined += ',';
    joined += DecodeAddressWords(h.value);
    any = true;
  }
  return any ? std::optional<std::string>(joined) : std::nullopt;
}

// The recipients: the explicit list, or the headers the record selects.
// nullopt when the record names no list and the file none of the headers.
std::optional<std::vector<std::string>> Recipients(const SMTP_INFO* info, const korv::mail::MessageFile& m) {
  if (info->recipients) return Addresses(info->recipients);
  std::vector<std::string> rcpts;
  bool anyHeader = false;
  static const char* hdr[3] = {"To", "Cc", "Bcc"};
  for (int i = 0; i < 3; ++i) {
    if (!(info->recipientHeaders & (1u << i))) continue;
    if (auto v = HeaderValues(m, hdr[i])) {
      anyHeader = true;
      for (auto& a : Addresses(v->c_str())) rcpts.push_back(std::move(a));
    }
  }
  if (!anyHeader) return std::nullopt;
  return rcpts;
}

// The envelope sender: the header's Reply-To or From when the record asks
// for it or gives none, else the record's.
std::string Sender(const SMTP_INFO* info, const korv::mail::MessageFile& m) {
  std::vector<std::string> senders;
  const bool envelope = info->envelopeFrom && *info->envelopeFrom;
  if (info->senderFromHeader || !envelope) {
    auto v = HeaderValues(m, "Reply-To");
    if (!v) v = HeaderValues(m, "From");
    if (v) senders = Addresses(v->c_str());
  }
  if (senders.empty() && envelope) senders.emplace_back(info->envelopeFrom);
  // one envelope sender: a header naming two gives its first
  return senders.empty() ? std::string() : senders.front();
}

// One send of a mail file: the send lock held, the file completed and read,
// its mail file handle open, until the send ends.
class Prepared {
 public:
  // -1 on a local failure (error set), else 1. given: the mail's text in
  // place of info->mailFile.
  int Begin(SMTP_INFO* info, const IdRule& rule, std::string* usedId, const std::string* given = nullptr,
            bool processLock = true) {
    static const char* fn = "SMTP_Send";
    uint32_t lockSetting = 0;
    if (!processLock) {
      lockSetting = 0;
    } else if (auto v = Dword("Mail\\Setting", "ProcessLock")) {
      lockSetting = *v;
    } else {
      ProtoLog().Printf("%s: Fali in Read Registory. Code[%d] REG[%s::%s]", "iSMTP_SendLock", ENOENT, "Mail\\Setting",
                        "ProcessLock");
      info->error = ML_E_OTHER;
      return -1;
    }
    if (lockSetting == 1) {
      lock_ = korv::NamedMutex::Create("Korvane Agent Send-MailMutex 0", false);
      if (!lock_) {
        ProtoLog().Printf("%s: Fail in Create Mutex(%s). Code = %d", "iSMTP_SendLock", "Korvane Agent Send-MailMutex 0",
                          errno);
        info->error = ML_E_OTHER;
        return -1;
      }
      lock_->Lock(korv::kInfinite);
    }
    if (given) {
      // A text in memory is completed there: no file to hold or rewrite.
      auto done = CompleteText(*given, rule, usedId);
      if (!done) {
        ProtoLog().Printf("%s: Fail in Create Mail Text.", "iSMTP_MailFileToAddMessageID");
        info->error = ML_E_OTHER;
        return -1;
      }
      text_ = MailText(*done);
      mail_ = korv::mail::ParseMessage(text_);
      return 1;
    }
    const std::string file = info->mailFile ? info->mailFile : "";
    if (!CompleteMailFile(file, rule, usedId)) {
      info->error = ML_E_OTHER;
      return -1;
    }
    auto text = korv::mail::ReadWholeFile(file);
    mf_ = text ? MF_OpenMailFile(file.c_str()) : MF_INVALID_HANDLE;
    if (mf_ == MF_INVALID_HANDLE) {
      ProtoLog().Printf("%s: Fali in Open Mail File. File[%s]", fn, file.c_str());
      info->error = ML_E_OTHER;
      return -1;
    }
    text_ = MailText(*text);
    mail_ = korv::mail::ParseMessage(text_);
    return 1;
  }
  ~Prepared() {
    if (mf_ != MF_INVALID_HANDLE) MF_CloseMailFile(mf_);
    if (lock_) lock_->Unlock();
  }
  const std::string& Text() const { return text_; }
  const korv::mail::MessageFile& Mail() const { return mail_; }

 private:
  std::unique_ptr<korv::NamedMutex> lock_;
  HMAILFILE mf_ = MF_INVALID_HANDLE;
  std::string text_;
  korv::mail::MessageFile mail_;
};

void CopyText(char* out, size_t size, const std::string& text) {
  const size_t n = std::min(size - 1, text.size());
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace

ML_EXPORT int SMTP_Open(SMTP_INFO* info) {
  if (!info) return -1;
  info->error = 0;
  info->connection = nullptr;
  auto s = std::make_unique<Session>();
  bool ehloAccepted = false;
  int r;
  if (info->connectMode == 1) {
    static const char* fn = "iSMTP_Open_PopBeforeSmtp";
    const char* ps = info->pop3Server ? info->pop3Server : "";
    const char* pu = info->pop3User ? info->pop3User : "";
    if (!*ps || !*pu || !info->pop3Password || !*info->pop3Password) {
      ProtoLog().Printf("%s: Deficient in POP3 Information. S[%s], U[%s]", fn, ps, pu);
      info->error = ML_E_OTHER;
    } else {
      std::string pass = Decipher(info->pop3Password);
      POP3_INFO p{};
      p.server = ps;
      p.port = info->pop3Port;
      p.user = pu;
      p.password = pass.c_str();
      int opened = POP3_Open(&p);
      Wipe(pass);
      if (!opened) {
        ProtoLog().Printf("%s: POP3 Server Connect Error. S[%s], U[%s]", fn, ps, pu);
        info->error = p.error;
        return 0;
      }
      if (!POP3_Close(&p)) {
        ProtoLog().Printf("%s: POP3 Server Disconnect Error. S[%s], U[%s]", fn, ps, pu);
        info->error = p.error;
        return 0;
      }
    }
    r = OpenPlain(info, *s, &ehloAccepted);
  } else {
    r = OpenPlain(info, *s, &ehloAccepted);
    if (r == 1 && info->connectMode == 2 && ehloAccepted) {
      r = Authenticate(info, *s);
      if (r != 1) {
        s->conn->Shutdown();
        s->conn.reset();
      }
    }
  }
  if (r != 1) return r;
  s->conn->pipelining = ehloAccepted && core::Offers(s->caps, "PIPELINING");
  s->conn->smtpUtf8 = ehloAccepted && core::Offers(s->caps, "SMTPUTF8");
  info->connection = s->conn.release();
  return 1;
}

ML_EXPORT int SMTP_CompleteMailFile(const char* mailFile, const char* messageId, char* usedId, size_t size) {
  if (!mailFile || (usedId && size == 0)) return 0;
  const SubstituteScope substitute;
  const std::string given = messageId ? messageId : "";
  IdRule rule;
  if (!given.empty()) rule.header = &given;
  std::string id;
  if (!CompleteMailFile(mailFile, rule, &id)) return 0;
  if (usedId) CopyText(usedId, size, id);
  return 1;
}

ML_EXPORT int SMTP_ListRecipients(SMTP_INFO* info, SMTP_RCPT* out, int max) {
  if (!info || !info->mailFile || max < 0 || (max > 0 && !out)) return -1;
  auto text = korv::mail::ReadWholeFile(info->mailFile);
  if (!text) {
    KorvSetLastError(static_cast<uint32_t>(errno));
    return -1;
  }
  const auto rcpts = Recipients(info, korv::mail::ParseMessage(MailText(*text)));
  if (!rcpts) return 0;
  const int n = static_cast<int>(std::min<size_t>(rcpts->size(), static_cast<size_t>(INT32_MAX)));
  for (int i = 0; i < n && i < max; ++i) {
    out[i] = SMTP_RCPT{};
    CopyText(out[i].address, sizeof out[i].address, (*rcpts)[static_cast<size_t>(i)]);
  }
  return n;
}

namespace {

// The one send of this client: each recipient the server takes gets the
// mail, a 452 moves the rest to a new transaction, every other refusal is
// that recipient's alone.
int SendEach(SMTP_INFO* info, SMTP_EACH* each, const IdRule& rule, const char* fn, const std::string* text = nullptr,
             bool processLock = true) {
  if (!info->connection) {
    info->error = ML_E_OTHER;
    return -1;
  }
  Connection& c = *static_cast<Connection*>(info->connection);
  FailureWords().clear();
  const SubstituteScope substitute;
  Prepared p;
  std::string id;
  if (p.Begin(info, rule, &id, text, processLock) != 1) return -1;
  CopyText(each->messageId, sizeof each->messageId, id);
  auto boundary = GetBoundary(p.Text());
  if (!boundary) {
    ProtoLog().Printf("%s: Fail in Get Boundary.", "iSMTP_SendMailData");
    info->error = ML_E_OTHER;
    return -1;
  }
  const std::string sender = Sender(info, p.Mail());
  auto open = [&] {
    std::vector<int> v;
    for (int i = 0; i < each->count; ++i)
      if (each->rcpts[i].state == SMTP_RCPT_OPEN) v.push_back(i);
    return v;
  };
  auto settle = [&](int i, int state, const std::string& reply) {
    each->rcpts[i].state = state;
    CopyText(each->rcpts[i].reply, sizeof each->rcpts[i].reply, reply);
  };
  // A refusal of a 5xx reply holds for good; any other is for now.
  auto refusal = [](const std::string& reply) { return !reply.empty() && reply[0] == '5' ? SMTP_RCPT_REFUSED : SMTP_RCPT_LATER; };
  auto broke = [&](const char* what) {
    ProtoLog().Printf("%s: Fali in Send [%s].", fn, what);
    if (!info->error) info->error = c.error ? c.error : ML_E_PROTOCOL;
    return 0;
  };
  // An address beyond ASCII goes only to a server that offers SMTPUTF8,
  // exactly as written; to another its recipient is not sent, said so.
  const bool senderAscii = core::AsciiAddress(sender);
  if (!c.smtpUtf8) {
    for (int i : open()) {
      if (senderAscii && core::AsciiAddress(each->rcpts[i].address)) continue;
      const std::string why = senderAscii ? "the server does not take UTF-8 addresses (no SMTPUTF8)"
                                          : "the sender's address is UTF-8 and the server does not take UTF-8 "
                                            "addresses (no SMTPUTF8)";
      ProtoLog().Printf("%s: <%s> not sent: %s. [%s]", fn, each->rcpts[i].address, why.c_str(), c.Server().c_str());
      settle(i, SMTP_RCPT_UTF8, why);
    }
  }
  // The last transaction on this connection ended without the server's
  // 250 (here, or in the send before on a connection kept open).
  bool reset = c.dirty;
  // A connection taken up again that the server closed meanwhile answers
  // its first command with 421: the session broke, nothing was refused.
  auto closing = [&](const std::string& reply) { return c.reused && reply.compare(0, 3, "421") == 0; };
  for (;;) {
    const std::vector<int> todo = open();
    if (todo.empty()) {
      c.dirty = reset;
      return 1;
    }
    // A connection that ends now leaves its state to no one.
    c.dirty = true;
    bool utf8 = !senderAscii;
    for (int i : todo) utf8 = utf8 || !core::AsciiAddress(each->rcpts[i].address);
    std::string reply;
    // Recipients until the server takes no more in this transaction (452):
    // the rest go in the next one.
    std::vector<int> txn;
    bool full = false;
    std::string fullReply;
    auto judgeRcpt = [&](int i, Said s) {
      if (s == Said::Ok) {
        txn.push_back(i);
      } else if (reply.compare(0, 3, "452") == 0) {
        full = true;
        fullReply = reply;
      } else {
        ProtoLog().Printf("%s: Recipient refused. <%s> [%s]", fn, each->rcpts[i].address, reply.c_str());
        settle(i, refusal(reply), reply);
      }
    };
    // The server's answer to DATA when the commands went together: nullopt
    // when DATA is still to be sent.
    std::optional<Said> dataSaid;
    if (c.pipelining) {
      // RFC 2920: the reset, the sender, every recipient and DATA in one
      // write, then their replies in order. A recipient after a 452 may be
      // taken or stay for the next transaction.
      std::vector<std::string> paths;
      for (int i : todo) paths.emplace_back(each->rcpts[i].address);
      if (!core::Group(c, reset, sender, paths, core::PathForm::Rfc, utf8)) return broke(reset ? "RSET" : "MAIL FROM");
      if (reset) {
        if (Heard(c, "250", &reply) != Said::Ok) return broke("RSET");
        reset = false;
      }
      bool senderRefused = false;
      if (!sender.empty()) {
        const Said s = Heard(c, "250", &reply);
        if (s == Said::Lost || closing(reply)) return broke("MAIL FROM");
        if (s == Said::Refused) {
          ProtoLog().Printf("%s: Sender refused. [%s]", fn, reply.c_str());
          for (int i : todo) settle(i, refusal(reply), reply);
          senderRefused = true;
        }
      }
      c.reused = false;
      for (int i : todo) {
        const Said s = Heard(c, "250", &reply);
        if (s == Said::Lost) return broke("RCPT TO");
        if (!senderRefused) judgeRcpt(i, s);
      }
      if (full) ProtoLog().Printf("%s: Too many recipients. Accepted[%zu], the rest in a new transaction.", fn, txn.size());
      dataSaid = Heard(c, "354", &reply);
      if (*dataSaid == Said::Lost) return broke("DATA");
      if (senderRefused || txn.empty()) {
        // DATA taken with no recipient (a server that should have refused
        // it): the empty mail ends at once, its reply read.
        if (*dataSaid == Said::Ok && EndEmpty(c) == Said::Lost) return broke("DATA");
        reset = true;
        if (senderRefused) {
          c.dirty = true;
          return 1;
        }
      }
    } else {
      if (reset) {
        if (Ask(c, core::Rset, &reply) != Said::Ok) return broke("RSET");
        reset = false;
      }
      if (!sender.empty()) {
        core::Reply r;
        const Said s = Told(c, core::MailFrom(c, sender, r, core::PathForm::Rfc, utf8), r, &reply);
        if (s == Said::Lost || closing(reply)) return broke("MAIL FROM");
        if (s == Said::Refused) {
          ProtoLog().Printf("%s: Sender refused. [%s]", fn, reply.c_str());
          for (int i : todo) settle(i, refusal(reply), reply);
          c.dirty = true;
          return 1;
        }
      }
      c.reused = false;
      for (int i : todo) {
        if (full) break;
        core::Reply r;
        const Said s = Told(c, core::RcptTo(c, each->rcpts[i].address, r), r, &reply);
        if (s == Said::Lost) return broke("RCPT TO");
        judgeRcpt(i, s);
      }
      if (full) ProtoLog().Printf("%s: Too many recipients. Accepted[%zu], the rest in a new transaction.", fn, txn.size());
    }
    if (txn.empty()) {
      // A server that takes not even one now is not asked again here.
      if (full)
        for (int i : open()) settle(i, SMTP_RCPT_LATER, fullReply);
      if (!dataSaid) {
        if (Ask(c, core::Rset, &reply) == Said::Lost) return broke("RSET");
        reset = false;
      }
      continue;
    }
    std::function<void()> beforeEnd;
    if (each->beforeEnd) beforeEnd = [&] { each->beforeEnd(each->arg, txn.data(), static_cast<int>(txn.size())); };
    core::Body::EndWith endWith;
    if (each->endWith)
      endWith = [&](const std::function<bool()>& write) {
        return each->endWith(
                   each->arg, [](void* w) { return (*static_cast<const std::function<bool()>*>(w))() ? 1 : 0; },
                   const_cast<std::function<bool()>*>(&write)) != 0;
      };
    DataEnd end;
    const Said data = dataSaid ? *dataSaid : Ask(c, core::Data, &reply);
    if (data == Said::Ok) end = SendBody(c, p.Text(), *boundary, &reply, beforeEnd, endWith);
    else end = data == Said::Refused ? DataEnd::Refused : DataEnd::LostBeforeEnd;
    switch (end) {
      case DataEnd::Taken: {
        for (int i : txn) settle(i, SMTP_RCPT_SENT, std::string());
        const int more = open().empty() ? 0 : 1;
        if (each->taken) each->taken(each->arg, txn.data(), static_cast<int>(txn.size()), more);
        break;
      }
      case DataEnd::Refused:
        ProtoLog().Printf("%s: Mail refused. [%s]", fn, reply.c_str());
        for (int i : txn) settle(i, refusal(reply), reply);
        reset = true;
        break;
      case DataEnd::LostBeforeEnd:
        return broke("DATA");
      case DataEnd::LostAfterEnd: {
        // Whether the server keeps the mail is unknown: its recipients are
        // in doubt, to be tried again only under the same Message-ID.
        const std::string why = FailureWords().empty() ? std::string("no reply to the end of the mail") : FailureWords();
        ProtoLog().Printf("%s: No reply to the end of the mail: %s; the server may hold it. Message-ID %s", fn,
                          why.c_str(), each->messageId);
        for (int i : txn) settle(i, SMTP_RCPT_DOUBT, why + "; the server may hold the mail");
        return broke("DATA");
      }
    }
  }
}

}  // namespace

ML_EXPORT int SMTP_SendEach(SMTP_INFO* info, SMTP_EACH* each) {
  if (!info || !each || each->count < 0 || (each->count > 0 && !each->rcpts)) return -1;
  IdRule keep;
  keep.keep = true;
  return SendEach(info, each, keep, "SMTP_SendEach");
}

namespace korv::maillib {

__attribute__((visibility("default"))) std::optional<std::string> CompleteMailText(const std::string& text,
                                                                                  const std::string& messageId,
                                                                                  std::string* usedId) {
  const SubstituteScope substitute;
  IdRule rule;
  if (!messageId.empty()) rule.header = &messageId;
  std::string id;
  auto done = CompleteText(text, rule, &id);
  if (done && usedId) *usedId = id;
  return done;
}

__attribute__((visibility("default"))) std::vector<std::string> ListRecipients(const SMTP_INFO* info,
                                                                               const std::string& text) {
  if (!info) return {};
  auto r = Recipients(info, korv::mail::ParseMessage(MailText(text)));
  return r ? std::move(*r) : std::vector<std::string>();
}

__attribute__((visibility("default"))) int SendEachText(SMTP_INFO* info, const std::string& text, SMTP_EACH* each,
                                                        bool processLock) {
  if (!info || !each || each->count < 0 || (each->count > 0 && !each->rcpts)) return -1;
  IdRule keep;
  keep.keep = true;
  return SendEach(info, each, keep, "SMTP_SendEach", &text, processLock);
}

__attribute__((visibility("default"))) bool Keepable(const SMTP_INFO* info) {
  if (!info || !info->connection) return false;
  return static_cast<const Connection*>(info->connection)->Quiet();
}

__attribute__((visibility("default"))) bool TakeUp(SMTP_INFO* info) {
  if (!Keepable(info)) return false;
  static_cast<Connection*>(info->connection)->reused = true;
  info->error = 0;
  return true;
}

__attribute__((visibility("default"))) std::string LastFailure() { return FailureWords(); }

__attribute__((visibility("default"))) void Discard(SMTP_INFO* info) {
  if (!info || !info->connection) return;
  Connection* c = static_cast<Connection*>(info->connection);
  c->Shutdown();
  delete c;
  info->connection = nullptr;
}

}  // namespace korv::maillib

ML_EXPORT int SMTP_Send(SMTP_INFO* info) {
  static const char* fn = "SMTP_Send";
  if (!info) return -1;
  if (!info->connection) {
    info->error = ML_E_OTHER;
    return -1;
  }
  std::vector<std::string> list;
  if (info->mailFile) {
    if (auto text = korv::mail::ReadWholeFile(info->mailFile)) {
      if (auto r = Recipients(info, korv::mail::ParseMessage(MailText(*text)))) list = std::move(*r);
    }
  }
  if (list.empty()) {
    info->error = ML_E_OTHER;
    ProtoLog().Printf("%s: Fali in Send [%s].", fn, "RCPT TO");
    return 0;
  }
  std::vector<SMTP_RCPT> rcpts(list.size());
  for (size_t i = 0; i < list.size(); ++i) CopyText(rcpts[i].address, sizeof rcpts[i].address, list[i]);
  SMTP_EACH each{};
  each.rcpts = rcpts.data();
  each.count = static_cast<int>(rcpts.size());
  const int r = SendEach(info, &each, {}, fn);
  if (r < 0) return r;
  bool any = false;
  for (const SMTP_RCPT& x : rcpts) {
    if (x.state == SMTP_RCPT_SENT) any = true;
    else ProtoLog().Printf("%s: <%s> not sent. [%s]", fn, x.address, x.reply[0] ? x.reply : "no reply");
  }
  if (!any && !info->error) info->error = ML_E_PROTOCOL;
  return any ? 1 : 0;
}

ML_EXPORT int SMTP_Close(SMTP_INFO* info) {
  if (!info || !info->connection) return 1;
  Connection* c = static_cast<Connection*>(info->connection);
  // A connection that broke carries nothing more: no QUIT to wait on.
  core::Reply r;
  if (!c->broken) core::Quit(*c, r);
  c->Shutdown();
  delete c;
  info->connection = nullptr;
  return 1;
}

ML_EXPORT int SMTP_OpenSendClose(void) { return 1; }
