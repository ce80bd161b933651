// Call tear-down: BYE from our side, and the watch that answers the callee's BYE.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "context.h"
#include "kobjlib.h"

using namespace siplib;

namespace {

template <typename... A>
void Add(std::string& s, const char* fmt, A... args) {
  char line[4096];
  std::snprintf(line, sizeof line, fmt, args...);
  s += line;
}

}  // namespace

extern "C" {

void KorvSip_Send_200OK(KorvLSock* link, const SipResponseRecord* req, SipMainInfo* ctx) {
  if (!link || !req || !ctx) return;
  std::string s = "SIP/2.0 200 OK\r\n";
  // Every Via in order with its parameters, so the answer finds its way back through proxies.
  if (req->vias.empty()) Add(s, "Via: %s;branch=%s\r\n", req->via.c_str(), req->branch.c_str());
  for (const std::string& v : req->vias) s += "Via: " + v + "\r\n";
  s += "To: " + req->toValue;
  s += "From: " + req->fromValue;
  Add(s, "Call-ID: %s\r\n", req->callId.c_str());
  Add(s, "CSeq: %s\r\n", req->cseq.c_str());
  Add(s, "Contact: %s\r\n", req->toUri.c_str());
  Add(s, "Content-Length: %d\r\n\r\n", 0);
  Korv_LSock_Send(link, s.data(), s.size());
}

int KorvSip_Bye(SipMainInfo* ctx) {
  const char* tag = "KorvSip_Bye";
  if (!ctx) return 0;
  StopCallThreads(ctx, false);
  ctx->lastError = 0;
  if (ctx->byeReceived) {
    Log(ctx, "%s: Already Received BYE.", tag);
    ctx->lastError = 11;
    return 1;
  }
  const std::string& dest = ctx->destination;
  if (dest.empty()) {
    Log(ctx, "%s: Param Error. No ToSipURI.", tag);
    ctx->lastError = 1;
    return 0;
  }
  // No call on this context: nothing to end, and nobody would answer.
  if (ctx->callId.empty()) {
    Log(ctx, "%s: Param Error. No call.", tag);
    ctx->lastError = 1;
    return 0;
  }
  const bool viaServer = dest.find('@') == std::string::npos;
  const std::string target = viaServer ? dest + "@" + ctx->svrAddr : dest;
  if (!MakeBranch(ctx->branch)) {
    Log(ctx, "%s: KorvSip_Get_Branch() Failed. ErrCode=%d.", tag, static_cast<int>(KorvGetLastError()));
    ctx->lastError = 4;
    return 0;
  }
  if (!MakeTag(ctx->tag)) {
    Log(ctx, "%s: KorvSip_Get_Tag() Failed. ErrCode=%d.", tag, static_cast<int>(KorvGetLastError()));
    ctx->lastError = 5;
    return 0;
  }
  std::string s;
  if (viaServer) Add(s, "%s sip:%s;maddr=%s SIP/2.0\r\n", "BYE", target.c_str(), ctx->svrAddr.c_str());
  else Add(s, "%s sip:%s SIP/2.0\r\n", "BYE", target.c_str());
  Add(s, "Via: SIP/2.0/UDP %s:%d;branch=%s\r\n", ctx->ownAddr.c_str(), ctx->sipPort, ctx->branch.c_str());
  if (viaServer && !ctx->resp.contact.empty()) Add(s, "Route: %s\r\n", RouteValue(ctx->resp.contact).c_str());
  Add(s, "Max-Forwards: %d\r\n", ctx->maxForwards);
  Add(s, "User-Agent: %s\r\n", ctx->uaName.c_str());
  s += "To: " + ctx->resp.toValue;
  s += "From: " + ctx->resp.fromValue;
  Add(s, "Call-ID: %s\r\n", ctx->callId.c_str());
  Add(s, "CSeq: %d %s\r\n", ctx->cseq, "BYE");
  Add(s, "Content-Length: %d\r\n\r\n", 0);
  if (int rc = Korv_LSock_Send(ctx->relay, s.data(), s.size()); rc != 0) {
    Log(ctx, "%s: Korv_LSock_Send() Failed. Rc=%d. ErrCode=%d. [BYE]", tag, rc, Korv_LSock_GetSysError(ctx->relay));
    ctx->lastError = 6;
    return 0;
  }
  Log(ctx, "%s: Send[BYE].", tag);
  const int64_t sent = NowNs();
  const int64_t limit = static_cast<int64_t>(ctx->netRecvWaitTime) * 1000000000;
  // Timer E: the BYE goes again at T1, doubling up to T2, until a final answer.
  int64_t interval = kT1Ms, nextRetx = sent + kT1Ms * 1000000;
  bool provisional = false;
  std::vector<char> buf(kMsgBuf + 1);
  uint32_t sysErr = 0;
  int result = 0;
  bool anyMessage = false;
  for (;;) {
    const int64_t now = NowNs();
    const int64_t left = limit - (now - sent);
    if (left <= 0) {
      if (anyMessage) Log(ctx, "%s: RecvData Timeout.", tag);
      ctx->lastError = anyMessage ? 9 : 7;
      break;
    }
    const int64_t waitNs = std::min(left, std::max<int64_t>(nextRetx - now, 0));
    size_t len = 0;
    int rc = LRcvMs(ctx->relay, nullptr, buf.data(), kMsgBuf, &len, (waitNs + 999999) / 1000000, ctx->log);
    if (rc == 3) {
      if (NowNs() >= nextRetx && NowNs() - sent < limit) {
        if (Korv_LSock_Send(ctx->relay, s.data(), s.size()) == 0) Log(ctx, "%s: Send[BYE] again.", tag);
        interval = provisional ? kT2Ms : std::min(interval * 2, kT2Ms);
        nextRetx = NowNs() + interval * 1000000;
      }
      continue;
    }
    if (rc == 1) {
      ctx->lastError = 7;
      break;
    }
    if (rc != 0) {
      ctx->lastError = 8;
      break;
    }
    anyMessage = true;
    buf[len] = '\0';
    SipResponseRecord r;
    ScanResponse(buf.data(), len, r);
    if (r.branch == ctx->branch && !r.status.empty()) {
      const int status = std::atoi(r.status.c_str());
      Log(ctx, "%s: Recv[%d].", tag, status);
      if (status / 100 == 1) {
        provisional = true;
        continue;
      }
      ctx->resp = r;
      if (status / 100 == 2) {
        result = 1;
        break;
      }
      ctx->lastError = 10;
      sysErr = static_cast<uint32_t>(status);
      break;
    }
  }
  KorvSetLastError(sysErr);
  return result;
}

}  // extern "C"

