// Call set-up: the call's sockets and relay link, one INVITE transaction
// with an SDP offer and one digest answer, ACK or CANCEL, the call threads,
// and the attempts over several servers.
#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "clibutil/errcode.h"
#include "context.h"
#include "kobjlib.h"

using namespace siplib;

// Places an outgoing call in stages that share one SipMainInfo. KorvSip_Set_CallInfo comes first:
// it stores the destination, links to the relay and opens the media sockets.
// KorvSip_Invite_Redundant then picks a server and runs KorvSip_Invite per attempt, moving on when
// the failure code allows it. KorvSip_Invite sends the offer, answers one challenge, starts the
// threads on a usable 2xx, sends the ACK or CANCEL and waits for the first RTP. Branch, CSeq and
// last response live in the context, so requests must be built before these move on. Failure is a
// return of 0 with the reason in lastError.
extern "C" int KorvSip_Build_AckCancel(int kind, int route, std::string* out, const char* target, const char* maddr,
                                       SipMainInfo* ctx, int cseq);

namespace {

constexpr const char* kTag = "KorvSip_Inv";

// Formats one piece and appends it. A piece is cut at 4095 characters, so values that may be long,
// such as the SDP body and the digest line, are appended directly by the callers instead.
template <typename... A>
void Add(std::string& s, const char* fmt, A... args) {
  char line[4096];
  std::snprintf(line, sizeof line, fmt, args...);
  s += line;
}

// Gives up the call's sockets and the relay link together and clears the pointers, so that no
// stale handle is left in the context for the next KorvSip_Set_CallInfo.
void FreeCallSockets(SipMainInfo* ctx) {
  KorvIP_SOCK_FreeSvrParam(ctx->sipSock);
  KorvIP_SOCK_FreeSvrParam(ctx->rtpSock);
  KorvIP_SOCK_FreeSvrParam(ctx->rtcpSock);
  ctx->sipSock = ctx->rtpSock = ctx->rtcpSock = nullptr;
  Korv_LSock_Close(ctx->relay);
  ctx->relay = nullptr;
}

// Opens the RTP (kind 1) or RTCP (kind 2) socket on the first free port.
int OpenMediaSocket(SipMainInfo* ctx, int kind, int& counter) {
  const bool fixed = kind == 1 ? ctx->rtpFixed : ctx->rtcpFixed;
  uint16_t& port = kind == 1 ? ctx->rtpPort : ctx->rtcpPort;
  // A fixed port gets a single try, and the code handed back is the one found in lastError. The
  // scan below is for ports that may be chosen freely.
  if (fixed) return KorvSip_CreateSocket(ctx, kind) ? 0 : ctx->lastError.load();
  for (;;) {
    // Both ends of the range count: with portMin 10000 and portMax 10010, counters 0 to 10 are
    // tried and 11 gives up, with 5 for RTP or 8 for RTCP.
    if (counter > ctx->portMax - ctx->portMin) return kind == 1 ? 5 : 8;
    port = static_cast<uint16_t>(ctx->portMin + counter);
    // Moved on before the try and kept by the caller, so the RTCP search goes on behind the RTP
    // port. If RTP took 10002, RTCP starts at 10003.
    ++counter;
    if (KorvSip_CreateSocket(ctx, kind)) return 0;
  }
}

// Builds both forms of the INVITE. Without authFrom it is the first one, with a From made here;
// with authFrom it is the repeat after a challenge, which takes over the From of the response and
// adds the digest line. Branch and CSeq are read from the context, so the caller renews them
// first.
std::string BuildInvite(SipMainInfo* ctx, const std::string& target, bool viaServer, const std::string& sdp,
                        const std::string* authFrom, const std::string& auth) {
  std::string s;
  Add(s, "%s sip:%s SIP/2.0\r\n", "INVITE", target.c_str());
  Add(s, "Via: SIP/2.0/UDP %s:%d;branch=%s\r\n", ctx->ownAddr.c_str(), ctx->sipPort, ctx->branch.c_str());
  Add(s, "Max-Forwards: %d\r\n", ctx->maxForwards);
  if (!authFrom) {
    Add(s, "User-Agent: %s\r\n", ctx->uaName.c_str());
    Add(s, "Allow: %s\r\n", ctx->allow.c_str());
  }
  std::string to;
  if (!ctx->calleeDisplay.empty()) {
    // Through a server the target already reads user@server, and the To adds the server's port:
    // target 100@host with svrPort 5070 gives <sip:100@host:5070>. The request line stays without
    // a port.
    if (viaServer) Add(to, "\"%s\" <sip:%s:%d>", ctx->calleeDisplay.c_str(), target.c_str(), ctx->svrPort);
    else Add(to, "\"%s\" <sip:%s>", ctx->calleeDisplay.c_str(), target.c_str());
  } else {
    if (viaServer) Add(to, "<sip:%s:%d>", target.c_str(), ctx->svrPort);
    else Add(to, "<sip:%s>", target.c_str());
  }
  Add(s, "To: %s\r\n", to.c_str());
  // Kept with its line end, because KorvSip_Build_AckCancel appends it to a CANCEL as it stands.
  ctx->inviteTo = to + "\r\n";
  if (authFrom) {
    // No line end is added here: the value taken from the response has to bring its own.
    s += "From: " + *authFrom;
  } else {
    // The caller's identity belongs to the server's domain when a server is used, and to this host
    // in a direct call.
    const std::string& host = viaServer ? ctx->svrAddr : ctx->ownAddr;
    std::string from;
    if (!ctx->svrDisplay.empty()) Add(from, "\"%s\" <sip:%s@%s>", ctx->svrDisplay.c_str(), ctx->svrUser.c_str(), host.c_str());
    else Add(from, "<sip:%s@%s>", ctx->svrUser.c_str(), host.c_str());
    Add(s, "From: %s;tag=%s\r\n", from.c_str(), ctx->tag.c_str());
  }
  Add(s, "Call-ID: %s\r\n", ctx->callId.c_str());
  Add(s, "CSeq: %d %s\r\n", ctx->cseq, "INVITE");
  Add(s, "Contact: <sip:%s:%d>\r\n", (ctx->svrUser + "@" + ctx->ownAddr).c_str(), ctx->sipPort);
  Add(s, "Content-Type: %s\r\n", "application/sdp");
  if (authFrom) {
    Add(s, "User-Agent: %s\r\n", ctx->uaName.c_str());
    s += auth;
  }
  // The length must be the byte count of the body appended next, and the empty line after it ends
  // the headers.
  Add(s, "Content-Length: %d\r\n\r\n", static_cast<int>(sdp.size()));
  s += sdp;
  return s;
}

std::string BuildSdp(SipMainInfo* ctx) {
  std::string s;
  // Without a configured session id the current time in seconds serves. The same text fills both
  // the id and the version field of the o= line, so it is taken once.
  const std::string sid = ctx->sdpSessionId.empty() ? std::to_string(static_cast<long long>(std::time(nullptr)))
                                                    : ctx->sdpSessionId;
  Add(s, "v=%d\r\n", ctx->sdpVersion);
  Add(s, "o=%s %s %s IN %s %s\r\n", ctx->sdpOwner.c_str(), sid.c_str(), sid.c_str(), ctx->sdpAddrType.c_str(),
      ctx->ownAddr.c_str());
  Add(s, "s=%s\r\n", ctx->sdpSessionTitle.c_str());
  Add(s, "c=IN %s %s\r\n", ctx->sdpAddrType.c_str(), ctx->ownAddr.c_str());
  Add(s, "t=%d %d\r\n", 0, 0);
  Add(s, "m=%s %d %s %s\r\n", ctx->sdpMediaType.c_str(), ctx->rtpPort, ctx->sdpProtocol.c_str(),
      ctx->sdpFormatList.c_str());
  Add(s, "a=rtpmap:%d %s/%d\r\n", ctx->sdpPayloadType, ctx->sdpCodec.c_str(), ctx->sdpClockRate);
  // An rtpmap describes a format listed on the m= line, so sdpFormatList has to contain 98 for
  // telephone events to be really offered.
  s += "a=rtpmap:98 telephone-event/8000\r\n";
  // 20 ms at 8000 Hz are 160 samples, the step SendRtcpReport uses for its timestamps.
  s += "a=ptime:20\r\n";
  return s;
}

// Hands a complete SIP message to the relay, which owns the listen port. The callers take 0 as
// success.
int SendOnRelay(SipMainInfo* ctx, const std::string& msg) { return Korv_LSock_Send(ctx->relay, msg.data(), msg.size()); }

// After the CANCEL: the CANCEL goes again on Timer E until it is answered;
// the INVITE's 487 is acknowledged. A 2xx of the INVITE that crossed the
// CANCEL is acknowledged and the call ended with BYE (code 223); without a
// 487 the "no answer" code of the INVITE stays.
void CancelExchange(SipMainInfo* ctx, const std::string& cancel, const std::string& target, bool challenged,
                    const char* maddr, std::vector<char>& buf, int& code) {
  // The CANCEL carries the same branch as its INVITE, so answers to both match this value and the
  // CSeq method has to tell them apart. It is copied because the ACK of a 2xx replaces
  // ctx->branch.
  const std::string inviteBranch = ctx->branch;
  const int64_t start = NowNs();
  const int64_t deadline = start + static_cast<int64_t>(ctx->netRecvWaitTime) * 1000000000;
  int64_t interval = kT1Ms, nextRetx = start + kT1Ms * 1000000;
  bool cancelAnswered = false;
  for (;;) {
    const int64_t now = NowNs();
    if (now >= deadline) break;
    int64_t waitNs = deadline - now;
    // The resend timer shortens the wait just while the CANCEL is unanswered. A timer already
    // overdue gives 0, not a negative wait.
    if (!cancelAnswered) waitNs = std::min(waitNs, std::max<int64_t>(nextRetx - now, 0));
    size_t len = 0;
    // Nanoseconds are rounded up to milliseconds, 1500000 to 2, so that a remainder below 1 ms
    // does not turn into a row of zero waits. No stop event is passed: the exchange runs on to its
    // own deadline when the service stops.
    int rc = LRcvMs(ctx->relay, nullptr, buf.data(), kMsgBuf, &len, (waitNs + 999999) / 1000000, ctx->log);
    if (rc == 3) {
      // A time-out can also mean that the deadline came or that the wait ended a little early, so
      // the clock is asked again before resending.
      if (!cancelAnswered && NowNs() >= nextRetx && NowNs() < deadline) {
        SendOnRelay(ctx, cancel);
        Log(ctx, "%s: Send[CANCEL] again.", kTag);
        // The gap doubles from T1 and stays at T2 once it gets there.
        interval = std::min(interval * 2, kT2Ms);
        nextRetx = NowNs() + interval * 1000000;
      }
      continue;
    }
    if (rc != 0) break;
    // The receive is limited to kMsgBuf and the caller's buffer has one byte more, so the
    // terminator fits even after a full message.
    buf[len] = '\0';
    SipResponseRecord r;
    ScanResponse(buf.data(), len, r);
    if (r.branch != inviteBranch || r.status.empty()) continue;
    const int st = std::atoi(r.status.c_str());
    const std::string method = CSeqMethod(r.cseq);
    if (method == "CANCEL") {
      // A final answer to the CANCEL ends the resending, but the loop stays for the final answer
      // to the INVITE, which still needs its ACK.
      if (st >= 200) cancelAnswered = true;
      continue;
    }
    if (method != "INVITE" || st < 200) continue;
    // The ACK takes its To, with the callee's tag, and its From from ctx->resp, so the final
    // response must be stored before the ACK is built.
    ctx->resp = r;
    if (st / 100 == 2) {
      Log(ctx, "%s: Recv[%d] after CANCEL.", kTag, st);
      std::string ack;
      // The ACK of a 2xx is a transaction of its own and needs a fresh branch. The ACK further
      // down, for a refusal, belongs to the INVITE's transaction and keeps the old one.
      if (MakeBranch(ctx->branch)) {
        KorvSip_Build_AckCancel(0, challenged ? 1 : 0, &ack, target.c_str(), maddr, ctx, ctx->cseq);
        if (SendOnRelay(ctx, ack) == 0) Log(ctx, "%s: Send[ACK].", kTag);
      }
      // The BYE needs a higher CSeq than the INVITE. KorvSip_Invite does not send a second BYE
      // afterwards, since the status it remembers is still the provisional one.
      ++ctx->cseq;
      if (KorvSip_Bye(ctx)) Log(ctx, "%s: Answered after CANCEL; ended with BYE.", kTag);
      code = 223;
      return;
    }
    std::string ack;
    KorvSip_Build_AckCancel(0, challenged ? 1 : 0, &ack, target.c_str(), maddr, ctx, ctx->cseq);
    SendOnRelay(ctx, ack);
    return;
  }
}

// Waits for the callee's first RTP packet and meanwhile serves its dialog
// (a 2xx repeated because our ACK was lost, a request or a BYE at once
// after answering): 1 RTP arrived, 2 the callee hung up first, 0 time-out,
// -1 the stop event, -2 the wait failed.
int WaitFirstRtp(SipMainInfo* ctx, uint32_t ms, std::vector<char>& buf) {
  // The time limit is fixed once, so messages served on the way do not extend it.
  const int64_t end = NowNs() + static_cast<int64_t>(ms) * 1000000;
  korv::FdWaitable rtp(ctx->sync->RtpReceivedFd()), link(Korv_LSock_GetFd(ctx->relay));
  bool linkUsable = true;
  for (;;) {
    // RTP is looked at before the hang-up and the stop event: if several have happened by the time
    // the loop comes round, the arrived voice counts.
    if (ctx->sync->RtpReceived()) return 1;
    if (ctx->byeReceived) return 2;
    if (StopSignalled(ctx)) return -1;
    const int64_t now = NowNs();
    int64_t left = end - now;
    if (left <= 0) return 0;
    // A dialog timer, where 0 stands for none, may wake the loop earlier than the time limit.
    if (const int64_t due = DialogTimerNs(ctx); due != 0) left = std::min(left, std::max<int64_t>(due - now, 0));
    std::vector<korv::Waitable*> w{&rtp};
    if (ctx->stopEvent) w.push_back(ctx->stopEvent.get());
    if (linkUsable) w.push_back(&link);
    size_t index = 0;
    const korv::WaitResult r = korv::WaitAny(w, static_cast<uint32_t>((left + 999999) / 1000000), &index);
    if (r == korv::WaitResult::Failed) return -2;
    // The index means something just when a waitable was signalled, hence the time-out is tested
    // first. The wake-up itself decides nothing here: the checks at the top of the loop read the
    // state again.
    if (r == korv::WaitResult::Timeout || w[index] != &link) {
      DialogTimer(ctx);
      continue;
    }
    size_t len = 0;
    const int rc = LRcvMs(ctx->relay, nullptr, buf.data(), kMsgBuf, &len, 100, ctx->log);
    if (rc == 1 || rc == 2) linkUsable = false;  // the RTP still decides
    if (rc != 0) continue;
    buf[len] = '\0';
    // Dialog traffic is handled here while waiting. A BYE served this way shows up as byeReceived
    // at the next turn.
    ServeDialog(ctx, buf.data(), len);
    DialogTimer(ctx);
  }
}

// Whether the answer's SDP gives a voice path for our RTP (RFC 3264): a
// connection line with a real address, the audio stream accepted (port not
// 0) and PCMU, the only format the sender sends, among its formats. Empty
// when usable, else why not.
std::string UnusableAnswer(const SipResponseRecord& resp, int sdpRc, const SdpAnswer& sdp) {
  if (resp.body.empty()) return "no SDP";
  // KorvSip_Sdp returns the same error for a missing address and for port 0, so its code alone
  // does not explain the failure. Those cases get their own reasons below.
  if (sdpRc != 0 && sdp.mediaType.empty()) return "no audio stream";
  // Asked separately because the o= line fills the address too. An address alone does not prove
  // that there was a c= line.
  if (!sdp.connectionLine) return "no connection line";
  if (sdp.audioPort == 0) return "audio stream refused";
  if (sdp.address.empty() || sdp.address == "0.0.0.0" || sdp.address == "::") return "no connection address";
  bool pcmu = false;
  for (size_t a = 0; a < sdp.formats.size();) {
    size_t b = sdp.formats.find(' ', a);
    if (b == std::string::npos) b = sdp.formats.size();
    // Whole entries are compared: "18 0 98" holds format 0, while "10 98" does not, although it
    // contains the digit.
    pcmu = pcmu || sdp.formats.compare(a, b - a, "0") == 0;
    a = b + 1;
  }
  if (!pcmu) return "no PCMU among the formats";
  return {};
}

}  // namespace

