// Registration of the configured accounts through the relay: REGISTER,
// one digest answer, refresh at half the lifetime, back-off, unregistration.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "clibutil/errcode.h"
#include "context.h"
#include "sipdigest.h"
#include "kobjlib.h"
#include "logcore.h"

using namespace siplib;

namespace {

constexpr const char* kTag = "KorvSip_Reg";

struct RegThread {
  std::thread thread;
};

std::string BuildRegister(SipMainInfo* ctx, const std::string& auth) {
  char line[4096];
  std::string s;
  auto add = [&](const char* fmt, auto... args) {
    std::snprintf(line, sizeof line, fmt, args...);
    s += line;
  };
  add("%s sip:%s SIP/2.0\r\n", "REGISTER", ctx->svrAddr.c_str());
  add("Via: SIP/2.0/UDP %s:%d;branch=%s\r\n", ctx->ownAddr.c_str(), ctx->sipPort, ctx->branch.c_str());
  add("Max-Forwards: %d\r\n", ctx->maxForwards);
  if (!ctx->svrDisplay.empty())
    add("To: \"%s\" <sip:%s@%s:%d>\r\n", ctx->svrDisplay.c_str(), ctx->svrUser.c_str(), ctx->svrAddr.c_str(), ctx->svrPort);
  else
    add("To: <sip:%s@%s:%d>\r\n", ctx->svrUser.c_str(), ctx->svrAddr.c_str(), ctx->svrPort);
  if (!ctx->svrDisplay.empty())
    add("From: \"%s\" <sip:%s@%s>;tag=%s\r\n", ctx->svrDisplay.c_str(), ctx->svrUser.c_str(), ctx->svrAddr.c_str(),
        ctx->tag.c_str());
  else
    add("From: <sip:%s@%s>;tag=%s\r\n", ctx->svrUser.c_str(), ctx->svrAddr.c_str(), ctx->tag.c_str());
  add("Call-ID: %s\r\n", ctx->callId.c_str());
  add("CSeq: %d %s\r\n", ctx->cseq, "REGISTER");
  ++ctx->cseq;
  add("Contact: <sip:%s@%s:%d>\r\n", ctx->svrUser.c_str(), ctx->ownAddr.c_str(), ctx->sipPort);
  add("Expires: %d\r\n", ctx->expires);
  add("User-Agent: %s\r\n", ctx->uaName.c_str());
  add("Content-Length: %d\r\n", 0);
  s += auth;
  s += "\r\n";
  return s;
}

// The expires parameter of the Contact of a 200 that names our own binding
// (or of its first Contact when none does); empty when there is none.
std::string OwnGrant(const char* text, SipMainInfo* ctx) {
  const std::string_view all(text);
  const std::string ours = "@" + ctx->ownAddr + ":" + std::to_string(ctx->sipPort);
  std::string first;
  size_t from = 0;
  // "Contact" finds its compact form "m" too.
  while (from < all.size()) {
    size_t next = 0;
    const std::string value = sipdigest::HeaderValue(all, "Contact", from, &next);
    if (value.empty()) break;
    from = next;
    // One header may list several bindings.
    size_t p = 0;
    while (p < value.size()) {
      size_t e = p;
      bool inAngle = false, inQuote = false;
      while (e < value.size() && (inAngle || inQuote || value[e] != ',')) {
        if (value[e] == '"') inQuote = !inQuote;
        else if (!inQuote && value[e] == '<') inAngle = true;
        else if (!inQuote && value[e] == '>') inAngle = false;
        ++e;
      }
      const std::string binding = value.substr(p, e - p);
      p = e + 1;
      SipResponseRecord one;
      const std::string line = "Contact: " + binding + "\r\n\r\n";
      ScanResponse(line.c_str(), line.size(), one);
      if (one.contactExpires.empty()) continue;
      if (one.contact.find(ours) != std::string::npos) return one.contactExpires;
      if (first.empty()) first = one.contactExpires;
    }
  }
  return first;
}

// Sends and waits for the final answer: 1 registered, 0 failed, 2 challenged.
int Exchange(SipMainInfo* ctx, const std::string& msg, bool afterChallenge) {
  if (int rc = Korv_LSock_Send(ctx->relay, msg.data(), msg.size()); rc != 0) {
    Log(ctx, "%s: Failed to Korv_LSock_Send().(code:%d, LE:%d)", kTag, rc, Korv_LSock_GetSysError(ctx->relay));
    ctx->lastError = 106;
    return 0;
  }
  Log(ctx, "%s: Send[REGISTER].", kTag);
  const int64_t sent = NowNs();
  const int64_t wait = static_cast<int64_t>(ctx->netRecvWaitTime) * 1000000000;
  std::vector<char> buf(kMsgBuf + 1);
  // An unregistration goes on while the service stops.
  korv::NamedEvent* stop = ctx->expires > 0 ? ctx->stopEvent.get() : nullptr;
  // Timer E over UDP: the REGISTER goes again at T1, doubling up to T2 (T2
  // once the registrar is proceeding), until a final answer.
  int64_t interval = kT1Ms, nextRetx = sent + kT1Ms * 1000000;
  bool proceeding = false, passedOver = false;
  for (;;) {
    const int64_t now = NowNs();
    const int64_t left = wait - (now - sent);
    if (left <= 0) {
      if (passedOver) Log(ctx, "%s: RecvData Timeout.", kTag);
      ctx->lastError = passedOver ? 110 : 107;
      return 0;
    }
    const int64_t waitNs = std::min(left, std::max<int64_t>(nextRetx - now, 0));
    size_t len = 0;
    int rc = LRcvMs(ctx->relay, stop, buf.data(), kMsgBuf, &len, (waitNs + 999999) / 1000000, ctx->log);
    if (rc == 3) {
      if (NowNs() >= nextRetx && NowNs() - sent < wait) {
        if (Korv_LSock_Send(ctx->relay, msg.data(), msg.size()) == 0) Log(ctx, "%s: Send[REGISTER] again.", kTag);
        interval = proceeding ? kT2Ms : std::min(interval * 2, kT2Ms);
        nextRetx = NowNs() + interval * 1000000;
      }
      continue;
    }
    if (rc == 1) {
      ctx->lastError = 107;
      return 0;
    }
    if (rc == 2) {
      ctx->lastError = 108;
      return 0;
    }
    if (rc == 4) {
      Log(ctx, "%s: Korvane Service Stopped!", kTag);
      ctx->lastError = 114;
      return 0;
    }
    buf[len] = '\0';
    ScanResponse(buf.data(), len, ctx->resp);
    if (ctx->resp.branch == ctx->branch) {
      const int status = std::atoi(ctx->resp.status.c_str());
      Log(ctx, "%s: Recv[%d].", kTag, status);
      const int cls = status >= 0 && status <= 699 ? status / 100 : 0;
      if (cls == 2) {
        // The registrar's grant for our binding: its Contact's expires, else the Expires header.
        const std::string own = OwnGrant(buf.data(), ctx);
        int granted = std::atoi((own.empty() ? ctx->resp.expires : own).c_str());
        if (ctx->expires > 0) ctx->expires = granted > 0 ? granted : 3600;
        return 1;
      }
      if (cls != 1) {
        if ((status == 401 || status == 407) && !afterChallenge) return 2;
        ctx->lastError = 109;
        KorvSetLastError(static_cast<uint32_t>(status));
        return 0;
      }
      if (!proceeding) {
        proceeding = true;
        interval = kT2Ms;
        nextRetx = NowNs() + kT2Ms * 1000000;
      }
    }
    passedOver = true;
  }
}

void RegisterThread(SipMainInfo* ctx);

}  // namespace

