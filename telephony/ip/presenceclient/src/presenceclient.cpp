// Presence states of IP telephones: one SIP fetch per telephone and the last
// state kept per key.
#include "presenceclient.h"

#include <strings.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "iplib.h"
#include "korv/registry.h"
#include "logcore.h"
#include "netrecv/datagram.h"
#include "sipimlib.h"
#include "sippresencelib.h"

namespace {

// Each exported function holds this lock until it returns. StartPresenceProc keeps it through the
// whole network exchange, so fetches run one at a time and GetPresenceBasicStatus waits until a
// running fetch has ended.
std::mutex g_mutex;
bool g_started = false;
std::map<std::string, int> g_states;  // key: user@host and user@host:port
KorvLogHandle g_log = nullptr;

void Log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* fmt, ...) {
  // Without an open log the call does nothing. The text is formatted here first, cut at 2047
  // bytes, and handed on as an argument of "%s", so a percent sign from a URI is not read as a
  // format.
  if (!g_log) return;
  char text[2048];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  LogPrintf(g_log, "%s", text);
}

std::string UaPath() { return std::string(korv::reg::kProductRoot) + "\\Setting\\IPPhone\\SipUA"; }

int WaitSeconds() {
  std::unique_ptr<korv::reg::Key> ua;
  uint32_t v = 0;
  // A missing key or value and a value outside 1 to 600 all give the default: 0 or 700 means 10
  // seconds.
  if (korv::reg::Key::Open(UaPath(), ua) == korv::reg::Status::Ok && ua->GetDword("NetworkRecvWaitTime", v) ==
                                                                         korv::reg::Status::Ok &&
      v >= 1 && v <= 600)
    return static_cast<int>(v);
  return 10;
}

std::string StripScheme(std::string s) {
  if (s.size() > 4 && strncasecmp(s.c_str(), "sip:", 4) == 0) s.erase(0, 4);
  return s;
}

// user@host without a port after the host.
std::string WithoutPort(const std::string& key) {
  const size_t at = key.find('@');
  if (at == std::string::npos) return key;
  const size_t colon = key.find(':', at);
  return colon == std::string::npos ? key : key.substr(0, colon);
}

// The account that answers a challenge of this server: the configured
// server of that address and port, else of that address.
void FindAccount(const SipPresenceAddress& server, std::string& user, std::string& password) {
  int count = 0, code = 0;
  SipImServer* list = Korv_SipIM_LoadServerInfo(&count, &code);
  if (!list) return;
  const SipImServer* byHost = nullptr;
  const SipImServer* exact = nullptr;
  // The first entry with the same host is kept as a fallback while the search for the same port
  // goes on. For port 5060, an entry with 5080 followed by one with 5060 yields the second. With
  // no match both strings stay empty, and Fetch then reports a challenge as a refusal.
  for (int i = 1; i < count && !exact; ++i) {
    if (strcasecmp(list[i].host, server.host) != 0) continue;
    if (list[i].port == server.port) exact = &list[i];
    if (!byHost) byHost = &list[i];
  }
  if (const SipImServer* s = exact ? exact : byHost) {
    user = s->user;
    password = s->password;
  }
  // The entries hold passwords, so they are wiped before the release. The chosen one has been
  // copied by now, as s points into this list.
  std::memset(list, 0, sizeof(SipImServer) * static_cast<size_t>(count));
  Korv_SipIM_FreeServerInfo(list);
}

