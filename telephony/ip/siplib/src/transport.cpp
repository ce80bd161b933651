// Sockets of SIP, RTP and RTCP, receives with a time-out, the relay thread
// that owns the SIP port, and the NTP time stamp of RTCP.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "clibutil/errcode.h"
#include "clibutil/qumsg.h"
#include "context.h"
#include "kobjlib.h"

namespace siplib {

namespace {

std::mutex g_doorLogMu;
KorvLogHandle g_doorLog = nullptr;

// A bound that acted on a port, at most once a minute per address.
void DoorLine(const char* kind, const std::string& text) {
  std::lock_guard<std::mutex> l(g_doorLogMu);
  KorvLogHandle h = g_doorLog ? g_doorLog : LogOpen("System", "ippdmn.log");
  if (!h) return;
  LogPrintf(h, "%s: receiving limited on the %s ports. %s", "KorvSip_Door", kind, text.c_str());
  if (!g_doorLog) LogClose(h);
}

korv::netrecv::DatagramDoor& MakeDoor(const char* kind, korv::netrecv::DatagramBounds b) {
  auto* d = new korv::netrecv::DatagramDoor(b);  // lives as long as the process reads its ports
  d->SetPublic([kind](const std::string&, const std::string& text) { DoorLine(kind, text); });
  return *d;
}

}  // namespace

// SIP: the servers' answers and requests of a few calls and registrations.
korv::netrecv::DatagramDoor& SipDoor() {
  static korv::netrecv::DatagramDoor& d = MakeDoor("SIP", {.perAddress = 200, .perAddressBurst = 400, .inAll = 2000,
                                                           .inAllBurst = 4000, .maxBytes = kMsgBuf});
  return d;
}

// RTP: 50 packets a second of each call's voice. The bound in all leaves
// each of many flooding addresses a share above a voice's rate, so a
// callee's keys get through whoever else sends.
korv::netrecv::DatagramDoor& RtpDoor() {
  static korv::netrecv::DatagramDoor& d = MakeDoor("RTP", {.perAddress = 500, .perAddressBurst = 1000, .inAll = 20000,
                                                           .inAllBurst = 40000, .maxBytes = 65535});
  return d;
}

void SetDoorLog(KorvLogHandle log) {
  std::lock_guard<std::mutex> l(g_doorLogMu);
  g_doorLog = log;
}

int LRcv(KorvLSock* sock, korv::Waitable* stop, char* buffer, size_t size, size_t* length, int seconds,
         KorvLogHandle log) {
  return LRcvMs(sock, stop, buffer, size, length, static_cast<int64_t>(seconds < 0 ? 0 : seconds) * 1000, log);
}

int LRcvMs(KorvLSock* sock, korv::Waitable* stop, char* buffer, size_t size, size_t* length, int64_t ms,
           KorvLogHandle log) {
  *length = 0;
  const int64_t deadline = NowNs() + (ms < 0 ? 0 : ms) * 1000000;
  for (;;) {
    const int64_t left = deadline - NowNs();
    if (left <= 0) return 3;
    korv::FdWaitable readable(Korv_LSock_GetFd(sock));
    std::vector<korv::Waitable*> w{&readable};
    if (stop) w.push_back(stop);
    size_t index = 0;
    korv::WaitResult r = korv::WaitAny(w, static_cast<uint32_t>((left + 999999) / 1000000), &index);
    if (r == korv::WaitResult::Timeout) return 3;
    if (r == korv::WaitResult::Failed) {
      LogTo(log, "%s: Failed to WaitForSingleObject(SVCSTOP). (code:%d, LE:%d)", "KorvSip_LRcv", 2, errno);
      return 2;
    }
    if (index == 1) return 4;
    uint32_t bytes = 0;
    int rc = Korv_LSock_Peek(sock, &bytes);
    if (rc != 0) {
      LogTo(log, "%s: Failed to Korv_LSock_Peek(). (code:%d, LE:%d)", "KorvSip_LRcv", rc, Korv_LSock_GetSysError(sock));
      return 2;
    }
    if (bytes == 0) continue;
    uint32_t got = 0;
    rc = Korv_LSock_Recv(sock, buffer, size, &got);
    if (rc != 0 && rc != KORV_LSOCK_E_BUF_NOT_ENOUGH) {
      LogTo(log, "%s: Failed to Korv_LSock_Peek(). (code:%d, LE:%d)", "KorvSip_LRcv", rc, Korv_LSock_GetSysError(sock));
      return 1;
    }
    *length = got;
    return 0;
  }
}

}  // namespace siplib

using namespace siplib;

