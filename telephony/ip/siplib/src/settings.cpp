// The context: creation, settings from the registry, server lists and the
// choice of the current server, the query functions and the dump file.
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/time.h>
#include <unistd.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

#include "korv/filemode.h"
#include "clibutil/errcode.h"
#include "context.h"
#include "kobjlib.h"
#include "korv/registry.h"
#include "ownaddr.h"
#include "strcipher.h"

namespace siplib {
namespace {

// Creates the call context, fills it from the registry, picks the SIP server a call goes to and
// writes message dumps. KorvSip_Load_FixedInfo reads the server lists and settings into a
// SipMainInfo. SelectServer then copies one list entry into the svr fields, and AdvanceServer
// moves on to the next entry and reopens the choice. The rotation positions, listen port and relay
// state here belong to the process, so contexts share them: the position one context leaves is
// where the next one loaded begins. A context goes through create, load, set log and free in that
// order, because loading clears its log handles.
std::mutex g_indexLock;
// Positions count from 1, like the index that ReadServerLists gives its entries.
int g_plainIndex = 1;
int g_gatewayIndex = 1;
std::atomic<uint16_t> g_listenPort{0};
std::atomic<int> g_relayState{0};
std::atomic<uint16_t> g_failedPort{0};
std::atomic<int> g_failedErr{0};

std::string KeyPath(const char* rel) { return std::string(korv::reg::kProductRoot) + "\\" + rel; }

// A DWORD value: true when present and of that type.
bool ReadDword(const korv::reg::Key& key, const char* name, uint32_t& out) {
  return key.GetDword(name, out) == korv::reg::Status::Ok;
}
// On failure out keeps its old value, so a default set earlier stands. A text longer than limit
// bytes is cut and still counts as read; stored passwords are read with a limit of 2050 instead of
// 1024.
bool ReadString(const korv::reg::Key& key, const char* name, std::string& out, size_t limit = 1024) {
  std::string v;
  if (key.GetString(name, v) != korv::reg::Status::Ok) return false;
  if (v.size() > limit) v.resize(limit);
  out = v;
  return true;
}

// Stored passwords are enciphered; a text that does not decipher gives none.
std::string Decipher(const SipMainInfo* ctx, const std::string& stored, const char* valueName) {
  if (stored.empty()) return {};
  std::string plain;
  if (korv::strcipher::Decode(stored, plain) != 0) {
    Log(ctx, "%s: Failed to decipher the password. [%s]=********", "KorvSip_Lod", valueName);
    return {};
  }
  return plain;
}

}  // namespace

void LogTo(KorvLogHandle log, const char* format, ...) {
  if (!log) return;
  va_list ap;
  va_start(ap, format);
  LogVPrintf(log, format, ap);
  va_end(ap);
}

void Log(const SipMainInfo* ctx, const char* format, ...) {
  if (!ctx || !ctx->log) return;
  va_list ap;
  va_start(ap, format);
  LogVPrintf(ctx->log, format, ap);
  va_end(ap);
}

// The monotonic clock does not jump when the system time is set, so deadlines computed from it
// hold. The value is no calendar time.
int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool StopSignalled(const SipMainInfo* ctx) { return ctx && ctx->stopEvent && ctx->stopEvent->IsSet(); }

namespace {
// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes on
// until the buffer is full. On failure the errno value becomes the last error and the buffer may
// be partly filled.
bool RandomBytes(void* buf, size_t len) {
  auto* p = static_cast<uint8_t*>(buf);
  while (len > 0) {
    ssize_t n = ::getrandom(p, len, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      KorvSetLastError(static_cast<uint32_t>(errno));
      return false;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}
}  // namespace

// Unlike MakeUuid this cannot report a failure: without kernel random bytes it returns the low 32
// bits of the monotonic clock.
uint32_t RandomU32() {
  uint32_t v = 0;
  if (!RandomBytes(&v, sizeof v)) v = static_cast<uint32_t>(NowNs());
  return v;
}

bool MakeUuid(std::string& out) {
  uint8_t b[16];
  if (!RandomBytes(b, sizeof b)) return false;
  // Only the marker bits are forced and the rest stay random: 0xAB in b[6] becomes 0x4B, and 0xFF
  // in b[8] becomes 0xBF.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // variant 1
  // 32 hex digits, 4 dashes and the terminating zero make 37.
  char t[37];
  std::snprintf(t, sizeof t, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2],
                b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  out = t;
  return true;
}

// A UUID without its dashes: 36 characters less 4 leave 32 hex digits. On failure out is left as
// it was.
bool MakeTag(std::string& out) {
  std::string u;
  if (!MakeUuid(u)) return false;
  out.clear();
  for (char c : u)
    if (c != '-') out += c;
  out.resize(32);
  return true;
}

bool MakeBranch(std::string& out) {
  std::string t;
  if (!MakeTag(t)) return false;
  // Branches of RFC 3261 must begin with this cookie, which tells the receiver that the branch is
  // unique to its transaction. The result is 39 characters long.
  out = "z9hG4bK" + t;
  return true;
}

int LoadIndex(bool gateway) {
  std::lock_guard<std::mutex> lk(g_indexLock);
  return gateway ? g_gatewayIndex : g_plainIndex;
}

void StoreIndex(bool gateway, int value) {
  std::lock_guard<std::mutex> lk(g_indexLock);
  (gateway ? g_gatewayIndex : g_plainIndex) = value;
}

void SetListenPort(uint16_t port) { g_listenPort = port; }
void SetRelayState(int state) {
  // State 0 wipes the recorded bind failure; any other state leaves it for KorvSip_RelayState to
  // report.
  if (state == 0) g_failedPort = 0, g_failedErr = 0;
  g_relayState = state;
}
void SetSipBindFailure(uint16_t port, int err) {
  g_failedPort = port;
  g_failedErr = err;
}

// Non-blocking matters to Reset, whose last read must fail instead of waiting. If eventfd fails,
// fd_ is -1; poll ignores negative descriptors, so IsSet then stays false.
PollEvent::PollEvent() { fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }
PollEvent::~PollEvent() {
  if (fd_ >= 0) ::close(fd_);
}
// The event stays set until Reset, however many waiters see it. Testing first keeps repeated calls
// from adding to the counter.
void PollEvent::Set() {
  uint64_t one = 1;
  if (!IsSet()) (void)!::write(fd_, &one, sizeof one);
}
void PollEvent::Reset() {
  uint64_t v;
  // One read returns the whole counter and sets it to zero; the next fails with EAGAIN and ends
  // the loop.
  while (::read(fd_, &v, sizeof v) > 0) {
  }
}
// A poll with no waiting time looks at the counter without consuming it, so asking does not clear
// the event.
bool PollEvent::IsSet() const {
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

// One event for the whole process, made on the first call; the language makes that first
// initialisation thread-safe.
PollEvent& AbnormalEnd() {
  static PollEvent ev;
  return ev;
}

// Returns 0 when the time runs out, 1 for the stop event, 2 for the abnormal end and -1 when the
// wait itself fails.
int WaitStopOrAbnormal(SipMainInfo* ctx, uint32_t ms) {
  korv::FdWaitable abnormal(AbnormalEnd().Fd());
  std::vector<korv::Waitable*> w;
  if (ctx->stopEvent) w.push_back(ctx->stopEvent.get());
  w.push_back(&abnormal);
  size_t index = 0;
  korv::WaitResult r = korv::WaitAny(w, ms, &index);
  if (r == korv::WaitResult::Timeout) return 0;
  if (r == korv::WaitResult::Failed) return -1;
  // The index depends on what was pushed: with a stop event the abnormal end is index 1, without
  // one it is index 0. Testing stopEvent again keeps that second case from being taken for a stop.
  if (ctx->stopEvent && index == 0) return 1;
  return 2;
}

// Returns 1 only when the stop event was signalled. Without a stop event it sleeps the full time
// and returns 0; a failed wait gives 0 as well.
int WaitStop(SipMainInfo* ctx, uint32_t ms) {
  if (!ctx->stopEvent) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return 0;
  }
  return korv::WaitOne(*ctx->stopEvent, ms) == korv::WaitResult::Signaled ? 1 : 0;
}

// Gateways go before plain servers: when any usable gateway's prefix begins the destination, only
// gateways are considered. With a gateway of prefix 03, the number 0312345 goes to that gateway
// and 100 to the plain server at the current position.
void SelectServer(SipMainInfo* ctx) {
  const std::string& dest = ctx->destination;
  auto matches = [&](const SipServerInfo& s) {
    // An empty prefix would match every number, so it is excluded. A destination shorter than the
    // prefix compares unequal.
    return !s.address.empty() && !s.user.empty() && !s.prefix.empty() && dest.compare(0, s.prefix.size(), s.prefix) == 0;
  };
  int count = 0;
  for (auto& g : ctx->gateway)
    if (matches(*g)) ++count;
  auto useEntry = [&](SipServerInfo& s) {
    ctx->svrAddr = s.address;
    ctx->svrPort = s.port;
    ctx->svrUser = s.user;
    ctx->svrDisplay = s.display;
    ctx->svrPassword = s.password;
    ctx->serverFromEntry = true;
  };
  auto bind = [&](SipServerInfo& s) {
    // An entry without a bind address goes back to the saved own address, so the bind address of a
    // previously chosen server does not carry over. The SDP connection address has to follow, as
    // it tells the callee where to send voice.
    ctx->ownAddr = s.useBind && !s.bindAddr.empty() ? s.bindAddr : ctx->ownAddrSaved;
    ctx->sdpConnAddr = ctx->ownAddr;
  };
  if (count == 0) {
    SipServerInfo* entry = nullptr;
    for (auto& p : ctx->plain)
      if (p->index == ctx->curPlainIndex) entry = p.get();
    // No plain entry has the current position, for example because the list is empty. The choice
    // still counts as made and the svr fields keep what they hold, which after loading is the own
    // address and port 5060.
    if (!entry) {
      ctx->serverChosen = true;
      return;
    }
    // An entry lacking address or user does not overwrite the svr fields, but it still becomes the
    // current one, so AdvanceServer can step past it.
    if (!entry->address.empty() && !entry->user.empty()) useEntry(*entry);
    bind(*entry);
    ctx->curPlain = entry;
    ctx->gatewayInUse = false;
    ctx->serverChosen = true;
    return;
  }
  size_t start = 0;
  for (size_t i = 0; i < ctx->gateway.size(); ++i)
    if (ctx->gateway[i]->index == ctx->curGatewayIndex) start = i;
  // Goes once round the list from the current position. With three gateways and current index 2,
  // start is 1 and the entries are tried as 1, 2, 0. As count is above zero here, one of them
  // matches and the loop returns.
  for (size_t step = 0; step < ctx->gateway.size(); ++step) {
    SipServerInfo& g = *ctx->gateway[(start + step) % ctx->gateway.size()];
    if (!matches(g)) continue;
    ctx->gatewayInUse = true;
    useEntry(g);
    bind(g);
    ctx->curGateway = &g;
    ctx->serverChosen = true;
    return;
  }
}

// Counts on from the entry actually used, which for gateways may lie beyond the stored position
// because SelectServer skips those that do not match. With three entries, index 3 leads to 4,
// which wraps to 1. The new position goes both to the process-wide store and to this context.
void AdvanceServer(SipMainInfo* ctx) {
  const bool gw = ctx->gatewayInUse;
  SipServerInfo* cur = gw ? ctx->curGateway : ctx->curPlain;
  if (cur) {
    const int count = static_cast<int>(gw ? ctx->gateway.size() : ctx->plain.size());
    int next = cur->index + 1;
    if (next > count) next = 1;
    StoreIndex(gw, next);
    (gw ? ctx->curGatewayIndex : ctx->curPlainIndex) = next;
  }
  // Cleared even when there was no current entry, so the choice is open again in every case.
  ctx->serverChosen = false;
}

namespace {

// Takes the errno value of a failed open, write or close in Dump; values not listed become 1000.
int MapWinError(int e) {
  switch (e) {
    case EACCES: case EPERM: return 1011;
    case ENOENT: return 1005;
    case ENOMEM: return 1001;
    case ENAMETOOLONG: return 1010;
    case EIO: case ENOSPC: return 1009;
    default: return 1000;
  }
}

}  // namespace

// Returns 0 on success. A null argument gives 9001 and an empty message 9002, both without a log
// line; the other failures are logged. An existing file of the same name is overwritten.
int Dump(const char* fileName, const char* data, size_t length, KorvLogHandle log) {
  if (!fileName || !data) return 9001;
  if (length == 0) return 9002;
  std::unique_ptr<korv::reg::Key> key;
  if (korv::reg::Key::Open(KeyPath("Setting\\Log"), key) != korv::reg::Status::Ok) {
    LogTo(log, "%s: Failed to open the registry.(LE:%d, key:%s)", "KorvSip_Dump", 2, "Setting\\Log");
    return 1005;
  }
  std::string folder;
  auto st = key->GetString("LogFolder", folder);
  if (st != korv::reg::Status::Ok) {
    const int code = st == korv::reg::Status::NotFound ? 1003 : 1004;
    LogTo(log, "%s: Failed to reg read string value.(QUC:%d=%s, LE:%d, key:%s)", "KorvSip_Dump", code,
          QU_GetErrorName(code), 2, "Setting\\Log");
    return code;
  }
  // Only the file name part: a dump never lands outside the log folder.
  std::string name(fileName);
  // Both kinds of separator count: "a/b\c.bin" becomes "c.bin".
  if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) name = name.substr(slash + 1);
  std::string path = folder + "/" + name;
  if (path.size() > 520) path.resize(520);
  FILE* f = korv::files::OpenStream(path.c_str(), korv::files::Kind::File, "wb");
  int rc = 0;
  if (!f) {
    rc = MapWinError(errno);
  } else {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm lt{};
    localtime_r(&tv.tv_sec, &lt);
    // The data follows a header line of 15 digits and a newline: local time as two digits each for
    // year, month, day, hour, minute and second, then three for milliseconds. A reader finds the
    // message from byte 16 on.
    std::fprintf(f, "%02d%02d%02d%02d%02d%02d%03d\n", lt.tm_year % 100, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour,
                 lt.tm_min, lt.tm_sec, static_cast<int>(tv.tv_usec / 1000));
    if (std::fwrite(data, 1, length, f) != length) rc = MapWinError(errno);
    // Buffered data may reach the disk only here, so a full disk can show up at the close although
    // fwrite succeeded. The first error is kept.
    if (std::fclose(f) != 0 && rc == 0) rc = MapWinError(errno);
  }
  if (rc != 0)
    LogTo(log, "%s: Failed to dump data.(KSC:%d=%s)", "KorvSip_Dump", rc, KorvGetErrorName(rc));
  else
    LogTo(log, "%s: Dump completed.(file:%s)", "KorvSip_Dump", path.c_str());
  return rc;
}

}  // namespace siplib

using namespace siplib;

namespace {

// Server lists of SipUA: the own and intercom entries, or else ServerInfo1, 2, ...
void ReadServerLists(SipMainInfo* ctx, const korv::reg::Key& ua) {
  auto append = [&](std::unique_ptr<SipServerInfo> s, bool gw) {
    auto& list = gw ? ctx->gateway : ctx->plain;
    // Each list numbers its own entries from 1 without gaps. AdvanceServer relies on this when it
    // wraps at the list size.
    s->index = static_cast<int>(list.size()) + 1;
    list.push_back(std::move(s));
  };
  // The value names are the prefix plus a fixed part, such as SipOwnServerAddr. A missing address
  // means there is no such entry and is no error; any other missing value sets 5, yet the entry is
  // still added.
  auto legacy = [&](const char* pfx, bool gw) {
    const std::string p(pfx);
    std::string addr;
    if (!ReadString(ua, (p + "ServerAddr").c_str(), addr)) return;
    auto s = std::make_unique<SipServerInfo>();
    s->address = addr;
    uint32_t v = 0;
    if (ReadDword(ua, (p + "ExeRegist").c_str(), v)) s->regist = v == 1;
    else ctx->lastError = 5;
    if (ReadDword(ua, (p + "ServerPort").c_str(), v)) s->port = static_cast<uint16_t>(v);
    else ctx->lastError = 5;
    if (!ReadString(ua, (p + "URI").c_str(), s->user)) ctx->lastError = 5;
    if (!ReadString(ua, (p + "URIName").c_str(), s->display)) ctx->lastError = 5;
    std::string pw;
    if (ReadString(ua, (p + "URIPassword").c_str(), pw, 2050)) s->password = Decipher(ctx, pw, (p + "URIPassword").c_str());
    else ctx->lastError = 5;
    if (gw && !ReadString(ua, (p + "Number").c_str(), s->prefix)) ctx->lastError = 5;
    append(std::move(s), gw);
  };
  ctx->lastError = 0;
  legacy("SipOwn", false);
  legacy("SipIcom", true);
  // One own or intercom entry is enough for the numbered ServerInfo keys to be left unread.
  if (!ctx->plain.empty() || !ctx->gateway.empty()) return;
  for (int n = 1;; ++n) {
    std::unique_ptr<korv::reg::Key> k;
    const std::string path = ua.Path() + "\\ServerInfo" + std::to_string(n);
    // The first number without a key ends the list: with ServerInfo1 and ServerInfo3 present, only
    // the first is read. The scan has no other end, so lastError is 4 after it even when entries
    // were found.
    if (korv::reg::Key::Open(path, k) != korv::reg::Status::Ok) {
      ctx->lastError = 4;
      return;
    }
    auto s = std::make_unique<SipServerInfo>();
    uint32_t v = 0;
    if (ReadDword(*k, "ExeRegist", v)) s->regist = v == 1;
    else ctx->lastError = 5;
    if (ReadDword(*k, "ServerPort", v)) s->port = static_cast<uint16_t>(v);
    else ctx->lastError = 5;
    if (!ReadString(*k, "ServerAddr", s->address)) ctx->lastError = 5;
    if (!ReadString(*k, "UserName", s->user)) ctx->lastError = 5;
    if (!ReadString(*k, "DisplayName", s->display)) ctx->lastError = 5;
    std::string pw;
    if (ReadString(*k, "Password", pw, 2050)) s->password = Decipher(ctx, pw, "Password");
    else ctx->lastError = 5;
    if (!ReadString(*k, "PrefixNumber", s->prefix)) ctx->lastError = 5;
    if (ReadDword(*k, "UseBindAddr", v)) s->useBind = v != 0;
    if (s->useBind) {
      if (!ReadString(*k, "BindAddr", s->bindAddr)) ctx->lastError = 5;
      // Without an address there is nothing to bind to, so the entry falls back to the saved own
      // address in SelectServer.
      if (s->bindAddr.empty()) s->useBind = false;
    }
    // The prefix alone decides which list the entry joins. It has to be read before s is moved
    // away.
    const bool gw = !s->prefix.empty();
    append(std::move(s), gw);
  }
}

// A missing value leaves the field as it was. Those read as silent are optional; the others set
// lastError to 5, which does not make the load fail.
void ReadUa(SipMainInfo* ctx, const korv::reg::Key& k) {
  uint32_t v = 0;
  auto dw = [&](const char* name, uint32_t& out, bool silent) {
    if (ReadDword(k, name, out)) return true;
    if (!silent) ctx->lastError = 5;
    return false;
  };
  if (dw("UsePresence", v, true)) ctx->usePresence = v == 1;
  if (dw("WaitTimeBeforePlay", v, true)) ctx->waitTimeBeforePlay = static_cast<int>(v & 0xFFFF);
  if (dw("IntervalBeforeInvite", v, true) && v <= 3600) ctx->intervalBeforeInvite = static_cast<int>(v & 0xFFFF);
  if (!ReadString(k, "SipUAName", ctx->uaName)) ctx->lastError = 5;
  if (dw("SipOwnPortFix", v, false)) ctx->sipFixed = v == 1;
  // A missing port matters only when it is fixed; otherwise FinalPortCheck or the search in
  // KorvSip_CreateSipListenSocket finds one.
  if (ReadDword(k, "SipOwnPort", v)) ctx->sipPort = static_cast<uint16_t>(v);
  else if (ctx->sipFixed) ctx->lastError = 5;
  if (dw("SipOwnPortMin", v, false)) ctx->portMin = static_cast<int>(v);
  if (dw("SipOwnPortMax", v, false)) ctx->portMax = static_cast<int>(v);
  if (dw("RTPOwnPortFix", v, false)) ctx->rtpFixed = v == 1;
  if (ctx->rtpFixed && dw("RTPOwnPort", v, false)) ctx->rtpPort = static_cast<uint16_t>(v);
  if (dw("RTCPOwnPortFix", v, false)) ctx->rtcpFixed = v == 1;
  if (ctx->rtcpFixed && dw("RTCPOwnPort", v, false)) ctx->rtcpPort = static_cast<uint16_t>(v);
  for (const char* n : {"RTPOwnPortMin", "RTPOwnPortMax", "RTCPOwnPortMin", "RTCPOwnPortMax"}) dw(n, v, false);
  if (dw("SendInterval", v, false)) ctx->sendInterval = static_cast<int>(v);
  if (dw("MaxForward", v, false)) ctx->maxForwards = static_cast<int>(v);
  if (dw("Expires", v, false)) ctx->expires = static_cast<int>(v);
  if (dw("RecvWaitTime", v, false)) ctx->recvWaitTime = static_cast<int>(v);
  if (dw("NetworkRecvWaitTime", v, true)) ctx->netRecvWaitTime = static_cast<int>(v);
  // Values above 60000 are replaced by 5000, while a missing value keeps the present setting.
  if (dw("IntervalBeforeServerSwitch", v, true)) ctx->intervalBeforeServerSwitch = v <= 60000 ? static_cast<int>(v) : 5000;
  if (dw("RTPDelRecvCnt", v, false)) ctx->rtpDelRecvCnt = static_cast<int>(v);
  if (dw("PingWaitTime", v, false)) ctx->pingWaitTime = static_cast<int>(v);
  if (dw("PingMaxCnt", v, false)) ctx->pingMaxCnt = static_cast<int>(v);
  // Catches zero and also DWORDs that turn negative as int, such as 0xFFFFFFFF, which becomes -1.
  if (ctx->sendInterval <= 0) ctx->sendInterval = 20;
}

void ReadSdp(SipMainInfo* ctx, const korv::reg::Key& k) {
  uint32_t v = 0;
  auto dw = [&](const char* name, int& out) {
    if (ReadDword(k, name, v)) out = static_cast<int>(v);
    else ctx->lastError = 7;
  };
  auto str = [&](const char* name, std::string& out) {
    if (!ReadString(k, name, out)) ctx->lastError = 7;
  };
  dw("Version", ctx->sdpVersion);
  str("Owner", ctx->sdpOwner);
  // Replaces the time-based id set at the start of loading, which remains in use when the value is
  // missing.
  if (ReadDword(k, "SessionId", v)) ctx->sdpSessionId = std::to_string(v);
  else ctx->lastError = 7;
  str("SessionTitle", ctx->sdpSessionTitle);
  str("MediaType", ctx->sdpMediaType);
  str("Protocol", ctx->sdpProtocol);
  str("FormatList", ctx->sdpFormatList);
  str("CordicName", ctx->sdpCodec);
  dw("PayloadType", ctx->sdpPayloadType);
  dw("ClockRate", ctx->sdpClockRate);
  dw("ClockParam", ctx->sdpClockParam);
}

void FinalPortCheck(SipMainInfo* ctx, int& result) {
  // The range must hold at least three ports, one each for SIP, RTP and RTCP: 20000 to 20002
  // passes, 20000 to 20001 fails the load with 8.
  if (ctx->portMax - ctx->portMin < 2) {
    result = 0;
    ctx->lastError = 8;
    return;
  }
  int next = ctx->portMin;
  // A fixed port is taken as it is, even outside the range, and a port already inside it stays.
  // The others get the next number from portMin: with 20000 to 20010, SIP 0, RTP 20005 and RTCP 0
  // become 20000, 20005 and 20001.
  auto place = [&](uint16_t& port, bool fixed) {
    if (fixed) return;
    if (port < ctx->portMin || port > ctx->portMax) port = static_cast<uint16_t>(next++);
  };
  place(ctx->sipPort, ctx->sipFixed);
  place(ctx->rtpPort, ctx->rtpFixed);
  place(ctx->rtcpPort, ctx->rtcpFixed);
}

}  // namespace

extern "C" {

SipMainInfo* KorvSip_Create_MainInfo(void) {
  const uint32_t saved = KorvGetLastError();
  SipMainInfo* ctx = new (std::nothrow) SipMainInfo;
  if (!ctx) return nullptr;
  ctx->digits = QU_Str_Create(128);
  if (!ctx->digits) {
    delete ctx;
    return nullptr;
  }
  // The calls above may change the last error, so success puts the caller's value back. The
  // failure paths skip this and leave the error to be read.
  KorvSetLastError(saved);
  return ctx;
}

// The call threads stop first, since a running one could still use the sockets and strings
// released after them. The log line has to come before the delete because it takes its handle from
// ctx. Null is accepted.
void KorvSip_Free_MainInfo(SipMainInfo* ctx) {
  if (!ctx) return;
  StopCallThreads(ctx, true);
  KorvIP_SOCK_FreeSvrParam(ctx->sipSock);
  KorvIP_SOCK_FreeSvrParam(ctx->rtpSock);
  KorvIP_SOCK_FreeSvrParam(ctx->rtcpSock);
  Korv_LSock_Close(ctx->relay);
  QU_Str_Free(ctx->digits);
  Log(ctx, "%s: end.", "KorvSip_Free_MainInfo");
  delete ctx;
}

// Returns 0 for a null context, a missing stop event, an empty install path or too narrow a port
// range. Missing registry keys and values only show in lastError, with 1 returned and the defaults
// standing, so lastError alone does not mean failure.
int KorvSip_Load_FixedInfo(SipMainInfo* ctx) {
  if (!ctx) {
    KorvSetLastError(0);
    return 0;
  }
  const char* tag = "KorvSip_Lod";
  // Kept because ctx->log is cleared further down while failures after that point still need a
  // log.
  KorvLogHandle entryLog = ctx->log;
  int result = 1;
  ctx->lastError = 0;
  ctx->stopEvent = korv::NamedEvent::Open(kStopEventName);
  do {
    if (!ctx->stopEvent) {
      LogTo(entryLog, "%s: KorvXPOpenEvent() Failed. ErrCode=%d. [%s]", tag, 2, kStopEventName);
      ctx->lastError = 10;
      result = 0;
      break;
    }
    // A host name that does not resolve stops nothing: the address the
    // kernel sends from stands in (the service names it in Message.log).
    const korv::ownaddr::OwnAddress own = korv::ownaddr::Find();
    ctx->hostName = own.hostName;
    if (own.nameError != 0)
      LogTo(entryLog, "%s: KorvIP_SOCK_GetIPAddrFromHost() Failed. ErrCode=%d. [%s]; using [%s].", tag, own.nameError,
            own.hostName.c_str(), own.addr.c_str());
    const std::string addr = own.addr;
    ctx->ownAddrSaved = ctx->ownAddr = addr;
    // Defaults that do not come from the registry.
    ctx->log = ctx->log2 = nullptr;
    ctx->serverChosen = ctx->gatewayInUse = ctx->serverFromEntry = false;
    ctx->usePresence = false;
    ctx->svrAddr = ctx->ownAddr;
    ctx->svrPort = 5060;
    ctx->curPlainIndex = LoadIndex(false);
    ctx->curGatewayIndex = LoadIndex(true);
    ctx->uaName = ctx->svrUser = ctx->svrDisplay = "Korvane";
    ctx->svrPassword.clear();
    ctx->allow = "INVITE, ACK, BYE";
    // These point into the entries the two lists own, so they are reset together with the lists
    // and never outlive them.
    ctx->curPlain = ctx->curGateway = nullptr;
    ctx->plain.clear();
    ctx->gateway.clear();
    ctx->sdpSessionId = std::to_string(static_cast<long long>(std::time(nullptr)));
    ctx->sdpAddrType = "IP4";
    ctx->sdpConnAddr = ctx->ownAddr;
    ctx->nonceCount = 1;
    ctx->waitBeforePlayMark = true;
    if (korv::reg::InstallPath().empty()) {
      LogTo(entryLog, "%s: RegQueryValueEx() Failed. Rc=%d. [%s].", tag, 2, "PATH00");
      ctx->lastError = 3;
      result = 0;
      break;
    }
    std::unique_ptr<korv::reg::Key> ua;
    if (korv::reg::Key::Open(KeyPath("Setting\\IPPhone\\SipUA"), ua) == korv::reg::Status::Ok) {
      ReadServerLists(ctx, *ua);
      ReadUa(ctx, *ua);
    } else {
      ctx->lastError = 4;
    }
    std::unique_ptr<korv::reg::Key> sdp;
    if (korv::reg::Key::Open(KeyPath("Setting\\IPPhone\\SdpSetting"), sdp) == korv::reg::Status::Ok) {
      ReadSdp(ctx, *sdp);
    } else {
      ctx->lastError = 6;
    }
  } while (false);
  // Also runs after a break above, so a port range that is too narrow replaces the earlier error
  // code with 8.
  FinalPortCheck(ctx, result);
  // Has to follow the port check, which may have just assigned the RTP port.
  ctx->sdpMediaPort = ctx->rtpPort;
  return result;
}

// Call this after KorvSip_Load_FixedInfo, which sets both handles to null; until then Log writes
// nothing for the context.
void KorvSip_Set_LogInfo(SipMainInfo* ctx, KorvLogHandle log, KorvLogHandle log2) {
  if (!ctx) return;
  ctx->log = log;
  ctx->log2 = log2;
}

int KorvSip_GetLastError(SipMainInfo* ctx) { return ctx ? ctx->lastError.load() : -1; }

// The address buffer must hold 1026 bytes; longer text is cut and still terminated. Either pointer
// may be null. The result tells a gateway (1) from a plain server (0), and a null context also
// gives 0.
int KorvSip_Get_SvrInfo(SipMainInfo* ctx, char* address, uint16_t* port) {
  if (!ctx) return 0;
  if (address) std::snprintf(address, 1026, "%s", ctx->svrAddr.c_str());
  if (port) *port = ctx->svrPort;
  return ctx->gatewayInUse ? 1 : 0;
}

int KorvSip_Get_IntegerData(SipMainInfo* ctx, int which) {
  if (!ctx) return -1;
  if (which == 0) return ctx->intervalBeforeInvite < 3601 ? ctx->intervalBeforeInvite : 0;
  if (which == 1) return ctx->intervalBeforeServerSwitch;
  return -1;
}

uint16_t KorvSip_GetListenPort(void) { return g_listenPort; }

// Either pointer may be null. The port and error are those of the latest SIP bind failure, and
// both are 0 once the relay state has been set to 0.
int KorvSip_RelayState(uint16_t* failedPort, int* failedErr) {
  if (failedPort) *failedPort = g_failedPort;
  if (failedErr) *failedErr = g_failedErr;
  return g_relayState;
}

}  // extern "C"