// Owns the socket record for one Fetch; the destructor releases it on every return path, also
// after an Open that failed halfway.
struct Socket {
  KorvIpSvrParam* rec = nullptr;
  ~Socket() { KorvIP_SOCK_FreeSvrParam(rec); }
  bool Open() {
    KorvIpLogTarget quiet{};
    rec = KorvIP_SOCK_AllocSvrParam(KORVIP_PROTO_UDP, 0, 5, 0, "ADDR_ANY", &quiet);
    if (!rec) return false;
    // Bound by the door; siplib's receive reads it through the door.
    std::string why;
    const std::vector<int> fds = korv::netrecv::BindDatagrams("ADDR_ANY", 0, why);
    if (KorvIP_SOCK_AdoptSockets(rec, fds.data(), static_cast<int>(fds.size())) <= 0) return false;
    // The port the system gave: it goes into Via and Contact.
    for (int i = 0; i < KORVIP_SOCK_SLOTS; ++i) {
      // A negative slot is empty. The first slot whose local address can be read decides the port.
      if (rec->sockets[i] < 0) continue;
      sockaddr_storage a{};
      socklen_t len = sizeof a;
      if (::getsockname(rec->sockets[i], reinterpret_cast<sockaddr*>(&a), &len) != 0) continue;
      rec->port = a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port)
                                          : ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
      return rec->port != 0;
    }
    return false;
  }
};

// One fetch: SUBSCRIBE (Expires 0), a digest answer to one challenge, the
// NOTIFY with the document. Result 0 with the state, or the error.
int Fetch(const SipPresenceAddress& target, const SipPresenceAddress& server, int* state) {
  std::string user, password;
  FindAccount(server, user, password);
  SipPresenceAddress own{};
  std::snprintf(own.user, sizeof own.user, "%s", user.c_str());
  Socket sock;
  if (!sock.Open()) return 1001;
  int code = 0;
  SipPresenceSubscription* sub = Korv_SipP_InitSubscribe(sock.rec, &server, &target, &own, &code);
  if (!sub) return code ? code : 9999;
  // Declared after sock, so it is destroyed first: the session goes before the socket record it
  // was created on.
  struct Free {
    SipPresenceSubscription* s;
    ~Free() { Korv_SipP_FreeSession(s); }
  } freeSub{sub};
  if (int rc = Korv_SipP_SendSubscribe(sub, 0); rc != 0) return rc;
  using Clock = std::chrono::steady_clock;
  // One deadline covers the whole exchange, the second SUBSCRIBE after a challenge included. The
  // steady clock keeps it unmoved when the system time is set.
  const auto end = Clock::now() + std::chrono::seconds(WaitSeconds());
  bool challenged = false, accepted = false;
  int result = 1006;
  while (Clock::now() < end) {
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(end - Clock::now()).count();
    // Whole seconds are passed: 2.7 seconds left become 2, and 0.4 become 1 instead of 0.
    SipPresenceMessage* m = Korv_SipP_ReceiveMessage(sub, left < 1 ? 1 : static_cast<int>(left), &code);
    if (!m) {
      if (code == 1006) continue;
      result = code;
      // The code is remembered but the wait goes on. A usable NOTIFY can still bring success; if
      // nothing more comes, this code is returned instead of 1006.
      if (code == 1004 || code == 2000) continue;  // a datagram we do not read
      break;
    }
    struct FreeMsg {
      SipPresenceMessage* m;
      ~FreeMsg() { Korv_SipP_FreeMessage(m); }
    } freeMsg{m};
    if (!Korv_SipP_IsValidResponseMessage(sub, m)) continue;
    const int status = Korv_SipP_GetStatusCode(m);
    const int type = Korv_SipP_GetRequestType(m);
    if (status != 0) {
      if (status < 200) continue;
      // The flag allows one answer only. A second 401, or a first one without a password, falls
      // through to the refusal below and returns 20401.
      if ((status == 401 || status == 407) && !challenged && !password.empty()) {
        challenged = true;
        if (int rc = Korv_SipP_SetAuthInfo(sub, m, password.c_str()); rc != 0) return rc;
        if (int rc = Korv_SipP_SendSubscribe(sub, 0); rc != 0) return rc;
        continue;
      }
      if (status >= 300) {
        Log("SUBSCRIBE refused: %d", status);
        return 20000 + status;
      }
      // A 2xx carries no state, so it is only noted. The NOTIFY may come before or after it.
      accepted = true;
      continue;
    }
    if (type != 9) {  // only NOTIFY belongs to the fetch
      Korv_SipP_SendResponse(sub, m, 405);
      continue;
    }
    // Answered before parsing, so the sender gets its 200 even when the document turns out
    // unusable.
    Korv_SipP_SendResponse(sub, m, 200);
    SipPresenceInfo* info = Korv_SipP_ParsePresenceInfo(m, &code);
    if (!info) {
      // A NOTIFY without a document (pending or terminated before any state).
      result = code ? code : 1004;
      // Before the 2xx the loop keeps waiting, since a challenge or a refusal may still arrive.
      if (accepted) break;
      continue;
    }
    // This start value maps to KORV_PRS_FAILED, so a document that reports no basic status gives
    // result 0 with state 2.
    int basic = KORV_SIPP_NOT_REPORTED;
    const int rc = Korv_SipP_GetPresence_BasicStatus(info, &basic);
    Korv_SipP_FreePresenceInfo(info);
    if (rc != 0) return rc;
    *state = basic == KORV_SIPP_OPEN ? KORV_PRS_PRESENT : basic == KORV_SIPP_CLOSED ? KORV_PRS_ABSENT : KORV_PRS_FAILED;
    return 0;
  }
  return result;
}

}  // namespace