extern "C" {

int KorvSip_Sock_RecvData(int sock, KorvHandle stopEvent, char* buffer, int size, int* length, int seconds) {
  if (!buffer || !length || size <= 0) return 2;
  *length = 0;
  // The stop handle of kobjlib is tested between short waits.
  const int64_t deadline = NowNs() + static_cast<int64_t>(seconds < 0 ? 0 : seconds) * 1000000000;
  for (;;) {
    if (stopEvent && KorvWaitForSingleObject(stopEvent, 0) == KORV_WAIT_OBJECT_0) return 4;
    const int64_t left = deadline - NowNs();
    if (left <= 0) return 3;
    const int slice = stopEvent ? std::min<int64_t>(left / 1000000 + 1, 100) : left / 1000000 + 1;
    pollfd p{sock, POLLIN, 0};
    int n = ::poll(&p, 1, slice);
    if (n < 0) {
      if (errno == EINTR) continue;
      KorvSetLastError(static_cast<uint32_t>(errno));
      return 2;
    }
    if (n == 0) continue;
    // One datagram within the door's bounds; what it drops is read past.
    bool got = false;
    const int r = SipDoor().Drain(
        sock,
        [&](const char* data, size_t len, const sockaddr_storage&) {
          const size_t take = std::min(len, static_cast<size_t>(size));
          std::memcpy(buffer, data, take);
          *length = static_cast<int>(take);
          got = true;
        },
        1);
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      KorvSetLastError(static_cast<uint32_t>(errno));
      return 1;
    }
    if (got) return 0;
  }
}

int KorvSip_CreateSocket(SipMainInfo* ctx, int kind) {
  if (!ctx || kind < 0 || kind > 2) return 0;
  ctx->lastError = 0;
  static const char* names[] = {"SIP", "RTP", "RTCP"};
  static const int allocCodes[] = {3, 6, 9}, createCodes[] = {4, 7, 10};
  KorvIpSvrParam** rec = kind == 0 ? &ctx->sipSock : kind == 1 ? &ctx->rtpSock : &ctx->rtcpSock;
  const uint16_t port = kind == 0 ? ctx->sipPort : kind == 1 ? ctx->rtpPort : ctx->rtcpPort;
  KorvIP_SOCK_FreeSvrParam(*rec);
  *rec = nullptr;
  KorvIpLogTarget quiet{};  // the library logs its own failure lines below
  quiet.hLog = nullptr;
  KorvIpSvrParam* r = KorvIP_SOCK_AllocSvrParam(KORVIP_PROTO_UDP, port, 5, 0, "ADDR_ANY", &quiet);
  if (!r) {
    Log(ctx, "%s: KorvIP_SOCK_AllocSvrParam() Failed. ErrCode=%d. [%s].", "KorvSip_CrtSkt",
        static_cast<int>(KorvGetLastError()), names[kind]);
    ctx->lastError = allocCodes[kind];
    return 0;
  }
  // Bound by the door, which reads them; the record sends from them and closes them.
  std::string why;
  const std::vector<int> fds = korv::netrecv::BindDatagrams("ADDR_ANY", port, why);
  if (fds.empty() && kind == 0) SetSipBindFailure(port, errno);
  if (KorvIP_SOCK_AdoptSockets(r, fds.data(), static_cast<int>(fds.size())) <= 0) {
    const uint32_t le = KorvGetLastError();
    Log(ctx, "%s: KorvIP_SOCK_CreateNotListenSocket() Failed. ErrCode=%d. [%s]. %s", "KorvSip_CrtSkt",
        static_cast<int>(le), names[kind], why.c_str());
    KorvIP_SOCK_FreeSvrParam(r);
    KorvSetLastError(le);
    ctx->lastError = createCodes[kind];
    return 0;
  }
  *rec = r;
  return 1;
}

int KorvSip_CreateSipListenSocket(SipMainInfo* ctx) {
  if (!ctx) return 0;
  if (ctx->sipFixed) {
    if (KorvSip_CreateSocket(ctx, 0)) {
      Log(ctx, "%s: SipPort=%d listen.", "CreateSipListenSocket", ctx->sipPort);
      SetListenPort(ctx->sipPort);
      return 1;
    }
  } else {
    for (int p = ctx->portMin; p <= ctx->portMax; ++p) {
      ctx->sipPort = static_cast<uint16_t>(p);
      if (KorvSip_CreateSocket(ctx, 0)) {
        Log(ctx, "%s: SipPort=%d listen.", "CreateSipListenSocket", p);
        SetListenPort(ctx->sipPort);
        return 1;
      }
    }
  }
  ctx->lastError = 2;
  return 0;
}

void KorvSip_GetNtpTime(uint32_t* seconds, uint32_t* fraction) {
  // Wall-clock time, as RTCP receivers compare it with their own clocks.
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const uint32_t sec = static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) + 2208988800ull);
  const uint32_t frac = static_cast<uint32_t>((static_cast<uint64_t>(ts.tv_nsec) << 32) / 1000000000ull);
  if (seconds) *seconds = htonl(sec);
  if (fraction) *fraction = htonl(frac);
}

}  // extern "C"
