// One presence subscription: SUBSCRIBE, receiving and classifying what comes
// back, answering requests, the belonging check and the digest answer.
#include <dlfcn.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <string_view>

#include "clibutil/qumsg.h"
#include "internal.h"
#include "kobjlib.h"
#include "korv/registry.h"
#include "ownaddr.h"
#include "sippresencelib.h"

struct SipPresenceSubscription {
  KorvIpSvrParam* sock = nullptr;
  SipPresenceAddress server{}, own{}, target{};
  std::string fromTag, callId;
  uint32_t branch = 0;
  unsigned expires = 0;
  int maxForwards = 0;
  int cseq = 0;
  std::string digest;  // response of the last challenge
  std::string realm, nonce, algorithm;
  std::mt19937 rng;
};

namespace {

using RecvFn = int (*)(int, void*, char*, int, int*, int);
using DigestFn = int (*)(char*, const char*, const char*, const char*, const char*, const char*, const char*);

std::once_flag g_once;
RecvFn g_recv = nullptr;
DigestFn g_digest = nullptr;

// siplib's two functions, looked up once: in the process first, else next to this library.
void FindSiplib() {
  std::call_once(g_once, [] {
    g_recv = reinterpret_cast<RecvFn>(dlsym(RTLD_DEFAULT, "KorvSip_Sock_RecvData"));
    g_digest = reinterpret_cast<DigestFn>(dlsym(RTLD_DEFAULT, "KorvSip_Sip_MsgDigestUser"));
    if (g_recv && g_digest) return;
    Dl_info info{};
    std::string path = "libsiplib.so";
    if (dladdr(reinterpret_cast<void*>(&FindSiplib), &info) && info.dli_fname) {
      std::string self = info.dli_fname;
      if (auto slash = self.rfind('/'); slash != std::string::npos) path = self.substr(0, slash + 1) + path;
    }
    if (void* h = dlopen(path.c_str(), RTLD_NOW)) {
      g_recv = reinterpret_cast<RecvFn>(dlsym(h, "KorvSip_Sock_RecvData"));
      g_digest = reinterpret_cast<DigestFn>(dlsym(h, "KorvSip_Sip_MsgDigestUser"));
    }
  });
}

bool CopyTo(char* field, size_t size, std::string_view v) {
  if (v.size() + 1 > size) return false;
  if (!v.empty()) std::memcpy(field, v.data(), v.size());
  field[v.size()] = '\0';
  return true;
}

std::string AddrText(const SipPresenceAddress& a) {
  std::string s;
  if (a.display[0]) s += std::string(a.display) + "<";
  s += "sip:";
  s += a.user;
  if (a.host[0]) {
    s += "@";
    s += a.host;
  }
  if (a.port) s += ":" + std::to_string(a.port);
  if (a.display[0]) s += ">";
  return s;
}

int Check(const SipPresenceSubscription* s) {
  if (!s->server.host[0]) return 20002;
  if (!s->server.port) return 20003;
  if (!s->target.host[0]) return 20012;
  if (!s->target.port) return 20013;
  if (!s->own.user[0]) return 20021;
  if (!s->own.host[0]) return 20022;
  if (!s->own.port) return 20023;
  return 0;
}

int SendText(SipPresenceSubscription* s, const std::string& text) {
  KorvIpLogTarget quiet{};
  if (KorvIP_SOCK_Sendto(s->sock, KORVIP_PROTO_UDP, s->server.host, s->server.port, nullptr, nullptr, text.data(),
                         static_cast<int>(text.size()), &quiet) == 1)
    return 0;
  const int e = static_cast<int>(KorvGetLastError());
  if (e == 10049) return 9106;
  if (e == 10051 || e == 11001 || e == 11004) return 1102;
  return e != 0 ? e : 9999;
}

// Value of the first header line before the body of that name (or its
// compact form, without regard to case).
bool Header(std::string_view head, const char* name, std::string_view* value) {
  size_t pos = 0;
  while (pos < head.size()) {
    size_t e = head.find('\n', pos);
    std::string_view line = head.substr(pos, e == std::string_view::npos ? std::string_view::npos : e - pos);
    pos = e == std::string_view::npos ? head.size() : e + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    const long b = QU_Msg_HeaderValueOffset(line.data(), line.size(), name);
    if (b < 0) continue;
    *value = line.substr(static_cast<size_t>(b));
    return true;
  }
  return false;
}

// A digest parameter anywhere in the line: quoted or a run of token characters.
int Param(std::string_view line, const char* name, std::string& out) {
  const size_t n = std::strlen(name);
  size_t p = 0;
  while ((p = line.find(name, p)) != std::string_view::npos) {
    size_t q = p + n;
    while (q < line.size() && line[q] == ' ') ++q;
    if (q < line.size() && line[q] == '=') {
      ++q;
      while (q < line.size() && line[q] == ' ') ++q;
      if (q < line.size() && line[q] == '"') {
        size_t e = line.find('"', q + 1);
        if (e == std::string_view::npos) return 1004;
        if (e - q - 1 > 127) return 1002;
        out = std::string(line.substr(q + 1, e - q - 1));
        return 0;
      }
      size_t e = q;
      while (e < line.size() && (std::isalnum(static_cast<unsigned char>(line[e])) || std::strchr("!%'*+-._`~", line[e])))
        ++e;
      out = std::string(line.substr(q, std::min<size_t>(e - q, 127)));
      return 0;
    }
    p = q;
  }
  return 1004;
}

std::string TagParam(std::string_view v) {
  size_t t = v.find("tag=");
  if (t == std::string_view::npos) return {};
  size_t b = t + 4, e = b;
  while (e < v.size() && v[e] != ';' && v[e] != '>' && v[e] != ' ' && v[e] != '\t' && v[e] != ',') ++e;
  return std::string(v.substr(b, e - b));
}

// Registry values that fill what the caller left empty.
struct Fill {
  bool haveEntry = false, anyEntry = false;
  std::string serverAddr, display = "Korvane", user, ownDisplay, ownUser;
  uint32_t serverPort = 5060;
  bool haveDomain = false;
  std::string domain;
  uint32_t sipOwnPort = 0x10000;
  int maxForwards = 70;
};

void ReadFill(Fill& f) {
  std::unique_ptr<korv::reg::Key> ua;
  const std::string path = std::string(korv::reg::kProductRoot) + "\\Setting\\IPPhone\\SipUA";
  if (korv::reg::Key::Open(path, ua) != korv::reg::Status::Ok) return;
  uint32_t v = 0;
  if (ua->GetDword("MaxForward", v) == korv::reg::Status::Ok) f.maxForwards = static_cast<int>(v);
  for (int n = 1;; ++n) {
    std::unique_ptr<korv::reg::Key> k;
    if (korv::reg::Key::Open(path + "\\ServerInfo" + std::to_string(n), k) != korv::reg::Status::Ok) break;
    f.anyEntry = true;
    std::string prefix;
    if (k->GetString("PrefixNumber", prefix) != korv::reg::Status::Ok || !prefix.empty()) continue;
    f.haveEntry = true;
    k->GetString("ServerAddr", f.serverAddr);
    if (k->GetDword("ServerPort", v) == korv::reg::Status::Ok) f.serverPort = v;
    k->GetString("DisplayName", f.display);
    k->GetString("UserName", f.user);
    break;
  }
  if (f.anyEntry && !f.haveEntry) f.haveEntry = true;  // defaults as if one were found
  if (!f.anyEntry) {
    f.haveDomain = ua->GetString("SipOwnServerDomain", f.domain) == korv::reg::Status::Ok ||
                   ua->GetString("SipOwnServerAddr", f.domain) == korv::reg::Status::Ok;
    if (ua->GetDword("SipOwnPort", v) == korv::reg::Status::Ok) f.sipOwnPort = v;
    if (ua->GetString("SipOwnURIName", f.ownDisplay) != korv::reg::Status::Ok) f.ownDisplay = "Korvane";
    if (ua->GetString("SipOwnURI", f.ownUser) != korv::reg::Status::Ok) f.ownUser = "Korvane";
  }
}

}  // namespace

