// SIP instant messages: the server list, the MESSAGE request, the wait for
// its answer and the digest retry.
#include "sipimlib.h"

#include <netdb.h>
#include <poll.h>
#include <sys/random.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "iplib.h"
#include "netrecv/datagram.h"
#include "kobjlib.h"
#include "korv/codec.h"
#include "korv/registry.h"
#include "logcore.h"
#include "md5lib.h"
#include "ownaddr.h"
#include "sipdigest.h"
#include "strcipher.h"

struct SipImContext {
  KorvLogHandle debugLog = nullptr;
  KorvHandle debugMutex = nullptr;
  KorvLogHandle publicLog = nullptr;
  KorvHandle publicMutex = nullptr;
  std::vector<SipImServer> servers;
  int maxForwards = 70;
  std::string allow = "INVITE, ACK, BYE";
  std::string ownAddr;  // the host name's address; empty when it does not resolve
  korv::ownaddr::OwnAddress found;
};

namespace {

constexpr const char* kRoot = "SOFTWARE\\Vantora soft\\Korvane\\Korvane";
constexpr const char* kStopEvent = "KorvaneServiceStopEvent";

std::string UaPath() { return std::string(korv::reg::kProductRoot) + "\\Setting\\IPPhone\\SipUA"; }

uint32_t Random() {
  uint32_t v = 0;
  if (::getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) v = static_cast<uint32_t>(std::time(nullptr));
  return v;
}

int LogV(KorvLogHandle log, KorvHandle mutex, const char* format, va_list ap) {
  if (!log || !mutex) return 0;
  char text[4096];
  std::vsnprintf(text, sizeof text, format, ap);
  const uint32_t w = KorvWaitForSingleObject(mutex, 10000);
  if (w != KORV_WAIT_OBJECT_0 && w != KORV_WAIT_ABANDONED) return static_cast<int>(w);
  LogPrintfDbg(log, "%s", text);
  KorvReleaseMutex(mutex);
  return 0;
}

#define DLOG(ctx, ...) Korv_SipIM_LogDebug(ctx, __VA_ARGS__)

void DefaultEntry(SipImServer& s) {
  std::memset(&s, 0, sizeof s);
  std::strcpy(s.display, "Korvane");
  std::strcpy(s.user, "Korvane");
  s.port = 5060;
  s.regist = 1;
}

// A string too long for its field leaves it unchanged; missing: keep or empty.
void ReadStr(const korv::reg::Key& k, const char* name, char* field, size_t size, bool emptyWhenMissing) {
  std::string v;
  if (k.GetString(name, v) != korv::reg::Status::Ok) {
    if (emptyWhenMissing) field[0] = '\0';
    return;
  }
  if (v.size() + 1 > size) return;
  std::memcpy(field, v.c_str(), v.size() + 1);
}

void ReadPassword(const korv::reg::Key& k, const char* name, char* field, size_t size, bool emptyWhenMissing) {
  std::string v;
  if (k.GetString(name, v) != korv::reg::Status::Ok) {
    if (emptyWhenMissing) field[0] = '\0';
    return;
  }
  std::string plain;
  if (v.size() > 1023 || korv::strcipher::Decode(v, plain) != 0 || plain.size() + 1 > size) {
    field[0] = '\0';
    return;
  }
  std::memcpy(field, plain.c_str(), plain.size() + 1);
}

void ReadPort(const korv::reg::Key& k, const char* name, uint16_t& port, uint16_t def) {
  uint32_t v = 0;
  port = k.GetDword(name, v) == korv::reg::Status::Ok && v <= 65535 ? static_cast<uint16_t>(v) : def;
}

bool ServiceRunning() {
  KorvHandle h = KorvXPOpenEvent(KORV_SYNCHRONIZE, 0, kStopEvent);
  if (!h) return true;
  const bool set = KorvWaitForSingleObject(h, 0) == KORV_WAIT_OBJECT_0;
  KorvCloseHandle(h);
  return !set;
}

std::string Bracketed(const std::string& addr) { return addr.find(':') != std::string::npos ? "[" + addr + "]" : addr; }

// Cuts a body at a character boundary (UTF-8 or Shift_JIS) to at most
// KORV_SIPIM_BODY_MAX bytes.
size_t Cut(const std::string& text, bool utf8) {
  if (text.size() <= KORV_SIPIM_BODY_MAX) return text.size();
  return utf8 ? korv::codec::CutUtf8(text, KORV_SIPIM_BODY_MAX) : korv::codec::CutCp932(text, KORV_SIPIM_BODY_MAX);
}

std::string AddrText(const SipAddress& a) {
  char buf[1100];
  return QU_SipAddr_ToString(&a, buf, sizeof buf) == 0 ? buf : "";
}

// A client nonce for qop answers: 32 hexadecimal digits of random bytes.
std::string ClientNonce() {
  unsigned char b[16];
  if (::getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) return {};
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", b[i]);
  return hex;
}

}  // namespace

