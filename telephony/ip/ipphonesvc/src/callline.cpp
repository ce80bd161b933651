// The call line over SIP (siplib) or the CT box (ctboxlib).
#include "ipphonesvc/callline.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "ipphonesvc/service.h"
#include "kobjlib.h"
#include "korv/profile.h"
#include "siplib.h"

namespace korv::ipphone {

namespace {

// The Winsock number of an unreachable host. ClassifyError compares it with the kept system error,
// which turns a play or input failure from 104 into 108.
constexpr int kHostUnreachable = 10065;

// Kinds other than 0 and 1 count as memory, which covers the 2 that guidance.cpp passes for voices
// made in memory and for its silence packet.
int SipVoiceType(int kind) { return kind == 0 ? KORVSIP_VOICE_WAV : kind == 1 ? KORVSIP_VOICE_RAW : KORVSIP_VOICE_MEMORY; }

// Stores the three values that ClassifySipError later turns into a result code. The system error
// is fetched before the library is called again, so that this call cannot replace it.
void Keep(CallLine* l, int category) {
  l->category = category;
  l->sysError = static_cast<int>(KorvGetLastError());
  l->detail = KorvSip_GetLastError(l->sip);
}

bool IsSip() { return Svc().s.devType == 1; }

}  // namespace

// Gives the caller a line that Sip_Cleanup must free, or null when the allocation or the SIP main
// info fails. With a CT box no SIP object is made; CTBOX_Connect fills in the channel later.
CallLine* Sip_Startup() {
  static const char* const me = "Sip_Startup";
  Log("%s: start.", me);
  auto* l = new (std::nothrow) CallLine;
  if (l && IsSip()) {
    l->sip = KorvSip_Create_MainInfo();
    if (!l->sip) {
      l->sysError = errno;
      Log("%s: KorvSip_Create_MainInfo() error. Code=%d", me, l->sysError);
      delete l;
      l = nullptr;
    }
  }
  Log("%s: ended.", me);
  return l;
}

namespace {

// Loads the fixed settings, sets the log handles and the call data, then sends invitations until
// one is answered, a failure is final or the service stops. Each failing step keeps its own
// category, because the same detail number means different things in different steps.
bool SipConnect(CallLine* l, const std::string& number, const std::string& user, int retries) {
  static const char* const me = "Sip_ConnectUri";
  IpSvc& s = Svc();
  if (!KorvSip_Load_FixedInfo(l->sip)) {
    Keep(l, kCatFixedInfo);
    Log("%s: KorvSip_Load_FixedInfo() error. Code=%d SipError=%d", me, l->sysError, l->detail);
    return false;
  }
  const std::string ini = ServiceIni();
  const int logService = korv::profile::ReadInt(ini, "ROOT\\Setting\\IPPhone\\SipUA", "SipLogService", 1);
  const int logSocket = korv::profile::ReadInt(ini, "ROOT\\Setting\\IPPhone\\SipUA", "SipLogSocket", 1);
  // A setting of 0 passes a null handle for that kind of log; the default of 1 passes the
  // service's own log.
  KorvSip_Set_LogInfo(l->sip, logService ? s.log : nullptr, logSocket ? s.log : nullptr);
  Log("%s: KorvSip_Set_CallInfo() start.", me);
  if (!KorvSip_Set_CallInfo(l->sip, number.c_str(), nullptr, nullptr)) {
    Keep(l, kCatCallInfo);
    Log("%s: KorvSip_Set_CallInfo() error. Code=%d SipCode=%d", me, l->sysError, l->detail);
    return false;
  }
  (void)user;
  int attempt = 0;
  for (;;) {
    Log("%s: KorvSip_Invite_Redundant() start.", me);
    if (KorvSip_Invite_Redundant(l->sip)) {
      Log("%s: KorvSip_Invite_Redundant() completed.", me);
      // The connected flag is what makes Sip_Disconnect and Sip_Cleanup send a BYE, so it is set
      // only once the invitation succeeded.
      l->connected = l->answered = 1;
      // Zeroed beforehand because both log lines below print the buffer, also the one for a false
      // result.
      std::vector<char> server(1100, '\0');
      uint16_t port = 0;
      if (KorvSip_Get_SvrInfo(l->sip, server.data(), &port))
        Log("%s: VoIP Gateway=[%s] Port=[%d].", me, server.data(), port);
      else
        Log("%s: SIP Server=[%s] Port=[%d].", me, server.data(), port);
      return true;
    }
    Keep(l, kCatInvite);
    Log("%s: KorvSip_Invite_Redundant() error. Code=%d SipCode=%d", me, l->sysError, l->detail);
    // Only 217, which ClassifyError reports as 113, is dialled again. With retries = 2 the
    // attempts run 0, 1, 2: three invitations at most, and the third failure returns.
    if (l->detail != 217 || attempt >= retries) return false;
    const int pause = s.config ? s.config->dretrytime : 0;
    Log("%s:Dial retry started. sleep(%d)", me, pause);
    // The pause is a wait for the stop event, so a service stop ends it early. The call then fails
    // with the 217 kept from the last attempt.
    if (WaitStopSeconds(static_cast<uint32_t>(pause < 0 ? 0 : pause))) return false;
    ++attempt;
  }
}

}  // namespace

bool Sip_ConnectUri(CallLine* l, const std::string& number, const std::string& user, const std::string& password,
                    int retries) {
  static const char* const me = "Sip_ConnectUri";
  if (!l) return false;
  Log("%s: start.", me);
  // A password of any length is logged as four asterisks, so the line does not show its length
  // either; an empty one is logged as empty.
  Log("%s: Uri=[%s] User=[%s] Pass=[%s]", me, number.c_str(), user.empty() ? "<null>" : user.c_str(),
      password.empty() ? "" : "****");
  bool ok;
  if (IsSip()) {
    ok = SipConnect(l, number, user, retries);
  } else {
    // CTBOX_Connect only returns its code. The category and detail are stored here, so that
    // ClassifySipError can treat both kinds of line alike.
    const int r = CTBOX_Connect(l, number, retries);
    if (r != 0) {
      l->category = kCatCtDial;
      l->detail = r;
    }
    ok = r == 0;
  }
  Log("%s: ended.", me);
  return ok;
}

bool Sip_PlayVoice(CallLine* l, int voiceKind, int length, const void* voice) {
  static const char* const me = "Sip_PlayVoice";
  if (!l) return false;
  // A voice in memory gives a null file here, and CTBOX_PlayWav then fails. That function stores
  // category and detail itself.
  if (!IsSip()) return CTBOX_PlayWav(l, CtVoiceFile(voiceKind, voice)) == 0;
  Log("%s: KorvSip_Rtp_PlayVoice() start.", me);
  if (!KorvSip_Rtp_PlayVoice(l->sip, SipVoiceType(voiceKind), length, voice)) {
    Keep(l, kCatPlay);
    Log("%s: KorvSip_Rtp_PlayVoice() error. Code=%d SipCode=%d", me, l->sysError, l->detail);
    return false;
  }
  Log("%s: KorvSip_Rtp_PlayVoice() ended.", me);
  return true;
}

// Plays a voice while collecting digits. The result tells whether the operation succeeded, not
// whether digits came: out can be empty on success, and over SIP it can hold digits on failure.
bool Sip_Inputdial(CallLine* l, int voiceKind, int length, const void* voice, int maxDigits, int timeoutSec,
                   char endKey, std::string& out) {
  static const char* const me = "Sip_Inputdial";
  out.clear();
  if (!l) return false;
  if (!IsSip())
    return CTBOX_StoppablePlaywav(l, CtVoiceFile(voiceKind, voice), maxDigits, timeoutSec, endKey, out) == 0;
  Log("%s: start.", me);
  if (!voice) {
    Log("%s: pVoiceData must not be null.", me);
    // Detail 1 in the input category becomes result 105. Callers without a prompt must therefore
    // pass silence rather than null.
    l->detail = 1;
    l->category = kCatInput;
    return false;
  }
  std::vector<char> digits;
  try {
    // One byte more than the digits, for the terminator: 4 digits need 5 bytes. A negative count
    // is taken as 0.
    digits.assign(static_cast<size_t>(maxDigits < 0 ? 0 : maxDigits) + 1, '\0');
  } catch (...) {
    Log("%s: calloc(%d) error. errno=%d", me, maxDigits + 1, ENOMEM);
    l->detail = 9;
    l->category = kCatInput;
    return false;
  }
  const char endText[2] = {endKey, '\0'};
  // An end key of '-' or 0 means that no key ends the input, which the library is told by a null
  // pointer. The buffers stay local, so they live until the call below returns.
  KorvSipInputPB in{static_cast<uint32_t>(maxDigits), timeoutSec, endKey == '-' || endKey == 0 ? nullptr : endText, 0,
                    digits.data()};
  Log("%s: KorvSip_RTP_StoppablePlayVoice(%d,%d,%c) start.", me, maxDigits, timeoutSec, endKey ? endKey : '-');
  const bool ok = KorvSip_Rtp_StoppablePlayVoice(l->sip, SipVoiceType(voiceKind), length, voice, &in) != 0;
  // Copied before the result is checked, so digits pressed before a failure still reach the
  // caller. The count is capped: 6 reported with a maximum of 4 gives 4.
  if (in.nInputCount > 0) out.assign(digits.data(), static_cast<size_t>(std::min(in.nInputCount, maxDigits)));
  if (!ok) {
    Keep(l, kCatInput);
    Log("%s: Failed to play and inputPB.(LE:%d, code=%d)", me, l->sysError, l->detail);
  }
  // The digits are the caller's secret as often as not: only their count is logged.
  Log("[%s]", std::string(out.size(), '*').c_str());
  Log("%s: ended.", me);
  return ok;
}

// Over SIP a failed BYE is only logged and the answer is still true. The connected flag then stays
// set, so Sip_Cleanup tries the BYE once more.
bool Sip_Disconnect(CallLine* l) {
  static const char* const me = "Sip_Disconnect";
  if (!l) return false;
  if (!IsSip()) return CTBOX_Disconnect(l) == 0;
  Log("%s: start.", me);
  if (l->connected) {
    if (!KorvSip_Bye(l->sip)) {
      l->sysError = static_cast<int>(KorvGetLastError());
      l->detail = KorvSip_GetLastError(l->sip);
      Log("%s: KorvSip_Bye() error. Code=%d SipCode=%d", me, l->sysError, l->detail);
    } else {
      l->connected = 0;
    }
  }
  Log("%s: ended.", me);
  return true;
}

// Ends a call that is still up and frees the line; null is accepted. The BYE must come before the
// main info is freed, because it needs that object. The pointer is invalid afterwards.
void Sip_Cleanup(CallLine* l) {
  static const char* const me = "Sip_Cleanup";
  if (!l) return;
  Log("%s: start.", me);
  if (IsSip()) {
    if (l->connected) KorvSip_Bye(l->sip);
    KorvSip_Free_MainInfo(l->sip);
  } else if (l->connected) {
    CTBOX_Disconnect(l);
  }
  delete l;
  Log("%s: ended.", me);
}

// Maps the SIP status of a final answer to a line result. Single codes are tested before the
// ranges: 504 gives kLineTimedOut although it lies in 500 to 599, 503 falls through to
// kLineUnavailable, and 486 ends as kLineRefused. A status outside 300 to 699 gives 103.
int FinalAnswerError(int status) {
  switch (status) {
    case 401: case 407: return kLineAuthFailed;
    case 404: case 410: case 484: case 604: return kLineNotFound;
    case 408: case 504: return kLineTimedOut;
    case 488: case 606: return kLineUnusableAnswer;
    case 600: return 113;  // busy everywhere
    case 603: return kLineDeclined;
    default: break;
  }
  if (status == 480 || (status >= 300 && status < 400) || (status >= 500 && status < 600)) return kLineUnavailable;
  if (status >= 400 && status < 700) return kLineRefused;
  return 103;
}

// The category must be looked at first, since detail numbers overlap: 9 gives 100 for the fixed
// settings, 108 for playing and 105 for input. Combinations without a rule give 999.
int ClassifyError(int category, int d, int sysError) {
  auto in = [d](std::initializer_list<int> v) {
    for (int x : v)
      if (x == d) return true;
    return false;
  };
  switch (category) {
    case kCatCallInfo:
      return d >= 1 && d <= 11 ? 101 : 999;
    case kCatPlay:
      if (d >= 1 && d <= 7) return 104;
      if (d == 8) return sysError == kHostUnreachable ? 108 : 104;
      if (d == 9) return 108;
      return 999;
    case kCatFixedInfo:
      return d >= 1 && d <= 9 ? 100 : 999;
    // For detail 213 the system error field is read as the SIP status of the answer, so 213 with
    // 404 gives kLineNotFound.
    case kCatInvite:
      if ((d >= 1 && d <= 7) || d == 211 || d == 212) return 107;
      // Picked up just as the CANCEL left, then hung up by us: its own error, so
      // the operator is not told that nobody answered.
      if (d == 223) return kLineAnsweredAsCancelled;
      // The server or the callee answered: what they said, never "cannot connect".
      if (d == 213) return FinalAnswerError(sysError);
      if (d == 214) return kLineAuthFailed;  // a challenge without what the digest needs
      if (d == 222) return kLineTimedOut;
      if (d == 224) return kLineUnusableAnswer;
      if (d == 225) return kLineTransportError;
      if (d == 226) return kLineUnresolved;
      // 102 is left out of this range because the next test gives it 106, together with 202 and
      // 203.
      if (d == 101 || (d >= 103 && d <= 113)) return 102;
      if (in({102, 202, 203})) return 106;
      if (d == 201 || (d >= 204 && d <= 210) || d == 215 || d == 216) return 103;
      if (d == 217) return 113;
      return 999;
    case kCatInput:
      if (in({1, 9})) return 105;
      if (in({2, 3})) return 104;
      // The same split as detail 8 of playing: the system error decides between an unreachable
      // host, 108, and a plain voice failure, 104.
      if (d == 4) return sysError == kHostUnreachable ? 108 : 104;
      if (d == 5) return 108;
      if (d == 8) return 109;
      return 999;
    case kCatCtDial:
      if (in({1000, 1001, 1022, 1025})) return 103;
      if (d == 1020) return 107;
      if (d == 1021) return 113;
      if (d == 1027) return 114;
      if (d == 1029) return 115;
      return 999;
    case kCatCtPlay:
      if (d == 1000) return 104;
      if (d == 1023) return 108;
      if (d == 1027) return 114;
      return 999;
    case kCatCtInput:
      if (d == 1000) return 104;
      if (d == 1001) return 105;
      if (d == 1006) return 109;
      if (d == 1023) return 108;
      if (d == 1027) return 114;
      return 999;
    default:
      return 999;
  }
}

// The three fields hold the latest failure, so this has to be asked before another operation on
// the line fails and overwrites them.
int ClassifySipError(const CallLine* l) { return l ? ClassifyError(l->category, l->detail, l->sysError) : 999; }

}  // namespace korv::ipphone
