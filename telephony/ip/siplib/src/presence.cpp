// The presence query before a call: one SUBSCRIBE over the context's own
// SIP socket and the first relevant answer.
#include <cstring>

#include "context.h"
#include "kobjlib.h"
#include "sippresencelib.h"

using namespace siplib;

namespace {

// Asks, before a call is placed, whether the callee can be reached. KorvSip_Get_Presence_forTel
// makes sure that a server is chosen and skips the query when presence is off;
// KorvSip_Get_Presence subscribes, answers one challenge and evaluates the first valid message. A
// query that cannot be started returns 0, but once the SUBSCRIBE is out just a closed status does,
// so silence or an unreadable answer lets the call go on with the reason in lastError.
constexpr const char* kTag = "KorvSip_Prs";

// Zeroes the whole record first. Names too long for their fields are cut but stay terminated.
void Set(SipPresenceAddress& a, const std::string& user, const std::string& host, uint16_t port) {
  std::memset(&a, 0, sizeof a);
  std::snprintf(a.user, sizeof a.user, "%s", user.c_str());
  std::snprintf(a.host, sizeof a.host, "%s", host.c_str());
  a.port = port;
}

// The query needs a SIP socket of its own (the relay owns the listen port).
bool EnsureSipSocket(SipMainInfo* ctx) {
  if (ctx->sipSock) return true;
  // The loop variable is an int so that a portMax of 65535 still ends the loop; a 16-bit one would
  // wrap to 0.
  for (int p = ctx->portMin; p <= ctx->portMax; ++p) {
    // This overwrites the context's SIP port, and KorvSip_Set_CallInfo later puts the relay's port
    // there.
    ctx->sipPort = static_cast<uint16_t>(p);
    if (KorvSip_CreateSocket(ctx, 0)) return true;
  }
  return false;
}

}  // namespace

extern "C" {

int KorvSip_Get_Presence(SipMainInfo* ctx) {
  if (!ctx) return 0;
  ctx->lastError = 0;
  SipPresenceAddress target{}, sendTo{}, own{};
  const std::string& dest = ctx->destination;
  if (dest.find('@') != std::string::npos) {
    Korv_SipP_StringToAddr(dest.c_str(), 1, &target);
    target.port = 5060;
    sendTo = target;
  } else {
    Set(target, dest, ctx->svrAddr, 5060);
    Set(sendTo, ctx->svrUser, ctx->svrAddr, ctx->svrPort);
    Set(own, ctx->svrUser, ctx->svrAddr, 0);
  }
  if (!EnsureSipSocket(ctx)) {
    Log(ctx, "%s: Korv_SipP_InitSubscribe() Failed. ErrCode=%d.", kTag, 20023);
    ctx->lastError = 1;
    return 0;
  }
  // Known just now, because the port may have been found by the search above.
  own.port = static_cast<uint16_t>(ctx->sipSock->port);
  int code = 0;
  SipPresenceSubscription* sub = Korv_SipP_InitSubscribe(ctx->sipSock, &sendTo, &target, &own, &code);
  if (!sub) {
    Log(ctx, "%s: Korv_SipP_InitSubscribe() Failed. ErrCode=%d.", kTag, code);
    ctx->lastError = 1;
    KorvSetLastError(static_cast<uint32_t>(code));
    return 0;
  }
  int result = 1;
  uint32_t sysErr = 0;
  if (int rc = Korv_SipP_SendSubscribe(sub, 0); rc != 0) {
    Log(ctx, "%s: Korv_SipP_SendSubscribe() Failed. Rc=%d.", kTag, rc);
    ctx->lastError = 1;
    Korv_SipP_Unsubscribe(sub, 1);
    KorvSetLastError(static_cast<uint32_t>(rc));
    return 0;
  }
  bool answered = false, challenged = false;
  // Up to four receives, and time-outs and messages that do not belong to the subscription use
  // them up too.
  for (int attempt = 0; attempt < 4 && !answered; ++attempt) {
    SipPresenceMessage* m = Korv_SipP_ReceiveMessage(sub, 1, &code);
    if (!m) {
      sysErr = static_cast<uint32_t>(code);
      continue;
    }
    if (!Korv_SipP_IsValidResponseMessage(sub, m)) {
      Korv_SipP_FreeMessage(m);
      continue;
    }
    const int status = Korv_SipP_GetStatusCode(m);
    const int type = Korv_SipP_GetRequestType(m);
    // One challenge is answered. A second 401, or one whose data cannot be used, counts as the
    // answer and leaves lastError at 0.
    if (status == 401 && !challenged && Korv_SipP_SetAuthInfo(sub, m, ctx->svrPassword.c_str()) == 0) {
      // Asked for credentials: the same SUBSCRIBE again, answering the challenge.
      challenged = true;
      Korv_SipP_FreeMessage(m);
      // With -1 the loop's increment gives 0, so the repeated SUBSCRIBE gets four receives of its
      // own.
      if (Korv_SipP_SendSubscribe(sub, 0) == 0) attempt = -1;
      continue;
    }
    answered = true;
    sysErr = static_cast<uint32_t>(status);
    // Status 0 marks a request instead of a response; it is told apart by type and answered below.
    if (status != 0) {
      if (status != 200 && status != 202 && status != 401 && status != 407) {
        Log(ctx, "%s: Korv_SipP_GetStatusCode() Failed. Rc=%d.", kTag, status);
        ctx->lastError = 7;
      }
    } else if (type == 9) {
      Korv_SipP_SendResponse(sub, m, 200);
      SipPresenceInfo* info = Korv_SipP_ParsePresenceInfo(m, &code);
      if (!info) {
        Log(ctx, "%s: Korv_SipP_ParsePresenceInfo() Failed. ErrCode=%d.", kTag, code);
        ctx->lastError = 4;
      } else {
        int basic = 2;
        if (int rc = Korv_SipP_GetPresence_BasicStatus(info, &basic); rc != 0) {
          Log(ctx, "%s: Korv_SipP_GetPresence_BasicStatus() Failed. Rc=%d.", kTag, rc);
          ctx->lastError = 5;
        } else if (basic == KORV_SIPP_CLOSED) {
          Log(ctx, "%s: Korv_SipP_GetPresence_BasicStatus() Received Close.", kTag);
          ctx->lastError = 6;
          // The one outcome after sending that advises against the call.
          result = 0;
        }
        Korv_SipP_FreePresenceInfo(info);
      }
    } else if (type == 6) {
      Korv_SipP_SendResponse(sub, m, 200);
    } else {
      Korv_SipP_SendResponse(sub, m, 405);
    }
    Korv_SipP_FreeMessage(m);
  }
  if (!answered) ctx->lastError = 3;
  Korv_SipP_Unsubscribe(sub, 1);
  // Set after the unsubscribe, which could otherwise replace the value.
  KorvSetLastError(sysErr);
  return result;
}

int KorvSip_Get_Presence_forTel(SipMainInfo* ctx) {
  if (!ctx) return 0;
  ctx->lastError = 0;
  // Done even when presence is off, before the switch is looked at.
  if (!ctx->serverChosen) SelectServer(ctx);
  if (!ctx->usePresence) return 1;
  return KorvSip_Get_Presence(ctx);
}

}  // extern "C"