extern "C" {

int InitPresenceBasicStatus(void) {
  std::lock_guard lock(g_mutex);
  // A repeated call keeps the states and the log. Calls are not counted: a single
  // TermPresenceBasicStatus ends the use for all callers.
  if (g_started) return 0;
  KorvIP_SOCK_Startup(0, nullptr);
  g_log = LogOpen("System", "prsclient.log");
  g_states.clear();
  g_started = true;
  return 0;
}

int StartPresenceProc(const char* uri, const char* server, int* state) {
  if (!uri || !server || !state) return 9001;
  std::lock_guard lock(g_mutex);
  if (!g_started) return 9003;
  const std::string key = StripScheme(uri);
  SipPresenceAddress target{}, via{};
  if (key.find('@') == std::string::npos || Korv_SipP_StringToAddr(key.c_str(), 0, &target) != 0 ||
      !target.user[0] || !target.host[0] || Korv_SipP_StringToAddr(StripScheme(server).c_str(), 1, &via) != 0 ||
      !via.host[0])
    return 9002;
  // The default port goes into the address only; the key keeps the caller's text.
  if (!target.port) target.port = 5060;
  if (!via.port) via.port = 5060;
  int found = KORV_PRS_FAILED;
  const int rc = Fetch(target, via, &found);
  Log("presence %s via %s:%u: result %d state %d", key.c_str(), via.host, via.port, rc, rc == 0 ? found : -1);
  // A failed fetch replaces an earlier good state, while the caller's *state stays untouched.
  const int kept = rc == 0 ? found : KORV_PRS_FAILED;
  g_states[key] = kept;
  g_states[WithoutPort(key)] = kept;
  if (rc == 0) *state = found;
  return rc;
}

int GetPresenceBasicStatus(const char* key, int* state) {
  if (!key || !state) return 9001;
  std::lock_guard lock(g_mutex);
  if (!g_started) return 9003;
  // The match is exact and case-sensitive once a leading "sip:" is removed.
  auto it = g_states.find(StripScheme(key));
  if (it == g_states.end()) return 1007;
  // This also covers a fetch that succeeded without a basic status: StartPresenceProc returned 0
  // with state 2, here the result is 1006.
  if (it->second == KORV_PRS_FAILED) return 1006;  // the last fetch failed
  *state = it->second;
  return 0;
}

int TermPresenceBasicStatus(void) {
  std::lock_guard lock(g_mutex);
  // Thanks to this check the cleanup below runs once per effective start.
  if (!g_started) return 0;
  g_states.clear();
  if (g_log) LogClose(g_log);
  g_log = nullptr;
  KorvIP_SOCK_Cleanup();
  g_started = false;
  return 0;
}

}  // extern "C"