extern "C" {

// ACK (kind 0) or CANCEL (kind 1) from the last received response.
int KorvSip_Build_AckCancel(int kind, int route, std::string* out, const char* target, const char* maddr,
                            SipMainInfo* ctx, int cseq) {
  // With route set, maddr is required as well. On bad arguments the result is 0 and the output
  // string is left as it was.
  if (!out || !target || !*target || !ctx || (route && (!maddr || !*maddr)) || (kind != 0 && kind != 1)) return 0;
  std::string& s = *out;
  s.clear();
  const char* method = kind == 0 ? "ACK" : "CANCEL";
  if (route) Add(s, "%s sip:%s;maddr=%s SIP/2.0\r\n", method, target, maddr);
  else Add(s, "%s sip:%s SIP/2.0\r\n", method, target);
  // The branch is the one in the context at this moment. The caller renews it for the ACK of a 2xx
  // and leaves it alone for a CANCEL or for the ACK of a refusal, which must match the INVITE.
  Add(s, "Via: SIP/2.0/UDP %s:%d;branch=%s\r\n", ctx->ownAddr.c_str(), ctx->sipPort, ctx->branch.c_str());
  if (route && !ctx->resp.contact.empty()) Add(s, "Route: %s\r\n", RouteValue(ctx->resp.contact).c_str());
  Add(s, "Max-Forwards: %d\r\n", ctx->maxForwards);
  // A CANCEL repeats the INVITE's To: the tag of a provisional answer is not part of it.
  s += "To: " + (kind == 1 && !ctx->inviteTo.empty() ? ctx->inviteTo : ctx->resp.toValue);
  s += "From: " + ctx->resp.fromValue;
  Add(s, "Call-ID: %s\r\n", ctx->callId.c_str());
  // The number is that of the INVITE being acknowledged or cancelled; the method alone differs.
  // With INVITE number 2 the line reads "2 ACK".
  Add(s, "CSeq: %d %s\r\n", cseq, method);
  if (route) Add(s, "Contact: <sip:%s:%d>\r\n", (ctx->svrUser + "@" + ctx->ownAddr).c_str(), ctx->sipPort);
  Add(s, "Content-Length: %d\r\n\r\n", 0);
  return 1;
}

// The callee's media address and port from an SDP body.
int KorvSip_Sdp(const char* text, int length, SdpAnswer* rec, KorvLogHandle log) {
  // Bad arguments are refused before the record is touched. Once parsing starts the record is
  // reset, and it keeps what was read even when 1017 is returned, which lets UnusableAnswer name
  // the reason.
  if (!text || !rec) return 9001;
  if (length < 1) return 9002;
  *rec = SdpAnswer();
  // The text ends at the first zero byte, at the given length or at 2050 bytes, whichever comes
  // first.
  std::string body(text, strnlen(text, static_cast<size_t>(std::min(length, 2050))));
  size_t pos = 0;
  while (pos < body.size()) {
    size_t e = body.find("\r\n", pos);
    // A last line without a line end is accepted. The position then lands past the end and
    // finishes the loop.
    if (e == std::string::npos) e = body.size();
    std::string line = body.substr(pos, e - pos);
    pos = e + 2;
    std::vector<std::string> f;
    {
      // Fields start behind the type letter and the equals sign, and runs of spaces give no empty
      // fields. "m=audio 4000 RTP/AVP 0 98" becomes audio, 4000, RTP/AVP, 0 and 98.
      size_t a = 2;
      while (a < line.size()) {
        size_t b = line.find(' ', a);
        if (b == std::string::npos) b = line.size();
        if (b > a) f.push_back(line.substr(a, b - a));
        a = b + 1;
      }
    }
    auto cut = [](const std::string& v, size_t n) { return v.substr(0, n); };
    if (line.starts_with("v=")) {
      rec->version = std::atoi(line.c_str() + 2);
    } else if (line.starts_with("o=")) {
      if (f.size() > 0) rec->owner = cut(f[0], 1025);
      if (f.size() > 1) rec->sessionId = cut(f[1], 128);
      if (f.size() > 4) rec->addrType = cut(f[4], 9);
      // This address is provisional: a c= line, which follows o= in SDP, overwrites it.
      if (f.size() > 5) rec->address = cut(f[5], 128);
    } else if (line.starts_with("s=")) {
      rec->sessionName = cut(line.substr(2), 128);
    } else if (line.starts_with("c=")) {
      if (f.size() > 1) rec->addrType = cut(f[1], 9);
      if (f.size() > 2) rec->address = cut(f[2], 128);
      rec->connectionLine = f.size() > 2;
    } else if (line.starts_with("m=")) {
      if (!f.empty() && strncasecmp(f[0].c_str(), "audio", 5) == 0) {
        rec->mediaType = cut(f[0], 128);
        if (f.size() > 1) {
          long p = std::strtol(f[1].c_str(), nullptr, 10);
          // Text that is no number, or a port outside 1 to 65535, ends as 0, the value that also
          // marks a refused stream.
          rec->audioPort = p > 0 && p < 65536 ? static_cast<uint16_t>(p) : 0;
        }
        if (f.size() > 2) rec->protocol = cut(f[2], 128);
        // The format list starts behind the third space. In "m=audio 4000 RTP/AVP 0 98" the first
        // search stops after audio and the two further ones after 4000 and RTP/AVP, leaving "0
        // 98".
        size_t rest = line.find(' ', 2);
        for (int k = 0; k < 2 && rest != std::string::npos; ++k) rest = line.find(' ', rest + 1);
        if (rest != std::string::npos) rec->formats = cut(line.substr(rest + 1), 128);
      }
    } else if (line.starts_with("a=rtpmap:")) {
      const std::string v = line.substr(9);
      // The number ends at the space, so "0 PCMU/8000" gives payload type 0, encoding PCMU, clock
      // rate 8000 and, without a second slash, channels 0.
      rec->payloadType = std::atoi(v.c_str());
      size_t sp = v.find(' ');
      if (sp != std::string::npos) {
        std::string enc = v.substr(sp + 1);
        size_t sl = enc.find('/');
        rec->encoding = cut(enc.substr(0, sl), 128);
        if (sl != std::string::npos) {
          rec->clockRate = std::atoi(enc.c_str() + sl + 1);
          size_t sl2 = enc.find('/', sl + 1);
          rec->channels = sl2 != std::string::npos ? std::atoi(enc.c_str() + sl2 + 1) : 0;
        }
      }
    }
  }
  if (rec->address.empty() || rec->audioPort == 0) {
    LogTo(log, "%s: Failed to extract required data from SDP.", "KorvSip_Sdp");
    return 1017;
  }
  return 0;
}

// Prepares the context for one call and must succeed before an INVITE is sent. Results of the
// former call are cleared first. The relay link comes before the media ports, because the SIP port
// may not exist until the relay has this client. On a failure from the link onwards everything
// opened is released again.
int KorvSip_Set_CallInfo(SipMainInfo* ctx, const char* uri, const char* display, const uint16_t* port) {
  if (!ctx) return 0;
  ctx->lastError = 0;
  ctx->destination.clear();
  ctx->calleeDisplay.clear();
  ctx->gatewayInUse = false;
  if (!uri || !*uri) {
    ctx->lastError = 1;
    return 0;
  }
  ctx->destination = std::string(uri).substr(0, 1025);
  if (display && *display) ctx->calleeDisplay = std::string(display).substr(0, 1025);
  // A null port pointer means the standard SIP port.
  ctx->callPort = port ? *port : 5060;
  ctx->ssrc = RandomU32();
  ctx->rtpSeq = ctx->rtpCount = 0;
  // Numbering restarts with the call: the first INVITE is 1, and its repeat after a challenge is
  // 2.
  ctx->cseq = 1;
  int code = 0;
  auto fail = [&](int c) {
    ctx->lastError = c;
    FreeCallSockets(ctx);
    return 0;
  };
  Korv_LSock_Close(ctx->relay);
  ctx->relay = Korv_LSock_Create(1, &code);
  if (!ctx->relay || code != 0) return fail(3);
  for (;;) {
    int rc = Korv_LSock_Connect(ctx->relay, kRelayName);
    if (rc == 0) break;
    // These two results mean that the relay is not accepting yet, so the connect is tried again
    // every 200 ms, without a time limit, until it succeeds or the stop event ends it with 11.
    // Other errors fail at once.
    if (rc != KORV_LSOCK_E_NOT_FOUND && rc != KORV_LSOCK_E_REFUSED) return fail(4);
    if (WaitStop(ctx, 200)) return fail(11);
  }
  // Without a SIP line set up, the relay opens its port once it has this
  // call as a client.
  for (int waited = 0; KorvSip_GetListenPort() == 0; waited += 20) {
    // The pauses are added up, so the port may take 500 pauses of 20 ms, about ten seconds.
    if (waited >= 10000) return fail(4);
    if (WaitStop(ctx, 20)) return fail(11);
  }
  // Via and Contact must name the relay's port, since that is where answers and later requests
  // come in.
  ctx->sipPort = KorvSip_GetListenPort();
  // One counter serves both searches, which keeps RTCP from trying the port just given to RTP.
  int counter = 0;
  if (int c = OpenMediaSocket(ctx, 1, counter); c != 0) return fail(c);
  ctx->sdpMediaPort = ctx->rtpPort;
  if (int c = OpenMediaSocket(ctx, 2, counter); c != 0) return fail(c);
  return 1;
}

// Runs one attempt against the chosen server, or directly when the destination contains an @.
// Returns 1 when the call is up with its threads running. From the first check on, the exits go
// through leave, which moves the CSeq on, ends a half-made dialog and publishes the error codes.
int KorvSip_Invite(SipMainInfo* ctx) {
  if (!ctx) return 0;
  ctx->lastError = 0;
  // Threads of a former call work on the same context and must be gone before its fields are
  // rewritten.
  StopCallThreads(ctx, true);
  int code = 0;
  uint32_t sysErr = 0;
  bool success = false;
  bool challenged = false;
  // The last status of the current INVITE, 0 while there is none. It selects the longer waiting
  // time and decides later between ACK, CANCEL and nothing.
  int remembered = 0;
  std::string target, serverHost;
  const std::string& dest = ctx->destination;
  const bool viaServer = dest.find('@') == std::string::npos;
  auto leave = [&](bool ok) {
    // The number is moved before the BYE below, which must be higher than the INVITE it ends.
    ++ctx->cseq;
    // Any 2xx made a dialog (RFC 3261 13.2.2.4): a call that fails after it is ended.
    if (!ok && ctx->lastStatus / 100 == 2 && remembered / 100 == 2) {
      const int keep = code;
      KorvSip_Bye(ctx);
      code = keep;
    }
    if (ctx->sync) {
      // The holds taken before the threads start are given back here, for a failed call as well as
      // for a good one.
      if (ctx->sync->HoldsSend()) ctx->sync->ReleaseSend();
      if (ctx->sync->HoldsRecv()) ctx->sync->ReleaseRecv();
    }
    ctx->lastError = ok ? 0 : code;
    // Set last, so that the BYE and the releases above cannot overwrite the error the caller
    // reads.
    KorvSetLastError(sysErr);
    return ok ? 1 : 0;
  };
  // Cleared so that a 2xx of the former call cannot make leave send a BYE for this one.
  ctx->lastStatus = 0;
  if (dest.empty()) {
    Log(ctx, "%s: Param Error. No ToSipURI.", kTag);
    code = 201;
    return leave(false);
  }
  // A server on this very host is still a server: what counts is whether an entry was chosen.
  if (viaServer && !ctx->serverFromEntry) {
    Log(ctx, "%s: Param Error. No SipSvr.", kTag);
    code = 201;
    return leave(false);
  }
  if (!MakeBranch(ctx->branch)) {
    sysErr = KorvGetLastError();
    Log(ctx, "%s: KorvSip_Get_Branch() Failed. ErrCode=%d.", kTag, static_cast<int>(sysErr));
    code = 204;
    return leave(false);
  }
  // The From tag is made once and kept in the context, while branch and Call-ID are new for this
  // attempt.
  if (ctx->tag.empty() && !MakeTag(ctx->tag)) {
    sysErr = KorvGetLastError();
    Log(ctx, "%s: KorvSip_Get_Tag() Failed. ErrCode=%d.", kTag, static_cast<int>(sysErr));
    code = 205;
    return leave(false);
  }
  std::string uuid;
  if (!MakeUuid(uuid)) {
    sysErr = KorvGetLastError();
    Log(ctx, "%s: KorvSip_Get_Uuid() Failed. ErrCode=%d.", kTag, static_cast<int>(sysErr));
    code = 206;
    return leave(false);
  }
  ctx->callId = uuid + "@" + ctx->ownAddr;
  Log(ctx, "%s: Call-ID=[%s]", kTag, ctx->callId.c_str());
  serverHost = ctx->svrAddr;
  target = viaServer ? dest + "@" + serverHost : dest;
  // Built once and used for both INVITEs, so the repeat after a challenge offers exactly the same
  // session.
  const std::string sdp = BuildSdp(ctx);
  ctx->dialog.Clear();
  ctx->dialog.sdp = sdp;
  std::string msg = BuildInvite(ctx, target, viaServer, sdp, nullptr, "");
  if (int rc = SendOnRelay(ctx, msg); rc != 0) {
    Log(ctx, "%s: Korv_LSock_Send() Failed. Rc=%d. ErrCode=%d. [INV]", kTag, rc, Korv_LSock_GetSysError(ctx->relay));
    code = 207;
    return leave(false);
  }
  Log(ctx, "%s: Send[INVITE].", kTag);
  int64_t sent = NowNs();
  // Timer A: the INVITE goes again at T1, 2T1, 4T1... until a response arrives.
  int64_t retxIntervalMs = kT1Ms, nextRetx = sent + kT1Ms * 1000000;
  bool responded = false, goingOn = true, answered = false, anyMessage = false;
  std::vector<char> buf(kMsgBuf + 1);
  std::string raw2xx;
  for (;;) {
    // Until a status is known the short network limit applies, then the longer answer limit. Both
    // run from the sending: with 5 s and 60 s, a ringing after 3 s leaves 57 s, not 60.
    const int64_t limit = static_cast<int64_t>(remembered ? ctx->recvWaitTime : ctx->netRecvWaitTime) * 1000000000;
    const int64_t now = NowNs();
    const int64_t left = limit - (now - sent);
    if (left <= 0) {
      // If a provisional response came, code is already 211 or 212 and stays. Otherwise 208 means
      // silence and 210 that messages came but none that moved this INVITE on.
      if (!responded) {
        code = anyMessage ? 210 : 208;
        if (anyMessage) Log(ctx, "%s: RecvData Timeout.", kTag);
      }
      break;
    }
    int64_t waitNs = left;
    // Any provisional response stops the resending, and from then on the answer limit alone bounds
    // the wait.
    if (!responded) waitNs = std::min(waitNs, std::max<int64_t>(nextRetx - now, 0));
    size_t len = 0;
    int rc = LRcvMs(ctx->relay, ctx->stopEvent.get(), buf.data(), kMsgBuf, &len, (waitNs + 999999) / 1000000, ctx->log);
    if (rc == 3) {
      if (!responded && NowNs() >= nextRetx && NowNs() - sent < limit) {
        if (int s2 = SendOnRelay(ctx, msg); s2 != 0) {
          Log(ctx, "%s: Korv_LSock_Send() Failed. Rc=%d. ErrCode=%d. [INV]", kTag, s2, Korv_LSock_GetSysError(ctx->relay));
          code = challenged ? 216 : 207;
          break;
        }
        Log(ctx, "%s: Send[INVITE] again.", kTag);
        retxIntervalMs *= 2;
        nextRetx = NowNs() + retxIntervalMs * 1000000;
      }
      continue;
    }
    if (rc == 1) {
      if (!responded) code = 208;
      break;
    }
    if (rc == 2) {
      if (!responded) code = 209;
      break;
    }
    if (rc == 4) {
      // When the callee is already being tried or ringing, the provisional code is kept, and the
      // CANCEL below still goes out despite the stop.
      if (!responded) code = 221;
      Log(ctx, "%s: Korvane Service Stopped!", kTag);
      break;
    }
    anyMessage = true;
    buf[len] = '\0';
    ScanResponse(buf.data(), len, ctx->resp);
    // Messages with another branch are passed over, among them late repeats of the 401 or 407 once
    // the second INVITE has its own branch.
    if (ctx->resp.branch == ctx->branch && !ctx->resp.status.empty()) {
      const int status = std::atoi(ctx->resp.status.c_str());
      // A status outside 0 to 699 gets class 0 and is handled like a refusal.
      const int cls = status >= 0 && status <= 699 ? status / 100 : 0;
      Log(ctx, "%s: Recv[%d].", kTag, status);
      remembered = status;
      ctx->lastStatus = status;
      if (cls == 2) {
        answered = true;
        raw2xx.assign(buf.data(), len);
        break;
      } else if (status == 100) {
        responded = true;
        code = 211;
      } else if (cls == 1) {
        responded = true;
        code = 212;
      } else if (status == 486) {
        code = 217;
        sysErr = 486;
        // Leaving the loop with the status remembered is enough: the common part below sends the
        // ACK.
        break;
      } else if ((status == 401 || status == 407) && !challenged) {
        challenged = true;
        // The challenge is acknowledged right here, so it must not be acknowledged again below.
        // Zero also brings back the short network limit for the second INVITE.
        remembered = 0;
        std::string ack;
        // Built before CSeq and branch are renewed, because the ACK must carry those of the
        // refused INVITE.
        KorvSip_Build_AckCancel(0, 0, &ack, target.c_str(), nullptr, ctx, ctx->cseq);
        if (int s = SendOnRelay(ctx, ack); s != 0) {
          Log(ctx, "%s: Korv_LSock_Send() Failed. Rc=%d. LE=%d. [INV/ACK]", kTag, s, Korv_LSock_GetSysError(ctx->relay));
          code = 215;
          break;
        }
        ++ctx->cseq;
        ++ctx->nonceCount;
        std::string response, cnonce;
        // A copy, because the digest, the authorization line and the new From all need this
        // response while ctx->resp is open to the next message.
        const SipResponseRecord ch = ctx->resp;
        if (ch.nonce.empty() ||
            !Digest(response, dest.c_str(), true, ctx->svrUser.c_str(), ctx->svrPassword.c_str(), serverHost.c_str(),
                    "INVITE", ch.realm.c_str(), ch.nonce.c_str(), ch.qop.c_str(), &cnonce, ctx->nonceCount)) {
          Log(ctx, "%s: KorvSip_Sip_MsgDigest*_Qop() Failed.", kTag);
          code = 214;
          break;
        }
        if (!MakeBranch(ctx->branch)) {
          code = 204;
          break;
        }
        const std::string auth = AuthLine(status == 407, ch, target, ctx->svrUser, cnonce, ctx->nonceCount, response, true);
        msg = BuildInvite(ctx, target, viaServer, sdp, &ch.fromValue, auth);
        if (int s = SendOnRelay(ctx, msg); s != 0) {
          Log(ctx, "%s: Korv_LSock_Send() Failed. Rc=%d. ErrCode=%d. [INV]", kTag, s, Korv_LSock_GetSysError(ctx->relay));
          code = 216;
          break;
        }
        Log(ctx, "%s: Send[INVITE].", kTag);
        // The second INVITE is a new transaction: its time limit and its resend timer start
        // afresh.
        sent = NowNs();
        retxIntervalMs = kT1Ms;
        nextRetx = sent + kT1Ms * 1000000;
        responded = false;
        anyMessage = false;
        goingOn = true;
        continue;
      } else {
        // The relay's answer for a datagram that met a transport error.
        // 226: the server's name gave no address; 225: its port was not reached.
        const std::string_view answer(buf.data(), len);
        // Searched with the line end in front, so that the name is found just at the start of a
        // header line and not inside another value.
        const std::string header = "\r\n" + std::string(kTransportErrorHeader) + ": ";
        const size_t at = answer.find(header);
        // Without that header the refusal came from the SIP side: a 404 gives code 213 with 404 as
        // the system error.
        if (at == std::string_view::npos) code = 213;
        else code = answer.substr(at + header.size()).starts_with(kTransportUnresolved) ? 226 : 225;
        sysErr = static_cast<uint32_t>(status);
        goingOn = false;
      }
    }
    if (!goingOn) break;
  }
  if (answered) {
    code = 0;
    const int sdpRc =
        KorvSip_Sdp(ctx->resp.body.c_str(), static_cast<int>(ctx->resp.body.size()), &ctx->sdp, ctx->log);
    if (const std::string unusable = UnusableAnswer(ctx->resp, sdpRc, ctx->sdp); !unusable.empty()) {
      // Acknowledged below and ended with BYE on the way out, at once: no
      // voice could reach the callee, and waiting for theirs only holds them.
      Dump("siplib.inv_200.dump", raw2xx.data(), raw2xx.size(), ctx->log);
      Log(ctx, "%s: Answer unusable (%s).", kTag, unusable.c_str());
      code = 224;
      ctx->byeReceived = false;
      // The status stays remembered, which still brings the ACK below and the BYE in leave, while
      // no threads are started.
      answered = false;
    }
  }
  if (answered) {
    Log(ctx, "%s: RTP-Port=[From:%d, To:%d]", kTag, ctx->rtpPort, ctx->sdp.audioPort);
    success = true;
    ctx->sync = std::make_shared<CallSync>();
    // Both directions are taken before a thread exists, so none can run ahead of the set-up. The
    // flags reset below must be ready by then too.
    ctx->sync->AcquireSend(false);
    ctx->sync->AcquireRecv(false);
    ctx->byeReceived = false;
    ctx->recvStop = false;
    ctx->nextSendNs = 0;
    ctx->haveEventTs = false;
    // The thread constructor throws when no thread can be started. That fails the call with 220,
    // but the 2xx is still acknowledged and then ended with BYE.
    try {
      ctx->recvThread = std::thread(RecvRtpThread, ctx);
    } catch (...) {
      Log(ctx, "%s: Failed to begin RTP receiver thread. (LE:%d)", kTag, errno);
      code = 220;
      success = false;
    }
    if (success) {
      try {
        ctx->rtpThread = std::thread(RtpSenderThread, ctx);
        ctx->sipThread = std::thread(ByeWatchThread, ctx);
      } catch (...) {
        Log(ctx, "%s: _beginthreadex() Failed. ErrCode=%d.", kTag, errno);
        code = 220;
        success = false;
      }
    }
  }
  // Zero means that nothing is left to answer: no response came, or the last one was the challenge
  // already acknowledged.
  if (remembered != 0) {
    const int cls = remembered / 100;
    std::string req;
    const char* maddr = challenged ? serverHost.c_str() : nullptr;
    bool cancel = false;
    bool built = true;
    if (cls == 2) {
      if (!MakeBranch(ctx->branch)) {
        Log(ctx, "%s: KorvSip_Get_Branch() Failed. ErrCode=%d.[ACK]", kTag, static_cast<int>(KorvGetLastError()));
        // A call that has already failed keeps its first code, for example 220 or 224. The same
        // rule holds for a failed send below.
        if (success) code = 204;
        success = false;
        built = false;
      }
    } else if (cls == 1) {
      cancel = true;
    }
    if (built) {
      KorvSip_Build_AckCancel(cancel ? 1 : 0, challenged ? 1 : 0, &req, target.c_str(), maddr, ctx, ctx->cseq);
      if (int s = SendOnRelay(ctx, req); s != 0) {
        if (success) {
          Log(ctx, "%s: Korv_LSock_Send() Failed. Rc=%d. ErrCode=%d. [ACK]", kTag, s, Korv_LSock_GetSysError(ctx->relay));
          code = 215;
          success = false;
        }
      } else if (!cancel) {
        Log(ctx, "%s: Send[ACK].", kTag);
        if (cls == 2) {
          // Sent again each time the callee repeats its 2xx (our ACK was lost).
          ctx->dialog.ack = req;
          ctx->dialog.inviteCseq = ctx->cseq;
        }
      } else {
        Log(ctx, "%s: Send[CANCEL].", kTag);
        CancelExchange(ctx, req, target, challenged, maddr, buf, code);
      }
    }
  }
  if (success) {
    // A report that cannot be sent does not fail the call; it is just noted as the system error.
    if (!SendRtcpReport(ctx)) sysErr = KorvGetLastError();
    int w = WaitFirstRtp(ctx, 30000, buf);
    if (w == 1) {
      Log(ctx, "%s: RTP received event Signaled.", "KorvSip_Invite_recvRTP");
    } else if (w == 2) {
      // Answered and hung up at once: the call is up and its first playback reports the hang-up.
      Log(ctx, "%s: Recv[BYE] before RTP.", "KorvSip_Invite_recvRTP");
    } else if (w == -2) {
      Log(ctx, "%s: Failed to multiplewait.(LE:%d)", "KorvSip_Invite_recvRTP", errno);
      code = 218;
      success = false;
    } else if (w == -1) {
      Log(ctx, "%s: End Event Signaled.", "KorvSip_Invite_recvRTP");
      code = 221;
      success = false;
    } else {
      Log(ctx, "%s: Timeout. Receive RTP packet.", "KorvSip_Invite_recvRTP");
      code = 222;
      success = false;
    }
  }
  return leave(success);
}

// Tries the servers one after another until a call is up, a code forbids going on or the attempts
// are used up. Returns 1 or 0, with the code of the last attempt in lastError.
int KorvSip_Invite_Redundant(SipMainInfo* ctx) {
  const char* tag = "KorvSip_Invite_Redundant";
  if (!ctx) return 0;
  ctx->lastError = 0;
  const std::string& dest = ctx->destination;
  // Counts the gateways that are fully filled in and whose prefix begins the destination: prefix
  // 03 fits 0312. If none fits, the number of plain servers is the limit.
  int attempts = 0;
  for (auto& g : ctx->gateway)
    if (!g->address.empty() && !g->user.empty() && !g->prefix.empty() && dest.compare(0, g->prefix.size(), g->prefix) == 0)
      ++attempts;
  if (attempts == 0) attempts = static_cast<int>(ctx->plain.size());
  const bool direct = dest.find('@') != std::string::npos;
  // A destination with an @ needs no server and gets a single attempt.
  if (attempts == 0 && !direct) {
    Log(ctx, "%s: Param Error. No SipSvrInfo.", tag);
    ctx->lastError = 201;
    return 0;
  }
  for (int n = 0;;) {
    Log(ctx, "%s: SetSvrInfo start Counter[%d].", tag, n);
    if (!ctx->serverChosen) SelectServer(ctx);
    auto serverLine = [&] {
      if (ctx->gatewayInUse)
        Log(ctx, "%s: SIP Server=[%s] Port=[%d] QX7300VoIP Used.", tag, ctx->svrAddr.c_str(), ctx->svrPort);
      else
        Log(ctx, "%s: SIP Server=[%s] Port=[%d].", tag, ctx->svrAddr.c_str(), ctx->svrPort);
    };
    serverLine();
    Log(ctx, "%s: Bind IPAddress=[%s]", tag, ctx->ownAddr.c_str());
    Log(ctx, "%s: KorvSip_Invite() start.", tag);
    if (KorvSip_Invite(ctx)) {
      Log(ctx, "%s: KorvSip_Invite() completed.", tag);
      serverLine();
      return 1;
    }
    // Both codes are saved at once, because the pause and the change of server come before the
    // caller can read them.
    const int callCode = ctx->lastError;
    const uint32_t sysErr = KorvGetLastError();
    Log(ctx, "%s: KorvSip_Invite() error. Code=%d SipCode=%d", tag, static_cast<int>(sysErr), callCode);
    // The callee was reached (busy, ringing, answered): no other server calls them again.
    if (direct || callCode == 221 || callCode == 217 || callCode == 211 || callCode == 212 || callCode == 223 ||
        callCode == 224)
      return 0;
    ++n;
    // A server that cannot be reached at all, or whose name does not resolve, is left at once.
    if (n < attempts && ctx->intervalBeforeServerSwitch > 0 && callCode != 225 && callCode != 226) {
      Log(ctx, "%s: Waiting for %u[ms] before switching to the next server...", tag,
          static_cast<unsigned>(ctx->intervalBeforeServerSwitch));
      // The pause is cut to whole seconds: 2500 ms waits 2000, and 999 does not wait.
      if (WaitStop(ctx, static_cast<uint32_t>(ctx->intervalBeforeServerSwitch / 1000) * 1000u)) {
        ctx->lastError = callCode;
        KorvSetLastError(sysErr);
        return 0;
      }
    }
    AdvanceServer(ctx);
    ctx->lastError = callCode;
    KorvSetLastError(sysErr);
    // Tested after AdvanceServer, so the server is moved on after the last failed attempt as well.
    if (n >= attempts) {
      Log(ctx, "%s: Presence-Register-Invite end Counter[%d].", tag, n);
      return 0;
    }
  }
}

}  // extern "C"