// The digest header value that answers a 401 or 407 MESSAGE response.
extern "C" int SipIM_MakeAuthorization(const QU_MSG* resp, const char* uri, const char* user, const char* password,
                                       char* out, size_t size) {
  if (!resp || !uri || !user || !password || !out) return 9001;
  if (size < 32) return 1002;
  const int status = QU_Msg_GetStatusCode(resp);
  const char* header = status == 401 ? "WWW-Authenticate" : status == 407 ? "Proxy-Authenticate" : nullptr;
  if (!header) return 9002;
  char cseq[256];
  if (QU_Msg_GetHeaderValue(resp, "CSeq", cseq, sizeof cseq) != 0) return 1003;
  const char* sp = std::strchr(cseq, ' ');
  if (!sp) return 9002;
  const int method = QU_Msg_GetMethodFromName(sp + 1);
  if (!method) return 9002;
  for (size_t i = 0; i < QU_Msg_GetHeaderCount(resp); ++i) {
    const std::string line = QU_Msg_GetHeaderLine(resp, i);
    if (line.size() <= std::strlen(header) || strncasecmp(line.c_str(), header, std::strlen(header)) != 0) continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    sipdigest::Challenge ch;
    if (!sipdigest::ParseChallenge(std::string_view(line).substr(colon + 1), ch) || !sipdigest::AlgorithmUsable(ch))
      continue;
    const std::string alg = ch.algorithm.empty() ? "MD5" : ch.algorithm;
    const char* methodName = QU_Msg_GetMethodName(method);
    std::string cnonce;
    if (!ch.qop.empty() && (cnonce = ClientNonce()).empty()) return 9000;
    const std::string response = sipdigest::Response(user, ch.realm, password, methodName, uri, ch.nonce, ch.qop, 1, cnonce);
    using sipdigest::Quote;
    std::string value = "Digest username=" + Quote(user) + ",realm=" + Quote(ch.realm) + ",nonce=" + Quote(ch.nonce) +
                        ",uri=" + Quote(uri) + ",response=\"" + response + "\",algorithm=" + alg;
    if (!ch.qop.empty()) value += ",qop=" + ch.qop + ",nc=00000001,cnonce=\"" + cnonce + "\"";
    if (ch.hasOpaque) value += ",opaque=" + Quote(ch.opaque);
    if (value.size() + 1 > size) return 1002;
    std::memcpy(out, value.c_str(), value.size() + 1);
    return 0;
  }
  return 1003;
}