extern "C" {

int Korv_SipP_StringToAddr(const char* text, int hostOnly, SipPresenceAddress* out) {
  if (!text || !out) return 9000;
  std::memset(out, 0, sizeof *out);
  std::string_view s(text);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  if (!s.empty() && s.front() == '"') {
    size_t q = s.find('"', 1);
    if (q == std::string_view::npos) return 1004;
    if (!CopyTo(out->display, sizeof out->display, s.substr(1, q - 1))) return 1002;
    s.remove_prefix(q + 1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    if (!s.empty() && s.front() == '<') s.remove_prefix(1);
  } else if (size_t lt = s.find('<'); lt != std::string_view::npos) {
    std::string_view d = s.substr(0, lt);
    while (!d.empty() && (d.back() == ' ' || d.back() == '\t')) d.remove_suffix(1);
    if (!CopyTo(out->display, sizeof out->display, d)) return 1002;
    s.remove_prefix(lt + 1);
  }
  std::string_view hostPart;
  if (size_t at = s.find('@'); at != std::string_view::npos) {
    if (!CopyTo(out->user, sizeof out->user, s.substr(0, at))) return 1002;
    hostPart = s.substr(at + 1);
  } else if (hostOnly) {
    hostPart = s;
  } else {
    size_t colon = s.find(':');
    if (!CopyTo(out->user, sizeof out->user, s.substr(0, colon))) return 1002;
    hostPart = colon == std::string_view::npos ? std::string_view() : s.substr(colon);
  }
  size_t colon = hostPart.find(':');
  std::string_view host = hostPart.substr(0, colon);
  std::string_view portText = colon == std::string_view::npos ? std::string_view() : hostPart.substr(colon + 1);
  if (colon == std::string_view::npos) {
    while (!host.empty() && (host.back() == ' ' || host.back() == '\t')) host.remove_suffix(1);
    if (!host.empty() && host.back() == '>') host.remove_suffix(1);
  }
  if (!CopyTo(out->host, sizeof out->host, host)) return 1002;
  if (!portText.empty()) {
    long port = 0;
    size_t i = 0;
    while (i < portText.size() && std::isdigit(static_cast<unsigned char>(portText[i])) && i < 7)
      port = port * 10 + (portText[i++] - '0');
    if (port > 65535) return 1004;
    out->port = static_cast<uint16_t>(port);
  }
  return 0;
}

SipPresenceSubscription* Korv_SipP_InitSubscribe(KorvIpSvrParam* sock, const SipPresenceAddress* server,
                                                 const SipPresenceAddress* target, const SipPresenceAddress* own,
                                                 int* code) {
  int dummy = 0;
  int& rc = code ? *code : dummy;
  if (!sock || !server || !target || !own) {
    rc = 9000;
    return nullptr;
  }
  auto* s = new (std::nothrow) SipPresenceSubscription;
  if (!s) {
    rc = 1001;
    return nullptr;
  }
  s->rng.seed(static_cast<uint32_t>(getpid()) * static_cast<uint32_t>(clock()));
  s->sock = sock;
  s->server = *server;
  s->target = *target;
  s->own = *own;
  s->own.port = static_cast<uint16_t>(sock->port);
  Fill f;
  ReadFill(f);
  auto fail = [&](int c) -> SipPresenceSubscription* {
    delete s;
    rc = c;
    return nullptr;
  };
  auto fillHost = [&](char* host, size_t size) -> int {
    if (host[0]) return 0;
    if (f.haveEntry) {
      if (f.serverAddr.empty()) return 1007;
      CopyTo(host, size, f.serverAddr.substr(0, 127));
      return 0;
    }
    if (!f.haveDomain) return 1007;
    CopyTo(host, size, f.domain.substr(0, 127));
    return 0;
  };
  if (int c = fillHost(s->server.host, sizeof s->server.host)) return fail(c);
  if (int c = fillHost(s->target.host, sizeof s->target.host)) return fail(c);
  if (!s->server.port) s->server.port = static_cast<uint16_t>(f.haveEntry ? f.serverPort : f.sipOwnPort <= 65535 ? f.sipOwnPort : 5060);
  if (!s->target.port) s->target.port = 5060;
  if (!s->own.host[0]) {
    // The host name's address, else the one the subscription leaves from.
    KorvIP_SOCK_Startup(0, nullptr);
    const korv::ownaddr::OwnAddress own = korv::ownaddr::Find(s->server.host, s->server.port);
    KorvIP_SOCK_Cleanup();
    CopyTo(s->own.host, sizeof s->own.host, own.addr);
  }
  if (!s->own.display[0]) {
    std::string d = f.haveEntry ? (f.display.empty() ? "Korvane" : f.display) : f.ownDisplay;
    CopyTo(s->own.display, sizeof s->own.display, d.substr(0, 254));
  }
  if (!s->own.user[0]) {
    std::string u = f.haveEntry ? (f.user.empty() ? "Korvane" : f.user) : f.ownUser;
    CopyTo(s->own.user, sizeof s->own.user, u.substr(0, 126));
  }
  if (!s->own.port) s->own.port = static_cast<uint16_t>(f.haveEntry ? f.serverPort : f.sipOwnPort <= 65535 ? f.sipOwnPort : 5060);
  if (!s->maxForwards) s->maxForwards = f.maxForwards;
  if (int c = Check(s)) return fail(c);
  rc = 0;
  return s;
}

int Korv_SipP_SendSubscribe(SipPresenceSubscription* s, unsigned expires) {
  if (!s) return 9000;
  if (Check(s) != 0) return 9999;
  if (s->cseq == 0) {
    // Identifiers of the subscription, from the system's random source.
    uint32_t a = 0, b = 0;
    if (!siplib_presence::Random(&a) || !siplib_presence::Random(&b)) return 9999;
    s->cseq = 1;
    s->fromTag = std::to_string(a);
    s->branch = b;
    char id[32];
    std::snprintf(id, sizeof id, "%08X%08X@", b, a);
    s->callId = std::string(id) + std::string(s->own.host).substr(0, 110);
  }
  s->expires = expires;
  char line[1200];
  std::string m;
  auto add = [&](const char* fmt, auto... args) {
    std::snprintf(line, sizeof line, fmt, args...);
    m += line;
    m += "\r\n";
  };
  add("SUBSCRIBE sip:%s:%d SIP/2.0", s->target.host, s->target.port);
  add("From: %s;tag=%s", AddrText(s->own).c_str(), s->fromTag.c_str());
  add("Via: SIP/2.0/UDP %s:%d;branch=z9hG4bK%x", s->own.host, s->own.port, s->branch);
  add("To: %s", AddrText(s->target).c_str());
  add("Call-ID: %s", s->callId.c_str());
  add("CSeq: %d SUBSCRIBE", s->cseq);
  add("Max-Forwards: %d", s->maxForwards);
  add("Expires: %u", expires);
  add("Accept: application/pidf+xml");
  add("Event: presence");
  add("Contact: %s", AddrText(s->own).c_str());
  if (!s->digest.empty()) {
    add("Authorization: Digest username=\"%s\", realm=\"%s\", nonce=\"%s\", uri=\"sip:%s\", response=\"%s\", "
        "algorithm=%s",
        s->own.user, s->realm.c_str(), s->nonce.c_str(), s->target.host, s->digest.c_str(), s->algorithm.c_str());
  }
  add("Content-Length: 0");
  m += "\r\n";
  int rc = SendText(s, m);
  if (rc == 0) ++s->cseq;
  return rc;
}

SipPresenceMessage* Korv_SipP_ParseMessage(const char* text, size_t length, int* code) {
  int dummy = 0;
  int& rc = code ? *code : dummy;
  if (!text) {
    rc = 9000;
    return nullptr;
  }
  auto* m = new (std::nothrow) SipPresenceMessage;
  if (!m) {
    rc = 1001;
    return nullptr;
  }
  auto fail = [&](int c) -> SipPresenceMessage* {
    delete m;
    rc = c;
    return nullptr;
  };
  try {
    m->text.assign(text, strnlen(text, length));
  } catch (...) {
    return fail(1001);
  }
  const std::string& t = m->text;
  if (t.starts_with("SIP/")) {
    if (t.size() <= 11) return fail(1004);
    int status = 0, digits = 0;
    for (size_t i = 8; i < t.size() && digits < 3 && std::isdigit(static_cast<unsigned char>(t[i])); ++i, ++digits)
      status = status * 10 + (t[i] - '0');
    if (digits == 0) return fail(1004);
    if (!QU_Msg_IsValidStatusCode(status)) {
      status = status / 100 * 100;
      if (!QU_Msg_IsValidStatusCode(status)) return fail(2000);
    }
    m->status = status;
  } else {
    static const char* methods[] = {"REGISTER", "INVITE", "ACK", "CANCEL", "BYE",
                                    "OPTIONS", "SUBSCRIBE", "PUBLISH", "NOTIFY"};
    for (int i = 0; i < 9 && !m->request; ++i)
      if (t.starts_with(methods[i])) m->request = i + 1;
    if (!m->request) return fail(1004);
  }
  // The body begins after the first line that begins with CR.
  size_t pos = 0;
  bool found = false;
  while (pos < t.size()) {
    size_t e = t.find('\n', pos);
    if (t[pos] == '\r') {
      m->bodyOffset = e == std::string::npos ? t.size() : e + 1;
      found = true;
      break;
    }
    if (e == std::string::npos) break;
    pos = e + 1;
  }
  if (!found) return fail(1004);
  const std::string_view head(t.data(), m->bodyOffset);
  std::string_view auth;
  if (Header(head, "WWW-Authenticate", &auth)) {
    if (!auth.starts_with("Digest")) return fail(1008);
    m->digest = true;
    int r = Param(auth, "algorithm", m->algorithm);
    if (r != 0) return fail(r);
    if (m->algorithm != "MD5") return fail(2001);
    if ((r = Param(auth, "realm", m->realm)) != 0) return fail(r);
    if ((r = Param(auth, "nonce", m->nonce)) != 0) return fail(r);
  }
  rc = 0;
  return m;
}

SipPresenceMessage* Korv_SipP_ReceiveMessage(SipPresenceSubscription* s, int seconds, int* code) {
  int dummy = 0;
  int& rc = code ? *code : dummy;
  if (!s || !s->sock) {
    rc = 9000;
    return nullptr;
  }
  FindSiplib();
  if (!g_recv) {
    rc = 9999;
    return nullptr;
  }
  if (seconds < 0) seconds = 0;
  char buf[4096];
  int len = 0;
  int fd = -1;
  for (int i = 0; i < KORVIP_SOCK_SLOTS && fd < 0; ++i)
    if (s->sock->sockets[i] >= 0) fd = s->sock->sockets[i];
  int r = g_recv(fd, nullptr, buf, sizeof buf - 1, &len, seconds);
  if (r == 3) {
    rc = 1006;
    return nullptr;
  }
  if (r != 0) {
    const int e = static_cast<int>(KorvGetLastError());
    rc = e == ECONNREFUSED ? 1103 : e != 0 ? e : 9999;
    return nullptr;
  }
  buf[len] = '\0';
  return Korv_SipP_ParseMessage(buf, static_cast<size_t>(len), code);
}

int Korv_SipP_IsValidResponseMessage(const SipPresenceSubscription* s, const SipPresenceMessage* m) {
  if (!s || !m) return 0;
  const std::string_view head(m->text.data(), m->bodyOffset);
  std::string_view v;
  if (!Header(head, "Call-ID", &v)) return 0;
  if (v.size() > 255 || v != s->callId) return 0;
  std::string_view who;
  const bool ok = m->status ? Header(head, "From", &who) : Header(head, "To", &who);
  if (!ok) return 0;
  const std::string tag = TagParam(who);
  return !tag.empty() && tag.size() <= 127 && tag == s->fromTag ? 1 : 0;
}

int Korv_SipP_GetStatusCode(const SipPresenceMessage* m) { return m ? m->status : 9000; }
int Korv_SipP_GetRequestType(const SipPresenceMessage* m) { return m ? m->request : 9000; }

int Korv_SipP_GetReasonPhrase(const SipPresenceMessage* m, char* buffer, size_t size) {
  if (!m || !buffer) return 9000;
  if (!m->status) return 1003;
  size_t e = m->text.find("\r\n");
  std::string_view first(m->text.data(), e == std::string::npos ? m->text.size() : e);
  std::string_view phrase = first.size() > 12 ? first.substr(12) : std::string_view();
  return CopyTo(buffer, size, phrase) ? 0 : 1002;
}

int Korv_SipP_GetMessageRawData(const SipPresenceMessage* m, char* buffer, size_t size) {
  if (!m || !buffer) return 9000;
  return CopyTo(buffer, size, m->text) ? 0 : 1002;
}

int Korv_SipP_SendResponse(SipPresenceSubscription* s, const SipPresenceMessage* req, int status) {
  if (!s || !req) return 9000;
  if (int c = Check(s)) return c;
  const char* phrase = QU_Msg_IsValidStatusCode(status);
  if (!phrase) return 1008;
  std::string m = "SIP/2.0 " + std::to_string(status) + " " + phrase + "\r\n";
  size_t pos = 0;
  const std::string& t = req->text;
  while (pos < t.size()) {
    size_t e = t.find("\r\n", pos);
    std::string_view line(t.data() + pos, (e == std::string::npos ? t.size() : e) - pos);
    pos = e == std::string::npos ? t.size() : e + 2;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    for (const char* n : {"Via", "To", "From", "Call-ID", "CSeq"}) {
      if (QU_Msg_IsHeaderName(line.data(), colon, n)) {
        m += line;
        m += "\r\n";
        break;
      }
    }
  }
  m += "Allow: OPTIONS, NOTIFY\r\nExpires: 3600\r\nContent-Length: 0\r\n\r\n";
  return SendText(s, m);
}

void Korv_SipP_FreeMessage(SipPresenceMessage* m) { delete m; }

int Korv_SipP_SetAuthInfo(SipPresenceSubscription* s, const SipPresenceMessage* ch, const char* password) {
  if (!s || !ch || !password) return 9000;
  if (!ch->digest) return 2001;
  FindSiplib();
  char response[33] = {};
  // The account name answers the challenge (not a URI of it).
  if (!g_digest || !g_digest(response, s->own.user, password, s->target.host, "SUBSCRIBE", ch->realm.c_str(),
                             ch->nonce.c_str())) {
    s->digest.clear();
    return 9999;
  }
  s->digest = response;
  s->realm = ch->realm;
  s->nonce = ch->nonce;
  s->algorithm = ch->algorithm;
  return 0;
}

int Korv_SipP_Unsubscribe(SipPresenceSubscription* s, int seconds) {
  if (!s) return 9000;
  int result = 1006;
  if (Korv_SipP_SendSubscribe(s, 0) == 0) {
    const int64_t end = time(nullptr) + (seconds < 0 ? 0 : seconds);
    while (time(nullptr) <= end) {
      int code = 0;
      SipPresenceMessage* m = Korv_SipP_ReceiveMessage(s, 1, &code);
      if (!m) {
        if (code == 1006 && time(nullptr) < end) continue;
        break;
      }
      const bool notify = m->request == 9 && Korv_SipP_IsValidResponseMessage(s, m);
      if (notify) Korv_SipP_SendResponse(s, m, 200);
      Korv_SipP_FreeMessage(m);
      if (notify) {
        result = 0;
        break;
      }
    }
  }
  delete s;
  return result;
}

void Korv_SipP_FreeSession(SipPresenceSubscription* s) { delete s; }

}  // extern "C"