namespace siplib {

// Sends one RTCP sender report of 28 bytes without report blocks. Returns 0 when the callee's
// address or port is unknown or the send fails.
int SendRtcpReport(SipMainInfo* ctx) {
  uint8_t p[28];
  p[0] = 0x80;
  p[1] = 200;
  p[2] = 0;
  // The length field counts 32-bit words less one: 28 bytes are 7 words, so 6.
  p[3] = 6;
  const uint32_t ssrc = htonl(ctx->ssrc);
  std::memcpy(p + 4, &ssrc, 4);
  uint32_t sec = 0, frac = 0;
  KorvSip_GetNtpTime(&sec, &frac);
  std::memcpy(p + 8, &sec, 4);
  std::memcpy(p + 12, &frac, 4);
  // Each step stands for one 20 ms packet of 160 samples, so a count of 3 gives timestamp 480.
  const uint32_t ts = htonl(ctx->rtpCount * 160);
  ctx->rtpCount = ctx->rtpCount >= 65535 ? 0 : ctx->rtpCount + 1;
  std::memcpy(p + 16, &ts, 4);
  std::memset(p + 20, 0, 8);
  if (ctx->sdp.address.empty() || ctx->sdp.audioPort == 0) return 0;
  KorvIpLogTarget quiet{};
  // RTCP goes to the port above the callee's RTP port, 4001 for an audio port of 4000.
  return KorvIP_SOCK_Sendto(ctx->rtcpSock, KORVIP_PROTO_UDP, ctx->sdp.address.c_str(), ctx->sdp.audioPort + 1, nullptr,
                            nullptr, p, sizeof p, &quiet) == 1;
}

}  // namespace siplib
