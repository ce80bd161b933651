#include "smtpsendlib.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "kobjlib.h"
#include "korv/text.h"

#include "korv/codec.h"
#include "korv/filemode.h"
#include "korv/jis.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korvmail/boxes.h"
#include "korvmail/dbglog.h"
#include "korvmail/mime.h"
#include "korvmail/msgfile.h"
#include "maillib.h"

namespace {

const korv::mail::DbgLog& Log() {
  static const korv::mail::DbgLog log("smtpsend.log");
  return log;
}

std::string Trim(std::string s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

struct Entry {
  std::string server, from, address, pop3Server, pop3User, pop3Pass, account, password;
  std::string portText;  // SMTPPort as stored when it is no port number
  int port = 25, protocol = 1, needAuth = 0, authType = 1, pop3Port = 110;
  int mechLogin = 0, mechPlain = 0, mechCram = 0;
  bool verify = true;
};

// A port number 1-65535 of the settings; nullopt for anything else.
std::optional<int> PortOf(const std::string& text) {
  const std::string t = Trim(text);
  if (t.empty() || t.size() > 5) return std::nullopt;
  int v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v < 1 || v > 65535) return std::nullopt;
  return v;
}


Entry ReadEntry(const std::string& file, const std::string& sec) {
  namespace p = korv::profile;
  Entry e;
  auto text = [&](const char* key) { return p::ReadString(file, sec, key, ""); };
  e.server = Trim(text("SMTPServer"));
  const std::string portText = p::ReadString(file, sec, "SMTPPort", "25");
  if (auto port = PortOf(portText)) e.port = *port;
  else {
    e.port = 0;
    e.portText = portText;
  }
  // verification stays on unless the operator stored 0
  e.verify = Trim(p::ReadString(file, sec, "SMTPVerifyServerCert", "1")) != "0";
  e.from = Trim(text("From"));
  e.address = Trim(text("Address"));
  e.protocol = p::ReadInt(file, sec, "SMTPProtocol", 0);
  e.needAuth = p::ReadInt(file, sec, "NeedSMTPAuth", 0);
  e.authType = p::ReadInt(file, sec, "SMTPAuthType", 1);
  if (e.protocol == 0) {
    e.protocol = (e.needAuth == 1 && e.authType == 2 && p::ReadInt(file, sec, "SMTPStarttls", 0) == 1) ? 3 : 1;
  }
  e.pop3Server = text("POP3Server");
  e.pop3Port = p::ReadInt(file, sec, "POP3Port", 110);
  e.pop3User = text("Pop3User");
  e.pop3Pass = p::ReadString(file, sec, "Pop3Pass", "");
  e.account = text("SMTPAccount");
  e.password = p::ReadString(file, sec, "SMTPPassword", "");
  e.mechLogin = p::ReadInt(file, sec, "SMTPAuthMechLOGIN", 0);
  e.mechPlain = p::ReadInt(file, sec, "SMTPAuthMechPLAIN", 0);
  e.mechCram = p::ReadInt(file, sec, "SMTPAuthMechCMD5", 0);
  return e;
}

// The mail as sent through one entry: "From:" of the entry's From and
// Address added unless the mail has one (a reply confirmation writes its
// own), so that a mail that goes through another entry carries that
// entry's sender. The text is stored as every mail file is (the display
// name whole); the SMTP client encodes it.
std::string CopyWithFrom(const std::string& text, const Entry& e) {
  const std::string utf8 = korv::codec::MailFileText(text);
  const korv::mail::MessageFile m = korv::mail::ParseMessage(utf8);
  if (!m.hasBody || m.Find("From")) return text;
  std::string name = Trim(e.from);
  for (unsigned char c : name)
    if (c < 0x20) name.clear();
  std::string line = "From: ";
  if (!name.empty() && name != e.address) line += korv::mail::DisplayName(name) + " ";
  line += "<" + e.address + ">\r\n";
  return korv::codec::MailFileBytes(line + utf8);
}

// The mail file rewritten with its completed text: durably, or for a
// caller's own copy in place. The copy is written over from its start and
// cut only where it was longer, never emptied first: a file emptied by
// truncation is flushed to the disk at its close (the file system's guard
// for files replaced that way), and on a file system mounted with discard
// its removal after the send then waits for the freed blocks' discard.
bool Rewrite(const char* mailFile, const std::string& text, bool scratch) {
  if (!scratch) return korv::mail::WriteFileDurable(mailFile, text);
  const int fd = ::open(mailFile, O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && korv::files::PWriteAll(fd, text.data(), text.size(), 0);
  if (ok && st.st_size > static_cast<off_t>(text.size())) ok = ::ftruncate(fd, static_cast<off_t>(text.size())) == 0;
  const int e = errno;
  ::close(fd);
  errno = e;
  return ok;
}

// The complete entries of the settings in order, or nullopt (result1 set)
// when mail is not in use.
std::optional<std::vector<Entry>> Entries(SmtpSendRequest* req) {
  static const char* fn = "Korv_SMTP_MailSend";
  req->result1 = 223;
  req->result2 = 0;
  auto net = korv::mail::NetworkSettingsFile();
  if (!net) {
    Log().Printf("%s: installation folder unknown.", fn);
    return std::nullopt;
  }
  const std::string file = *net;
  if (korv::profile::ReadInt(file, "MailServer", "Use", 0) == 0) {
    Log().Printf("%s: SMTP Configuration NotUse.", fn);
    return std::nullopt;
  }
  const int count = korv::profile::ReadInt(file, "MailServer", "MServCount", 0);
  std::vector<Entry> all, out;
  if (count < 1) all.push_back(ReadEntry(file, "MailServer"));
  for (int i = 0; i < count; ++i) all.push_back(ReadEntry(file, "MServEntry_" + std::to_string(i)));
  for (Entry& e : all) {
    if (e.server.empty() || e.from.empty() || e.address.empty()) continue;
    if (e.port == 0) {
      Log().Printf("%s: Invalid SMTP port [%s] of %s. File[%s]", fn, e.portText.c_str(), e.server.c_str(),
                   req->request->mailFile ? req->request->mailFile : "");
      req->result1 = -1;
      req->result2 = ML_E_OTHER;
      continue;
    }
    out.push_back(std::move(e));
  }
  return out;
}

// A session's failure in words, for a recipient it left without a reply.
const char* Failure(uint32_t code) {
  switch (code) {
    case ML_E_RESOLVE: return "server name not found";
    case ML_E_TIMEOUT: return "server did not answer in time";
    case ML_E_REFUSED: return "connection refused";
    case ML_E_AUTH: return "authentication refused by the server";
    case ML_E_AUTH_UNENCRYPTED:
      return "not sent by this product's rule: no PLAIN or LOGIN password over an unencrypted connection (use SMTPS "
             "or STARTTLS)";
    case ML_E_TLS: return "TLS not started";
    case ML_E_PROTOCOL: return "connection lost or unexpected reply";
    case ML_E_POP3_RESOLVE:
    case ML_E_POP3_TIMEOUT:
    case ML_E_POP3_REFUSED:
    case ML_E_LOGIN: return "POP before SMTP failed";
    default: return "local failure";
  }
}

korv::smtpsend::Cause CauseOf(uint32_t code) {
  using korv::smtpsend::Cause;
  switch (code) {
    case ML_E_RESOLVE:
    case ML_E_TIMEOUT:
    case ML_E_REFUSED:
      return Cause::Unreachable;
    case ML_E_AUTH_UNENCRYPTED:
      return Cause::OurRule;
    default:
      return Cause::Broken;
  }
}

// The SMTP record of one entry for the mail file.
SMTP_INFO InfoOf(const Entry& e, const char* mailFile, const char* recipients) {
  SMTP_INFO s{};
  s.server = e.server.c_str();
  s.port = e.port;
  s.mailFile = mailFile;
  s.envelopeFrom = e.address.c_str();
  s.connectMode = e.needAuth == 1 ? e.authType : 0;
  s.pop3Server = e.pop3Server.c_str();
  s.pop3Port = e.pop3Port;
  s.pop3User = e.pop3User.c_str();
  s.pop3Password = e.pop3Pass.c_str();
  s.smtpUser = e.account.c_str();
  s.smtpPassword = e.password.c_str();
  s.recipientHeaders = 7;
  s.recipients = recipients;
  s.allowLogin = e.mechLogin;
  s.allowPlain = e.mechPlain;
  s.allowCramMd5 = e.mechCram;
  s.tlsMode = e.protocol;
  s.tlsOption = e.verify ? 1 : 0;
  s.lineLimit = 4095;
  return s;
}

// ---- connections kept open between mails ----
// A sender that sends on leaves its connection to a server open after a
// mail for its next one through the same entry: no connection, greeting,
// EHLO or authentication per mail. One left unused for kIdleFor ends with
// QUIT, as a mail relay's connection cache ends its own.
constexpr auto kIdleFor = std::chrono::seconds(2);
// More than the mails any sender has out at once to one server.
constexpr size_t kMostIdle = 64;

using SteadyClock = std::chrono::steady_clock;

struct Idle {
  void* connection;
  SteadyClock::time_point since;
};

struct KeptConnections {
  std::mutex lock;
  std::condition_variable parked;
  std::map<std::string, std::vector<Idle>> idle;  // by entry, the latest last
  bool closer = false;                            // the thread that ends unused ones runs
};

KeptConnections& Kept() {
  static auto* k = new KeptConnections;
  return *k;
}

void Quit(void* connection) {
  SMTP_INFO s{};
  s.connection = connection;
  SMTP_Close(&s);
}

// What a connection was opened and authenticated with: another entry's
// mail may go on it only when all of it is the same.
std::string KeyOf(const Entry& e) {
  std::string k;
  for (const std::string* t : {&e.server, &e.account, &e.password, &e.pop3Server, &e.pop3User, &e.pop3Pass}) {
    k += *t;
    k += '\x1f';
  }
  for (int v : {e.port, e.protocol, e.needAuth, e.authType, e.pop3Port, e.mechLogin, e.mechPlain, e.mechCram,
                e.verify ? 1 : 0}) {
    k += std::to_string(v);
    k += '\x1f';
  }
  return k;
}

// Ends the connections left unused too long, until none is left.
void CloseUnused() {
  KeptConnections& k = Kept();
  std::unique_lock<std::mutex> hold(k.lock);
  for (;;) {
    std::vector<void*> ending;
    auto next = SteadyClock::time_point::max();
    const auto now = SteadyClock::now();
    for (auto it = k.idle.begin(); it != k.idle.end();) {
      auto& list = it->second;
      for (auto i = list.begin(); i != list.end();) {
        if (now - i->since >= kIdleFor) {
          ending.push_back(i->connection);
          i = list.erase(i);
        } else {
          next = std::min(next, i->since + kIdleFor);
          ++i;
        }
      }
      it = list.empty() ? k.idle.erase(it) : std::next(it);
    }
    if (!ending.empty()) {
      hold.unlock();
      for (void* c : ending) Quit(c);
      hold.lock();
      continue;
    }
    if (k.idle.empty()) {
      k.closer = false;
      return;
    }
    k.parked.wait_until(hold, next);
  }
}

// The session's connection kept for the next mail through the entry.
void Keep(const std::string& key, SMTP_INFO& s) {
  KeptConnections& k = Kept();
  void* extra = nullptr;
  {
    std::lock_guard<std::mutex> hold(k.lock);
    auto& list = k.idle[key];
    if (list.size() >= kMostIdle) {
      extra = s.connection;
    } else {
      list.push_back({s.connection, SteadyClock::now()});
      if (!k.closer) {
        try {
          std::thread(CloseUnused).detach();
          k.closer = true;
        } catch (const std::system_error&) {
          // No thread to end it later: it ends now.
          list.pop_back();
          extra = s.connection;
        }
      }
    }
  }
  s.connection = nullptr;
  if (extra) Quit(extra);
}

// A kept connection of the entry taken up for this session; false when
// none is left that the server still holds open.
bool TakeKept(const std::string& key, SMTP_INFO& s) {
  KeptConnections& k = Kept();
  for (;;) {
    void* c = nullptr;
    {
      std::lock_guard<std::mutex> hold(k.lock);
      auto it = k.idle.find(key);
      if (it == k.idle.end()) return false;
      c = it->second.back().connection;
      it->second.pop_back();
      if (it->second.empty()) k.idle.erase(it);
    }
    s.connection = c;
    if (korv::maillib::TakeUp(&s)) return true;
    // Closed by the server meanwhile (its time-out, a 421): no QUIT.
    Log().Printf("%s: a connection kept open to %s was closed by the server; another is tried.", "Korv_SMTP_MailSendEach",
                 s.server ? s.server : "");
    korv::maillib::Discard(&s);
  }
}

}  // namespace

extern "C" int Korv_SMTP_MailSend(SmtpSendRequest* req) {
  korv::smtpsend::EachSend each;
  return korv::smtpsend::MailSendEach(req, each);
}

namespace korv::smtpsend {

namespace {

bool SameAddress(const std::string& a, const std::string& b) { return korv::text::EqualNoCase(a, b); }

bool Temporary(const Recipient& r) { return r.state == SMTP_RCPT_LATER; }

// The hooks of one entry's session, in terms of addresses.
struct SessionHooks {
  EachSend* each;
  std::vector<SMTP_RCPT>* rcpts;
  bool lastEntry;
  int ends = 0;  // transactions that reached their final dot
  std::vector<std::string> Names(const int* which, int n) const {
    std::vector<std::string> out;
    for (int k = 0; k < n; ++k) out.emplace_back((*rcpts)[static_cast<size_t>(which[k])].address);
    return out;
  }
  static void BeforeEnd(void* arg, const int* which, int n) {
    auto* h = static_cast<SessionHooks*>(arg);
    ++h->ends;
    if (h->each->beforeEnd) h->each->beforeEnd(h->Names(which, n), h->each->messageId);
  }
  static int EndWith(void* arg, int (*write)(void* ctx), void* ctx) {
    auto* h = static_cast<SessionHooks*>(arg);
    if (!h->each->endWith) return write(ctx);
    return h->each->endWith([&] { return write(ctx) != 0; }) ? 1 : 0;
  }
  static void Taken(void* arg, const int* which, int n, int more) {
    auto* h = static_cast<SessionHooks*>(arg);
    if (!h->each->taken) return;
    // The last: no recipient is left to this session, and none to a later entry.
    bool left = more != 0;
    for (const SMTP_RCPT& r : *h->rcpts)
      if (r.state != SMTP_RCPT_SENT && !h->lastEntry) left = true;
    h->each->taken(h->Names(which, n), h->each->messageId, !left);
  }
};

}  // namespace

bool WorthRetry(const Recipient& r) {
  return Temporary(r) && (r.cause == Cause::Refused || r.cause == Cause::Unreachable || r.cause == Cause::Broken ||
                          r.cause == Cause::InDoubt);
}

int MailSendEach(SmtpSendRequest* req, EachSend& each) {
  static const char* fn = "Korv_SMTP_MailSendEach";
  each.recipients.clear();
  if (!req || !req->request || (!req->request->mailFile && !each.text)) return 0;
  const char* mailFile = req->request->mailFile ? req->request->mailFile : "";
  const auto entries = Entries(req);
  if (!entries) return 0;
  if (entries->empty()) {
    Log().Printf("%s: no usable mail server. File[%s]", fn, mailFile);
    return 0;
  }
  // One Message-ID for the mail, whichever entry and transaction carries
  // it. The file is read once and completed once; every attempt sends the
  // text from memory.
  const auto text = each.text ? std::optional<std::string>(*each.text) : korv::mail::ReadWholeFile(mailFile);
  if (!text) {
    Log().Printf("%s: the mail file cannot be read. File[%s]", fn, mailFile);
    req->result1 = -1;
    req->result2 = ML_E_OTHER;
    return 0;
  }
  std::string id;
  const auto mail = korv::maillib::CompleteMailText(*text, each.messageId, &id);
  // The file keeps the mail as sent: its readers look for its Message-ID.
  if (!mail || (!each.text && *mail != *text && !Rewrite(mailFile, *mail, each.scratch))) {
    Log().Printf("%s: the mail file cannot be completed. Code = %d File[%s]", fn, errno, mailFile);
    req->result1 = -1;
    req->result2 = ML_E_OTHER;
    return 0;
  }
  each.messageId = id;
  SMTP_INFO list = InfoOf(entries->front(), mailFile, req->request->recipients);
  std::vector<SMTP_RCPT> rcpts;
  for (const std::string& a : korv::maillib::ListRecipients(&list, *mail)) {
    SMTP_RCPT r{};
    std::snprintf(r.address, sizeof r.address, "%s", a.c_str());
    rcpts.push_back(r);
  }
  for (SMTP_RCPT& r : rcpts)
    for (const std::string& s : each.skip)
      if (SameAddress(r.address, s)) {
        r.state = SMTP_RCPT_SENT;
        break;
      }
  std::vector<Cause> causes(rcpts.size(), Cause::None);
  // What an entry that left a recipient in doubt said, for a later entry
  // that sends it.
  std::vector<std::string> doubts(rcpts.size());
  // Each entry that did not take a recipient, and why.
  std::vector<std::vector<EntryFailure>> failed(rcpts.size());
  auto done = [&] {
    return std::all_of(rcpts.begin(), rcpts.end(), [](const SMTP_RCPT& r) { return r.state == SMTP_RCPT_SENT; });
  };
  for (size_t k = 0; k < entries->size() && !done(); ++k) {
    const Entry& e = (*entries)[k];
    // Whatever an earlier server refused is tried here again; a mail in
    // doubt there too, under the same Message-ID: a mail that reaches its
    // reader twice beats one that may not reach it. Each entry's outcome
    // is its own: what the one before said is kept in `failed`.
    for (SMTP_RCPT& r : rcpts)
      if (r.state != SMTP_RCPT_SENT) {
        r.state = SMTP_RCPT_OPEN;
        r.reply[0] = '\0';
      }
    const std::string copy = CopyWithFrom(*mail, e);
    SMTP_INFO s = InfoOf(e, mailFile, req->request->recipients);
    SessionHooks hooks{&each, &rcpts, k + 1 == entries->size()};
    SMTP_EACH se{};
    se.rcpts = rcpts.data();
    se.count = static_cast<int>(rcpts.size());
    se.beforeEnd = &SessionHooks::BeforeEnd;
    se.taken = &SessionHooks::Taken;
    se.endWith = &SessionHooks::EndWith;
    se.arg = &hooks;
    const std::string key = each.keepOpen ? KeyOf(e) : std::string();
    const bool reused = each.keepOpen && TakeKept(key, s);
    int r = reused ? 1 : SMTP_Open(&s);
    if (r == 1) {
      r = korv::maillib::SendEachText(&s, copy, &se, !each.ownBound);
      if (r == 0 && reused && hooks.ends == 0) {
        // The server closed the kept connection as the mail began: no
        // transaction reached its end, so the mail goes on a new one.
        Log().Printf("%s: the connection kept open to %s:%d broke before the mail's end (0x%08x); a new one is "
                     "opened. File[%s]",
                     fn, e.server.c_str(), e.port, s.error, mailFile);
        korv::maillib::Discard(&s);
        r = SMTP_Open(&s);
        if (r == 1) r = korv::maillib::SendEachText(&s, copy, &se, !each.ownBound);
      }
    }
    // the session's own words, before its QUIT can speak
    const std::string words = korv::maillib::LastFailure();
    if (r == 1 && s.connection) {
      if (each.keepOpen && korv::maillib::Keepable(&s)) Keep(key, s);
      else SMTP_Close(&s);
    } else if (s.connection) {
      SMTP_Close(&s);
    }
    for (size_t i = 0; i < rcpts.size(); ++i) {
      SMTP_RCPT& x = rcpts[i];
      if (x.state == SMTP_RCPT_UTF8) {
        const std::string why = x.reply;
        std::snprintf(x.reply, sizeof x.reply, "%s:%d: %s", e.server.c_str(), e.port, why.c_str());
        causes[i] = Cause::Utf8Address;
        x.state = SMTP_RCPT_REFUSED;
      } else if (x.state == SMTP_RCPT_REFUSED || x.state == SMTP_RCPT_LATER) {
        causes[i] = Cause::Refused;  // this server's own answer
      } else if (x.state == SMTP_RCPT_DOUBT) {
        const std::string why = x.reply;
        std::snprintf(x.reply, sizeof x.reply, "%s:%d: %s", e.server.c_str(), e.port, why.c_str());
        causes[i] = Cause::InDoubt;
        doubts[i] = x.reply;
        Log().Printf("%s: <%s> in doubt: %s Message-ID %s File[%s]", fn, x.address, x.reply, id.c_str(), mailFile);
      } else if (x.state == SMTP_RCPT_OPEN && !x.reply[0] && r != 1) {
        // Never answered for: the session's own failure names it.
        std::snprintf(x.reply, sizeof x.reply, "%s:%d: %s", e.server.c_str(), e.port,
                      words.empty() ? Failure(s.error) : words.c_str());
        causes[i] = CauseOf(s.error);
      } else if (x.state == SMTP_RCPT_SENT) {
        causes[i] = Cause::None;
      }
    }
    const std::string at = e.server + ":" + std::to_string(e.port);
    for (size_t i = 0; i < rcpts.size(); ++i) {
      if (rcpts[i].state == SMTP_RCPT_SENT) continue;
      std::string why = rcpts[i].reply[0] ? rcpts[i].reply : "no reply";
      if (why.rfind(at + ": ", 0) == 0) why.erase(0, at.size() + 2);
      failed[i].push_back({at, why});
    }
    size_t sent = 0;
    for (const SMTP_RCPT& x : rcpts) sent += x.state == SMTP_RCPT_SENT ? 1 : 0;
    Log().Printf("%s: through %s:%d: %zu of %zu recipients have the mail (%d-0x%08x). File[%s]", fn, e.server.c_str(),
                 e.port, sent, rcpts.size(), r, s.error, mailFile);
    if (r != 1) {
      req->result1 = r;
      req->result2 = s.error;
    }
  }
  bool any = false;
  for (size_t i = 0; i < rcpts.size(); ++i) {
    const SMTP_RCPT& r = rcpts[i];
    Recipient out;
    out.address = r.address;
    out.state = r.state == SMTP_RCPT_OPEN || r.state == SMTP_RCPT_DOUBT ? SMTP_RCPT_LATER : r.state;
    out.reply = r.reply[0] || out.state == SMTP_RCPT_SENT ? std::string(r.reply) : std::string("no mail server took it");
    out.cause = out.state == SMTP_RCPT_SENT ? Cause::None : causes[i] == Cause::None ? Cause::Broken : causes[i];
    if (out.state != SMTP_RCPT_SENT && !doubts[i].empty()) {
      // A server may hold it: that is what is known, whatever a later one said.
      out.state = SMTP_RCPT_LATER;
      out.cause = Cause::InDoubt;
      out.reply = doubts[i];
    }
    out.already = false;
    for (const std::string& s : each.skip) out.already = out.already || SameAddress(out.address, s);
    if (out.state == SMTP_RCPT_SENT) out.failedBefore = failed[i];
    if (out.state == SMTP_RCPT_SENT && !doubts[i].empty()) {
      out.doubt = doubts[i];
      Log().Printf("%s: <%s> sent again through a later server; %s may hold it too. Message-ID %s File[%s]", fn,
                   out.address.c_str(), out.doubt.c_str(), id.c_str(), mailFile);
    }
    any = any || out.state == SMTP_RCPT_SENT;
    if (out.state != SMTP_RCPT_SENT)
      Log().Printf("%s: <%s> not sent: %s File[%s]", fn, out.address.c_str(), out.reply.c_str(), mailFile);
    each.recipients.push_back(std::move(out));
  }
  if (any) {
    req->result1 = 0;
    req->result2 = 0;
  } else if (req->result1 == 223 && !rcpts.empty()) {
    req->result1 = 0;  // refused by the servers
  }
  return any ? 1 : 0;
}

}  // namespace korv::smtpsend

extern "C" int Func_SMTP_MailSend(SmtpSendRequest* req) { return Korv_SMTP_MailSend(req); }