extern "C" {

int Korv_SipIM_LogDebug(SipImContext* ctx, const char* format, ...) {
  if (!ctx || !format) return 0;
  va_list ap;
  va_start(ap, format);
  int r = LogV(ctx->debugLog, ctx->debugMutex, format, ap);
  va_end(ap);
  return r;
}

int Korv_SipIM_LogPublic(SipImContext* ctx, const char* format, ...) {
  if (!ctx || !format) return 0;
  va_list ap;
  va_start(ap, format);
  int r = LogV(ctx->publicLog, ctx->publicMutex, format, ap);
  va_end(ap);
  return r;
}

SipImServer* Korv_SipIM_LoadServerInfo(int* count, int* code) {
  if (!count || !code) {
    if (code) *code = 9001;
    return nullptr;
  }
  *count = 0;
  std::vector<SipImServer> list(1);
  DefaultEntry(list[0]);
  std::unique_ptr<korv::reg::Key> ua;
  if (korv::reg::Key::Open(UaPath(), ua) == korv::reg::Status::Ok) {
    SipImServer own = list[0], icom = list[0];
    ReadStr(*ua, "SipOwnURIName", own.display, sizeof own.display, false);
    ReadStr(*ua, "SipOwnURI", own.user, sizeof own.user, false);
    ReadPassword(*ua, "SipOwnURIPassword", own.password, sizeof own.password, false);
    ReadStr(*ua, "SipOwnServerDomain", own.host, sizeof own.host, false);
    if (!own.host[0]) ReadStr(*ua, "SipOwnServerAddr", own.host, sizeof own.host, false);
    ReadPort(*ua, "SipOwnServerPort", own.port, own.port);
    uint32_t v = 0;
    if (ua->GetDword("SipOwnExeRegist", v) == korv::reg::Status::Ok) own.regist = static_cast<int32_t>(v);
    ReadStr(*ua, "SipIcomURIName", icom.display, sizeof icom.display, false);
    ReadStr(*ua, "SipIcomURI", icom.user, sizeof icom.user, false);
    ReadPassword(*ua, "SipIcomURIPassword", icom.password, sizeof icom.password, false);
    ReadStr(*ua, "SipIcomServerAddr", icom.host, sizeof icom.host, false);
    ReadPort(*ua, "SipIcomServerPort", icom.port, icom.port);
    if (ua->GetDword("SipIcomExeRegist", v) == korv::reg::Status::Ok) icom.regist = static_cast<int32_t>(v);
    ReadStr(*ua, "SipIcomNumber", icom.prefix, sizeof icom.prefix, false);
    if (own.host[0]) list.push_back(own);
    if (icom.host[0]) list.push_back(icom);
    if (list.size() == 1) {
      for (int n = 1;; ++n) {
        std::unique_ptr<korv::reg::Key> k;
        auto st = korv::reg::Key::Open(UaPath() + "\\ServerInfo" + std::to_string(n), k);
        if (st == korv::reg::Status::NotFound) break;
        if (st != korv::reg::Status::Ok) {
          *code = 1000;
          return nullptr;
        }
        SipImServer s = list[0];
        ReadStr(*k, "ServerAddr", s.host, sizeof s.host, true);
        ReadPort(*k, "ServerPort", s.port, 5060);
        ReadStr(*k, "DisplayName", s.display, sizeof s.display, true);
        ReadStr(*k, "UserName", s.user, sizeof s.user, true);
        ReadPassword(*k, "Password", s.password, sizeof s.password, true);
        s.regist = k->GetDword("ExeRegist", v) == korv::reg::Status::Ok ? static_cast<int32_t>(v) : 1;
        ReadStr(*k, "PrefixNumber", s.prefix, sizeof s.prefix, true);
        list.push_back(s);
      }
    }
  }
  auto* block = static_cast<SipImServer*>(std::calloc(list.size(), sizeof(SipImServer)));
  if (!block) {
    *code = 1001;
    return nullptr;
  }
  std::memcpy(block, list.data(), list.size() * sizeof(SipImServer));
  *count = static_cast<int>(list.size());
  *code = 0;
  return block;
}

void Korv_SipIM_FreeServerInfo(SipImServer* list) { std::free(list); }

void Korv_SipIM_Free(SipImContext* ctx) {
  if (!ctx) return;
  if (ctx->debugLog) LogClose(ctx->debugLog);
  if (ctx->publicLog) LogClose(ctx->publicLog);
  if (ctx->debugMutex) KorvCloseHandle(ctx->debugMutex);
  if (ctx->publicMutex) KorvCloseHandle(ctx->publicMutex);
  delete ctx;
}

SipImContext* Korv_SipIM_Create(int* code) {
  int dummy = 0;
  int& rc = code ? *code : dummy;
  auto* ctx = new (std::nothrow) SipImContext;
  if (!ctx) {
    rc = 1001;
    return nullptr;
  }
  ctx->debugLog = LogOpenEx(LOGCORE_HKEY_LOCAL_MACHINE, kRoot, "System", "sipimlibdbg.log");
  if (ctx->debugLog) {
    LogOutPID(ctx->debugLog);
    LogOutTID(ctx->debugLog);
    LogOutMSec(ctx->debugLog);
  }
  ctx->debugMutex = KorvXPCreateMutex(nullptr, 0, "Korvane_sipimlib_debug_log");
  ctx->publicLog = LogOpenEx(LOGCORE_HKEY_LOCAL_MACHINE, kRoot, "SipIMSend", nullptr);
  ctx->publicMutex = KorvXPCreateMutex(nullptr, 0, "KorvaneMutexForKorSipImPublicLog");
  if (!ctx->debugLog || !ctx->debugMutex || !ctx->publicLog || !ctx->publicMutex) {
    Korv_SipIM_Free(ctx);
    rc = 1000;
    return nullptr;
  }
  DLOG(ctx, "----------");
  DLOG(ctx, "Korv_SipIM_Create() begin");
  int c = 0;
  int count = 0;
  SipImServer* list = Korv_SipIM_LoadServerInfo(&count, &c);
  if (!list) {
    DLOG(ctx, "Korv_SipIM_LoadServerInfo failed (code:%d)", c);
    DLOG(ctx, "failed to load config (code:%d)", c);
  } else {
    ctx->servers.assign(list, list + count);
    Korv_SipIM_FreeServerInfo(list);
    std::unique_ptr<korv::reg::Key> ua;
    uint32_t v = 0;
    if (korv::reg::Key::Open(UaPath(), ua) == korv::reg::Status::Ok && ua->GetDword("MaxForward", v) == korv::reg::Status::Ok &&
        v <= 65535)
      ctx->maxForwards = static_cast<int>(v);
  }
  // A name that does not resolve stops nothing: each message then takes
  // the address it is sent from.
  ctx->found = korv::ownaddr::Find();
  if (ctx->found.nameError == 0) {
    ctx->ownAddr = Bracketed(ctx->found.addr);
  } else {
    DLOG(ctx, "Utl_GetSelfIpAddrStr failed (code:%d); the route's address is used", ctx->found.nameError);
  }
  DLOG(ctx, "Korv_SipIM_Create() end (code:%d)", c);
  if (c != 0) {
    Korv_SipIM_Free(ctx);
    rc = c;
    return nullptr;
  }
  rc = 0;
  return ctx;
}

int Korv_SipIM_OwnNameStatus(SipImContext* ctx, char* host, size_t hostSize, char* used, size_t usedSize) {
  if (!ctx) return 9001;
  if (host && hostSize) std::snprintf(host, hostSize, "%s", ctx->found.hostName.c_str());
  if (used && usedSize) std::snprintf(used, usedSize, "%s", ctx->found.addr.c_str());
  return ctx->found.nameError;
}

int Korv_SipIM_StringToAddr(const char* text, int hostOnly, SipAddress* addr) {
  int rc = QU_SipAddr_FromString(text, hostOnly, addr);
  return rc == 0 || rc == 1002 || rc == 1004 || rc == 9001 ? rc : 9000;
}

int Korv_SipIM_AddrToString(const SipAddress* addr, char* buffer, size_t size) {
  int rc = QU_SipAddr_ToString(addr, buffer, size);
  return rc == 0 || rc == 1002 || rc == 9001 || rc == 9002 ? rc : 9000;
}

}  // extern "C"

