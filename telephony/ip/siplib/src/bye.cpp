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

// A response to a request of the callee: its Vias (every one in order with
// its parameters, so the answer finds its way back through proxies), To,
// From, Call-ID and CSeq as received, then the given lines and body.
std::string Response(const SipResponseRecord& req, const char* statusLine, const std::string& contact,
                     const std::string& extra, const std::string& body) {
  std::string s = std::string(statusLine) + "\r\n";
  if (req.vias.empty()) Add(s, "Via: %s;branch=%s\r\n", req.via.c_str(), req.branch.c_str());
  for (const std::string& v : req.vias) s += "Via: " + v + "\r\n";
  s += "To: " + req.toValue;
  s += "From: " + req.fromValue;
  Add(s, "Call-ID: %s\r\n", req.callId.c_str());
  Add(s, "CSeq: %s\r\n", req.cseq.c_str());
  if (!contact.empty()) Add(s, "Contact: %s\r\n", contact.c_str());
  s += extra;
  if (!body.empty()) s += "Content-Type: application/sdp\r\n";
  Add(s, "Content-Length: %d\r\n\r\n", static_cast<int>(body.size()));
  return s + body;
}

// The first word of a request: its method.
std::string MethodOf(std::string_view text) {
  const size_t sp = text.find_first_of(" \r\n");
  return std::string(text.substr(0, sp == std::string_view::npos ? text.size() : sp).substr(0, 32));
}

}  // namespace

extern "C" {

void KorvSip_Send_200OK(KorvLSock* link, const SipResponseRecord* req, SipMainInfo* ctx) {
  if (!link || !req || !ctx) return;
  const std::string s = Response(*req, "SIP/2.0 200 OK", req->toUri, "", "");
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

void ServeDialog(SipMainInfo* ctx, const char* text, size_t length) {
  const char* tag = "KorvSip_Sip";
  DialogState& d = ctx->dialog;
  const std::string_view all(text, length);
  SipResponseRecord m;
  ScanResponse(text, length, m);
  if (all.starts_with("SIP/")) {
    // The callee repeats its 2xx until our ACK reaches it: each repeat gets the ACK again.
    const int status = std::atoi(m.status.c_str());
    if (status / 100 == 2 && CSeqMethod(m.cseq) == "INVITE" && std::atoi(m.cseq.c_str()) == d.inviteCseq &&
        !d.ack.empty()) {
      Log(ctx, "%s: Recv[%d] again.", tag, status);
      if (Korv_LSock_Send(ctx->relay, d.ack.data(), d.ack.size()) == 0) Log(ctx, "%s: Send[ACK] again.", tag);
    }
    return;
  }
  const std::string method = MethodOf(all);
  if (method.size() == 3 && strncasecmp(method.c_str(), "BYE", 3) == 0) {
    Log(ctx, "%s: Recv[BYE]", tag);
    ctx->byeReceived = true;
    d.pending.clear();
    KorvSip_Send_200OK(ctx->relay, &m, ctx);
    Log(ctx, "%s: Send[200]", tag);
    return;
  }
  Log(ctx, "%s: Recv[%s]", tag, method.c_str());
  if (method == "ACK") {
    if (!d.pending.empty() && std::atoi(m.cseq.c_str()) == d.pendingCseq) d.pending.clear();
    return;
  }
  std::string contact;
  Add(contact, "<sip:%s@%s:%d>", ctx->svrUser.c_str(), ctx->ownAddr.c_str(), ctx->sipPort);
  std::string response;
  int status = 200;
  if (ctx->byeReceived) {
    status = 481;
    response = Response(m, "SIP/2.0 481 Call/Transaction Does Not Exist", "", "", "");
  } else if (method == "INVITE") {
    // A session refresh or a hold: the call goes on with our media as it is.
    response = Response(m, "SIP/2.0 200 OK", contact, "", d.sdp);
    d.pending = response;
    d.pendingCseq = std::atoi(m.cseq.c_str());
    d.intervalMs = kT1Ms;
    d.nextRetxNs = NowNs() + kT1Ms * 1000000;
    d.giveUpNs = NowNs() + 64 * kT1Ms * 1000000;
  } else if (method == "UPDATE") {
    // An offer in the UPDATE is answered with our SDP, a refresh without one plainly.
    response = Response(m, "SIP/2.0 200 OK", contact, "", m.contentLength.empty() || std::atol(m.contentLength.c_str()) == 0 ? "" : d.sdp);
  } else if (method == "INFO") {
    response = Response(m, "SIP/2.0 200 OK", "", "", "");
  } else if (method == "OPTIONS") {
    response = Response(m, "SIP/2.0 200 OK", contact, "Allow: " + ctx->allow + "\r\n", "");
  } else if (method == "CANCEL") {
    // Every request of the callee is answered at once: nothing is left to cancel.
    status = 481;
    response = Response(m, "SIP/2.0 481 Call/Transaction Does Not Exist", "", "", "");
  } else {
    status = 501;
    response = Response(m, "SIP/2.0 501 Not Implemented", "", "", "");
  }
  if (Korv_LSock_Send(ctx->relay, response.data(), response.size()) == 0) Log(ctx, "%s: Send[%d]", tag, status);
}

int64_t DialogTimerNs(const SipMainInfo* ctx) { return ctx->dialog.pending.empty() ? 0 : ctx->dialog.nextRetxNs; }

void DialogTimer(SipMainInfo* ctx) {
  DialogState& d = ctx->dialog;
  if (d.pending.empty()) return;
  const int64_t now = NowNs();
  if (now >= d.giveUpNs) {
    Log(ctx, "%s: No ACK to our 200 for the re-INVITE.", "KorvSip_Sip");
    d.pending.clear();
    return;
  }
  if (now < d.nextRetxNs) return;
  if (Korv_LSock_Send(ctx->relay, d.pending.data(), d.pending.size()) == 0) Log(ctx, "%s: Send[200] again.", "KorvSip_Sip");
  d.intervalMs = std::min(d.intervalMs * 2, kT2Ms);
  d.nextRetxNs = now + d.intervalMs * 1000000;
}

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
    // After the callee's BYE the watch goes on reading: a repeated BYE is answered again.
    int64_t waitMs = 1000;
    if (const int64_t due = DialogTimerNs(ctx); due != 0)
      waitMs = std::clamp<int64_t>((due - NowNs() + 999999) / 1000000, 1, 1000);
    size_t len = 0;
    int r = LRcvMs(ctx->relay, &ended, buf.data(), kMsgBuf, &len, waitMs, ctx->log);
    if (r == 3) {
      DialogTimer(ctx);
      continue;
    }
    if (r == 4) continue;
    if (r == 1) {
      rc = 1;
      break;
    }
    if (r != 0) {
      rc = 2;
      break;
    }
    buf[len] = '\0';
    ServeDialog(ctx, buf.data(), len);
    DialogTimer(ctx);
  }
  if (sync->HoldsRecv()) sync->ReleaseRecv();
  Log(ctx, "%s: End. Rc=%u. ErrCode=%d.", tag, rc, static_cast<int>(KorvGetLastError()));
  return rc;
}

}  // namespace siplib