namespace siplib {

unsigned ByeWatchThread(SipMainInfo* ctx) {
  const char* tag = "KorvSip_Sip";
  if (!ctx) return 1;
  Log(ctx, "%s: Start.", tag);
  std::shared_ptr<CallSync> sync = ctx->sync;
  std::vector<char> buf(kMsgBuf + 1);
  // The end event also ends a read under way, so a hang-up does not wait out the second.
  korv::FdWaitable ended(sync->SipEndFd());
  unsigned rc = 0;
  for (;;) {
    if (sync->HoldsRecv()) sync->ReleaseRecv();
    if (!sync->AcquireRecv(true)) {
      Log(ctx, "%s: End Event Signaled.", tag);
      break;
    }
    if (ctx->byeReceived) {
      sync->ReleaseRecv();
      sync->WaitSipEnd();  // idle until told to end
      Log(ctx, "%s: End Event Signaled.", tag);
      break;
    }
    size_t len = 0;
    int r = LRcv(ctx->relay, &ended, buf.data(), kMsgBuf, &len, 1, ctx->log);
    if (r == 3 || r == 4) continue;
    if (r == 1) {
      rc = 1;
      break;
    }
    if (r != 0) {
      rc = 2;
      break;
    }
    buf[len] = '\0';
    if (len >= 3 && strncasecmp(buf.data(), "BYE", 3) == 0) {
      SipResponseRecord req;
      ScanResponse(buf.data(), len, req);
      Log(ctx, "%s: Recv[BYE]", tag);
      ctx->byeReceived = true;
      KorvSip_Send_200OK(ctx->relay, &req, ctx);
      Log(ctx, "%s: Send[200]", tag);
    }
  }
  if (sync->HoldsRecv()) sync->ReleaseRecv();
  Log(ctx, "%s: End. Rc=%u. ErrCode=%d.", tag, rc, static_cast<int>(KorvGetLastError()));
  return rc;
}

}  // namespace siplib