namespace {

struct Request {
  std::string callId, tag, body, charset, own;
  SipAddress from{}, to{}, uri{};
  uint16_t port = 0;
};

std::string NewBranch() {
  char b[40];
  std::snprintf(b, sizeof b, "z9hG4bK%x%x", Random(), Random());
  return b;
}

// The branch names the transaction, so a resent request keeps it and the
// request with credentials gets a new one; the From tag stays for both.
std::string Compose(SipImContext* ctx, const Request& r, int cseq, const std::string& branch,
                    const std::string& authHeader, bool proxy) {
  char line[2048];
  std::string m;
  auto add = [&](const char* fmt, auto... args) {
    std::snprintf(line, sizeof line, fmt, args...);
    m += line;
  };
  add("MESSAGE %s SIP/2.0\r\n", AddrText(r.uri).c_str());
  add("Via: SIP/2.0/%s %s:%d;branch=%s\r\n", "UDP", r.own.c_str(), r.port, branch.c_str());
  add("To: %s\r\n", AddrText(r.to).c_str());
  add("From: %s;tag=%s\r\n", AddrText(r.from).c_str(), r.tag.c_str());
  add("Max-Forwards: %d\r\n", ctx->maxForwards);
  add("Call-ID: %s\r\n", r.callId.c_str());
  add("CSeq: %d MESSAGE\r\n", cseq);
  add("Allow: %s\r\n", ctx->allow.c_str());
  if (!authHeader.empty()) add("%sAuthorization: %s\r\n", proxy ? "Proxy-" : "", authHeader.c_str());
  add("Content-Type: text/plain;charset=%s\r\n", r.charset.c_str());
  add("Content-Length: %d\r\n", static_cast<int>(r.body.size()));
  m += "\r\n";
  m += r.body;
  return m;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view Trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

}  // namespace

// The status of a response to the transaction of branch: its top Via carries
// the branch and its CSeq names MESSAGE; 0 for any other datagram.
extern "C" int SipIM_MatchResponse(const char* data, size_t size, const char* branch) {
  const std::string_view text(data, size);
  if (text.size() <= 10 || text.substr(0, 8) != "SIP/2.0 " || !std::isdigit(static_cast<unsigned char>(text[8])) ||
      !std::isdigit(static_cast<unsigned char>(text[9])) || !std::isdigit(static_cast<unsigned char>(text[10])))
    return 0;
  // Logical header lines: a line that begins with a blank or a tab goes on the one before.
  std::vector<std::string> lines;
  size_t pos = text.find('\n');
  while (pos != std::string_view::npos && pos + 1 < text.size()) {
    size_t e = text.find('\n', pos + 1);
    std::string_view line = text.substr(pos + 1, (e == std::string_view::npos ? text.size() : e) - pos - 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    if ((line.front() == ' ' || line.front() == '\t') && !lines.empty()) lines.back() += " " + std::string(Trim(line));
    else lines.emplace_back(line);
    pos = e;
  }
  std::string_view topVia, method;
  bool haveVia = false, haveCseq = false;
  for (const std::string& l : lines) {
    const size_t c = l.find(':');
    if (c == std::string::npos) continue;
    const std::string_view name = Trim(std::string_view(l).substr(0, c));
    const std::string_view value = Trim(std::string_view(l).substr(c + 1));
    if (!haveVia && (SameName(name, "Via") || SameName(name, "v"))) {
      haveVia = true;
      topVia = value.substr(0, value.find(','));
    } else if (!haveCseq && SameName(name, "CSeq")) {
      haveCseq = true;
      const size_t sp = value.find_first_of(" \t");
      if (sp != std::string_view::npos) method = Trim(value.substr(sp));
    }
  }
  if (!haveVia || method != "MESSAGE") return 0;
  // The branch parameter (its name in any case) of the top Via value.
  for (size_t p = topVia.find(';'); p != std::string_view::npos; p = topVia.find(';', p + 1)) {
    std::string_view param = topVia.substr(p + 1);
    param = Trim(param.substr(0, param.find(';')));
    const size_t eq = param.find('=');
    if (eq == std::string_view::npos || !SameName(Trim(param.substr(0, eq)), "branch")) continue;
    if (Trim(param.substr(eq + 1)) != branch) return 0;
    return (text[8] - '0') * 100 + (text[9] - '0') * 10 + (text[10] - '0');
  }
  return 0;
}

namespace {

constexpr std::chrono::milliseconds kT1{500}, kT2{4000};

// One MESSAGE transaction over UDP: the request is sent again after T1,
// then at doubling intervals up to T2 (every T2 once a provisional answer
// came) until a final answer of its branch. 0 with that status, 1006 time-out,
// 1016 stop, or a socket error.
int Transact(SipImContext* ctx, KorvIpSvrParam* rec, const std::string& host, uint16_t port, const std::string& msg,
             const std::string& branch, std::string& answer, int* status, korv::netrecv::DatagramDoor& door) {
  KorvIpLogTarget quiet{};
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(4);
  auto interval = kT1;
  auto resendAt = start + interval;
  bool proceeding = false;
  while (ServiceRunning()) {
    auto now = Clock::now();
    if (now >= deadline) return 1006;
    if (now >= resendAt) {
      DLOG(ctx, "  resending request to [%s]:%d.", host.c_str(), port);
      if (KorvIP_SOCK_Sendto(rec, KORVIP_PROTO_UDP, host.c_str(), port, nullptr, nullptr, msg.data(),
                             static_cast<int>(msg.size()), &quiet) != 1) {
        const int e = static_cast<int>(KorvGetLastError());
        DLOG(ctx, "  KorvIP_SOCK_Sendto failed (SLE:%d)", e);
        return e;
      }
      interval = proceeding ? kT2 : std::min(interval * 2, kT2);
      resendAt = now + interval;
    }
    std::vector<pollfd> fds;
    for (int i = 0; i < KORVIP_SOCK_SLOTS; ++i)
      if (rec->sockets[i] >= 0) fds.push_back({rec->sockets[i], POLLIN, 0});
    const auto wake = std::min({resendAt, deadline, now + std::chrono::milliseconds(250)});
    const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wake - now).count());
    int n = ::poll(fds.data(), fds.size(), std::max(ms, 0));
    if (n < 0) {
      if (errno == EINTR) continue;
      DLOG(ctx, "select() failed (SLE:%d)", errno);
      return errno;
    }
    bool final = false;
    for (const pollfd& p : fds) {
      if (!(p.revents & POLLIN) || final) continue;
      const int got = door.Drain(p.fd, [&](const char* data, size_t len, const sockaddr_storage&) {
        if (final) return;
        const int code = SipIM_MatchResponse(data, len, branch.c_str());
        if (code == 0) return;
        if (code < 200) {
          proceeding = true;
          return;
        }
        *status = code;
        answer.assign(data, len);
        final = true;
      });
      if (got < 0) {
        DLOG(ctx, "recvfrom() failed (SLE:%d)", errno);
        return errno;
      }
    }
    if (final) return 0;
  }
  return 1016;
}

// Only the door reads the socket: what one sender may hand on meanwhile is
// bounded, and said in the debug log.
int Transact(SipImContext* ctx, KorvIpSvrParam* rec, const std::string& host, uint16_t port, const std::string& msg,
             const std::string& branch, std::string& answer, int* status) {
  korv::netrecv::DatagramDoor door({.perAddress = 200, .perAddressBurst = 400, .inAll = 2000, .inAllBurst = 4000});
  door.SetPublic([ctx](const std::string&, const std::string& text) {
    DLOG(ctx, "  receiving limited on the MESSAGE port. %s", text.c_str());
  });
  const int rc = Transact(ctx, rec, host, port, msg, branch, answer, status, door);
  door.Flush(true);
  return rc;
}

}  // namespace