extern "C" {

int KorvSip_Register_Regist(SipMainInfo* ctx) {
  if (!ctx) return 0;
  ctx->lastError = 0;
  if (ctx->expires > 0 && StopSignalled(ctx)) {
    Log(ctx, "%s: Korvane Service Already Stopped!", kTag);
    ctx->lastError = 114;
    return 0;
  }
  if (ctx->svrAddr.empty() || ctx->svrUser.empty()) {
    Log(ctx, "%s: Param Error. SvrAddr[%s]. SipURI[%s]", kTag, ctx->svrAddr.c_str(), ctx->svrUser.c_str());
    ctx->lastError = 101;
    return 0;
  }
  if (!MakeBranch(ctx->branch)) {
    Log(ctx, "%s: KorvSip_Get_Branch() Failed. ErrCode=%d.", kTag, static_cast<int>(KorvGetLastError()));
    ctx->lastError = 103;
    return 0;
  }
  if (!MakeTag(ctx->tag)) {
    Log(ctx, "%s: KorvSip_Get_Tag() Failed. ErrCode=%d.", kTag, static_cast<int>(KorvGetLastError()));
    ctx->lastError = 104;
    return 0;
  }
  if (ctx->callId.empty()) {
    std::string u;
    if (!MakeUuid(u)) {
      Log(ctx, "%s: KorvSip_Get_Uuid() Failed. ErrCode=%d.", kTag, static_cast<int>(KorvGetLastError()));
      ctx->lastError = 105;
      return 0;
    }
    ctx->callId = u + "@" + ctx->ownAddr;
  }
  Log(ctx, "%s: Call-ID=[%s]", kTag, ctx->callId.c_str());
  int r = Exchange(ctx, BuildRegister(ctx, ""), false);
  if (r != 2) return r;
  ++ctx->nonceCount;
  std::string response, cnonce;
  const bool user = ctx->resp.status == "401";
  if (!Digest(response, nullptr, !user, ctx->svrUser.c_str(), ctx->svrPassword.c_str(), ctx->svrAddr.c_str(), "REGISTER",
              ctx->resp.realm.c_str(), ctx->resp.nonce.c_str(), ctx->resp.qop.c_str(), &cnonce, ctx->nonceCount)) {
    Log(ctx, "%s: KorvSip_Sip_MsgDigestPrxy_Qop() Failed.", kTag);
    ctx->lastError = 111;
    return 0;
  }
  const SipResponseRecord challenge = ctx->resp;
  if (!MakeBranch(ctx->branch)) {
    ctx->lastError = 103;
    return 0;
  }
  if (!MakeTag(ctx->tag)) {
    ctx->lastError = 104;
    return 0;
  }
  const std::string auth = AuthLine(!user, challenge, ctx->svrAddr, ctx->svrUser, cnonce, ctx->nonceCount, response, false);
  return Exchange(ctx, BuildRegister(ctx, auth), true);
}

int KorvSip_Register_Delete(SipMainInfo* ctx) {
  if (!ctx) return 0;
  const int saved = ctx->expires;
  ctx->expires = 0;
  int r = KorvSip_Register_Regist(ctx);
  ctx->expires = saved;
  return r;
}

int KorvSip_Register_Delete_forTel(SipMainInfo* ctx) {
  if (!ctx) return 0;
  if (ctx->destination.find('@') != std::string::npos) {
    ctx->lastError = 113;
    return 1;
  }
  SipServerInfo* e = ctx->routedByPrefix ? ctx->curGateway : ctx->curPlain;
  if (e && e->regist) return KorvSip_Register_Delete(ctx);
  return 1;
}

int KorvSip_Register_Regist_forTel(int serverIndex, const char* prefix, KorvLogHandle log, void** thread) {
  if (!prefix || !thread) {
    LogTo(log, "%s: invalid null args.", kTag);
    return 9001;
  }
  *thread = nullptr;
  SipMainInfo* ctx = KorvSip_Create_MainInfo();
  if (!ctx) {
    LogTo(log, "%s: Failed to KorvSip_Create_MainInfo().(LE:%d)", kTag, static_cast<int>(KorvGetLastError()));
    return 1001;
  }
  if (!KorvSip_Load_FixedInfo(ctx)) {
    LogTo(log, "%s: Failed to KorvSip_Load_FixedInfo().(code:%d, LE:%d)", kTag, ctx->lastError.load(),
          static_cast<int>(KorvGetLastError()));
    KorvSip_Free_MainInfo(ctx);
    return 1000;
  }
  ctx->log = log;
  ctx->destination = prefix;
  ctx->routedByPrefix = *prefix != '\0';
  int code = 0;
  ctx->relay = Korv_LSock_Create(1, &code);
  if (!ctx->relay) {
    LogTo(log, "%s: Failed to Korv_LSock_Create().(code:%d, LE:%d)", kTag, code, 0);
    KorvSip_Free_MainInfo(ctx);
    return 1001;
  }
  for (int attempt = 1;; ++attempt) {
    int rc = Korv_LSock_Connect(ctx->relay, kRelayName);
    if (rc == 0) break;
    LogTo(log, "%s: Failed to Korv_LSock_Connect().(code:%d, LE:%d)", kTag, rc, Korv_LSock_GetSysError(ctx->relay));
    if ((rc != KORV_LSOCK_E_NOT_FOUND && rc != KORV_LSOCK_E_REFUSED) || attempt >= 10) {
      KorvSip_Free_MainInfo(ctx);
      return 1000;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  if (ctx->routedByPrefix) ctx->curGatewayIndex = serverIndex;
  else ctx->curPlainIndex = serverIndex;
  SelectServer(ctx);
  if (ctx->gatewayInUse)
    LogTo(log, "%s: SIP Server=[%s] Port=[%d] QX7300VoIP Used.", kTag, ctx->svrAddr.c_str(), ctx->svrPort);
  else
    LogTo(log, "%s: SIP Server=[%s] Port=[%d].", kTag, ctx->svrAddr.c_str(), ctx->svrPort);
  ctx->sipPort = KorvSip_GetListenPort();
  SipServerInfo* e = ctx->routedByPrefix ? ctx->curGateway : ctx->curPlain;
  if (!e || !e->regist) {
    KorvSip_Free_MainInfo(ctx);
    return 0;
  }
  auto* t = new (std::nothrow) RegThread;
  if (!t) {
    KorvSip_Free_MainInfo(ctx);
    return 1000;
  }
  try {
    t->thread = std::thread(RegisterThread, ctx);
  } catch (...) {
    LogTo(log, "%s: Failed to beginthreadKorvSip_Thread_Register_Regist).(code:%d, errno:%d)", kTag, 0, errno);
    delete t;
    KorvSip_Free_MainInfo(ctx);
    return 1000;
  }
  *thread = t;
  return 0;
}

int KorvSip_BeginThread_Register(std::vector<void*>* handles, KorvLogHandle log) {
  const char* tag = "KorvSip_BeginThread_Register";
  SipMainInfo* ctx = KorvSip_Create_MainInfo();
  if (!ctx) {
    LogTo(log, "%s: Failed to KorvSip_Create_MainInfo().(LE:%d)", tag, static_cast<int>(KorvGetLastError()));
    return 1001;
  }
  if (!KorvSip_Load_FixedInfo(ctx)) {
    LogTo(log, "%s: Failed to KorvSip_Load_FixedInfo().(code:%d, LE:%d)", tag, ctx->lastError.load(),
          static_cast<int>(KorvGetLastError()));
    KorvSip_Free_MainInfo(ctx);
    return 1000;
  }
  std::vector<std::pair<int, std::string>> todo;
  for (auto& g : ctx->gateway) todo.emplace_back(g->index, g->prefix);
  for (size_t i = 1; i <= ctx->plain.size(); ++i) todo.emplace_back(static_cast<int>(i), "");
  KorvSip_Free_MainInfo(ctx);
  for (auto& [index, prefix] : todo) {
    void* h = nullptr;
    int rc = KorvSip_Register_Regist_forTel(index, prefix.c_str(), log, &h);
    if (rc != 0) {
      LogTo(log, "%s: KorvSip_Register_Regist_forTel() error. Code=%d SipCode=%d", tag,
            static_cast<int>(KorvGetLastError()), rc);
      return 1000;
    }
    if (h) handles->push_back(h);
  }
  return 0;
}

void KorvSip_WaitRegisterThreads(std::vector<void*>* handles) {
  for (void* h : *handles) {
    auto* t = static_cast<RegThread*>(h);
    if (t->thread.joinable()) t->thread.join();
    delete t;
  }
  handles->clear();
}

}  // extern "C"

namespace {

// The operator learns of a refused registration (a wrong password) from
// Message.log, once when it is refused and once when it registers again;
// the retries in between say nothing more.
void SayRegistration(const SipMainInfo* ctx, int refusedStatus) {
  KorvLogHandle h = LogOpen("Message", nullptr);
  if (!h) return;
  char line[700];
  if (refusedStatus != 0)
    std::snprintf(line, sizeof line, "IP電話サービスがSIPサーバー[%s:%d]に登録できませんでした。(SIP %d 応答)",
                  ctx->svrAddr.c_str(), ctx->svrPort, refusedStatus);
  else
    std::snprintf(line, sizeof line, "IP電話サービスがSIPサーバー[%s:%d]に登録しました。", ctx->svrAddr.c_str(),
                  ctx->svrPort);
  LogPut(h, line);
  LogClose(h);
}

void RegisterThread(SipMainInfo* ctx) {
  const char* tag = "KorvSip_Thread_Register_Regist";
  Log(ctx, "%s: start.(SvrAddr:%s, FromUri:%s)", tag, ctx->svrAddr.c_str(), ctx->svrUser.c_str());
  int failures = 0;
  int refused = 0;  // the status of the refusal last named, 0 none
  for (;;) {
    uint32_t pause;
    if (KorvSip_Register_Regist(ctx)) {
      Log(ctx, "%s: Register Expires:%d", tag, ctx->expires);
      pause = static_cast<uint32_t>(ctx->expires / 2) * 1000u;
      failures = 0;
      if (refused != 0) SayRegistration(ctx, 0);
      refused = 0;
    } else {
      if (ctx->lastError == 109) {
        const int status = std::atoi(ctx->resp.status.c_str());
        if (status >= 300 && status <= 699 && status != refused) {
          SayRegistration(ctx, status);
          refused = status;
        }
      }
      static const uint32_t steps[] = {500, 1000, 2000};
      pause = failures < 3 ? steps[failures] : failures < 10 ? 4000 : 60000;
      ++failures;
    }
    int w = WaitStopOrAbnormal(ctx, pause);
    if (w == 0) continue;
    if (w == 2) break;
    if (w < 0) Log(ctx, "%s: Failed to WaitForMultipleObjects().(code:%d, LE:%d)", tag, -1, errno);
    ctx->lastError = 114;
    KorvSip_Register_Delete(ctx);
    break;
  }
  KorvSip_Free_MainInfo(ctx);
}

}  // namespace