extern "C" int Korv_SipIM_SendMessage(SipImContext* ctx, const SipAddress* target, void* /*reserved*/,
                                      const char* text, int kind) {
  if (!ctx || !target || !text) return 9001;
  DLOG(ctx, "Korv_SipIM_SendMessage( \"%s\"<%s@%s:%d> ) begin", target->display, target->user, target->host, target->port);
  int result = 0;
  KorvIpLogTarget quiet{};
  KorvIpSvrParam* rec = nullptr;
  QU_MSG* parsed = nullptr;
  do {
    rec = KorvIP_SOCK_AllocSvrParam(KORVIP_PROTO_UDP, 0, INT_MAX, 1, nullptr, &quiet);
    if (!rec) {
      DLOG(ctx, "  KorvIP_SOCK_AllocSvrParam failed (LE:%d, SLE:%d)", static_cast<int>(KorvGetLastError()), errno);
      result = 1001;
      break;
    }
    // Bound by the door, which alone reads it.
    std::string why;
    const std::vector<int> fds = korv::netrecv::BindDatagrams("", 0, why);
    if (KorvIP_SOCK_AdoptSockets(rec, fds.data(), static_cast<int>(fds.size())) <= 0) {
      const int sle = errno;
      result = static_cast<int>(KorvGetLastError());
      DLOG(ctx, "  KorvIP_SOCK_CreateNotListenSocket failed (rc:%d, LE:%d, SLE:%d) %s", 0, result, sle, why.c_str());
      break;
    }
    uint16_t port = static_cast<uint16_t>(rec->port);
    if (port == 0) {
      sockaddr_storage ss{};
      socklen_t len = sizeof ss;
      if (::getsockname(rec->sockets[0], reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
        DLOG(ctx, "  failed to get bound address from socket. (SLE:%d)", errno);
        result = errno;
        break;
      }
      char serv[16];
      if (int g = ::getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, nullptr, 0, serv, sizeof serv, NI_NUMERICSERV)) {
        DLOG(ctx, "  getnameinfo failed. (SLE:%d)", g);
        result = g;
        break;
      }
      port = static_cast<uint16_t>(std::atoi(serv));
      rec->port = port;
    }
    // The server: the default entry for a target with a host, else the first
    // configured entry that takes any number.
    const SipImServer* entry = nullptr;
    if (target->host[0]) {
      entry = &ctx->servers[0];
    } else {
      for (size_t i = 1; i < ctx->servers.size() && !entry; ++i)
        if (!ctx->servers[i].prefix[0]) entry = &ctx->servers[i];
    }
    if (!entry) {
      DLOG(ctx, "  no appropriate server was found for this target.");
      result = 1007;
      break;
    }
    // The host name's address, else the one this message leaves from.
    std::string own = ctx->ownAddr;
    if (own.empty()) {
      const std::string toward = target->host[0] ? target->host : entry->host;
      std::string route = korv::ownaddr::RouteAddress(toward, target->port ? target->port : entry->port);
      if (route.empty()) route = ctx->found.addr;
      own = Bracketed(route);
    }
    Request r;
    r.own = own;
    r.port = port;
    std::snprintf(r.from.display, sizeof r.from.display, "%s", entry->display[0] ? entry->display : "Korvane");
    std::snprintf(r.from.user, sizeof r.from.user, "%s", entry->user[0] ? entry->user : "Korvane");
    std::snprintf(r.from.host, sizeof r.from.host, "%s", entry->host[0] ? entry->host : r.own.c_str());
    r.from.port = port;
    r.from.scheme = 1;
    r.to = *target;
    if (!r.to.user[0]) {
      DLOG(ctx, "  failed to resolve SIP addresses (code:%d)", 9002);
      result = 9002;
      break;
    }
    if (!r.to.host[0]) {
      if (!entry->host[0]) {
        DLOG(ctx, "  failed to resolve SIP addresses (code:%d)", 1007);
        result = 1007;
        break;
      }
      std::snprintf(r.to.host, sizeof r.to.host, "%s", entry->host);
    }
    if (!r.to.port) r.to.port = entry->port;
    r.to.scheme = 1;
    r.uri = r.to;
    r.uri.display[0] = '\0';
    DLOG(ctx, "  resolved address:");
    DLOG(ctx, "    From: \"%s\"<%s@%s:%d>", r.from.display, r.from.user, r.from.host, r.from.port);
    DLOG(ctx, "    To: \"%s\"<%s@%s:%d>", r.to.display, r.to.user, r.to.host, r.to.port);
    // Body.
    std::string body = text;
    bool utf8 = true;
    if (kind == KORV_SIPIM_TEXT_ANSI) {
      std::string conv;
      if (!korv::codec::TryToUtf8(body, korv::codec::Codepage::Cp932, conv)) {
        DLOG(ctx, "  failed to encode message to UTF-8 (code:%d, LE:%d)", 1000, 0);
        result = 1000;
        break;
      }
      body = conv;
    } else if (kind != KORV_SIPIM_TEXT_UTF8) {
      utf8 = false;
    }
    const size_t cut = Cut(body, utf8);
    if (cut < body.size()) {
      DLOG(ctx, "  truncated message from %d bytes to %d bytes.", static_cast<int>(body.size()), static_cast<int>(cut));
      body.resize(cut);
    }
    r.body = body;
    r.charset = utf8 ? "UTF-8" : "Shift_JIS";
    char cid[64];
    const uint32_t r1 = Random(), r2 = Random(), r3 = Random();
    std::snprintf(cid, sizeof cid, "%04x%04x%04x", r1 & 0xFFFF, (r1 ^ r2) & 0xFFFF, (r1 ^ r2 ^ r3) & 0xFFFF);
    r.callId = std::string(cid) + "@" + r.own;
    r.tag = std::to_string(Random()) + std::to_string(Random());
    std::string branch = NewBranch();
    std::string msg = Compose(ctx, r, 1, branch, "", false);
    std::string host = r.to.host;
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    DLOG(ctx, "  sending request to [%s]:%d.", r.to.host, r.to.port);
    if (KorvIP_SOCK_Sendto(rec, KORVIP_PROTO_UDP, host.c_str(), r.to.port, nullptr, nullptr, msg.data(),
                           static_cast<int>(msg.size()), &quiet) != 1) {
      result = static_cast<int>(KorvGetLastError());
      DLOG(ctx, "  KorvIP_SOCK_Sendto failed (LE:%d, SLE:%d)", result, result);
      break;
    }
    std::string answer;
    int status = 0;
    int w = Transact(ctx, rec, host, r.to.port, msg, branch, answer, &status);
    if (w != 0) {
      if (w == 1016) DLOG(ctx, "  termination event has been signaled.");
      else DLOG(ctx, "  failed to receive response (code:%d)", w);
      result = w;
      break;
    }
    if (status / 100 == 2) {
      DLOG(ctx, "  received SIP-%d; ok.", status);
      result = 0;
      break;
    }
    if (status != 401 && status != 407) {
      DLOG(ctx, "  failed to send IM (SIP-%d)", status);
      result = 20000 + status;
      break;
    }
    DLOG(ctx, "  received SIP-%d.", status);
    int pc = 0;
    parsed = QU_Msg_CreateFromString(answer.c_str(), &pc);
    if (!parsed) {
      DLOG(ctx, "  failed to parse response message (SIP-%d, code:%d)", status, pc);
      result = pc;
      break;
    }
    const std::string uri = AddrText(r.uri);
    if (uri.empty()) {
      DLOG(ctx, "  failed to serialize request URI (code:%d)", 1002);
      result = 1002;
      break;
    }
    char auth[2048];
    int ac = SipIM_MakeAuthorization(parsed, uri.c_str(), r.from.user, entry->password, auth, sizeof auth);
    if (ac != 0) {
      DLOG(ctx, "  failed to make auth-digest (code:%d)", ac);
      result = ac;
      break;
    }
    branch = NewBranch();
    msg = Compose(ctx, r, 2, branch, auth, status == 407);
    DLOG(ctx, "  sending request with auth. to [%s]:%d.", r.to.host, r.to.port);
    if (KorvIP_SOCK_Sendto(rec, KORVIP_PROTO_UDP, host.c_str(), r.to.port, nullptr, nullptr, msg.data(),
                           static_cast<int>(msg.size()), &quiet) != 1) {
      result = static_cast<int>(KorvGetLastError());
      DLOG(ctx, "  KorvIP_SOCK_Sendto failed (SLE:%d)", result);
      break;
    }
    w = Transact(ctx, rec, host, r.to.port, msg, branch, answer, &status);
    if (w != 0) {
      if (w == 1016) DLOG(ctx, "  termination event has been signaled.");
      else DLOG(ctx, "  failed to receive response (code:%d)", w);
      result = w;
      break;
    }
    if (status == 200) {
      DLOG(ctx, "  received SIP-%d; ok.", status);
      result = 0;
    } else {
      DLOG(ctx, "  failed to send SIP-IM with SIP-%d.", status);
      result = 20000 + status;
    }
  } while (false);
  DLOG(ctx, "Korv_SipIM_SendMessage end (code:%d)", result);
  KorvIP_SOCK_FreeSvrParam(rec);
  QU_Msg_Free(parsed);
  return result;
}
