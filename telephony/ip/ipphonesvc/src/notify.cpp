// One call: the notify thread.
#include "ipphonesvc/notify.h"

#include <cerrno>
#include <cstring>

#include "groupinfolib.h"
#include "ipphonesvc/callline.h"
#include "ipphonesvc/message.h"
#include "ipphonesvc/mrbfields.h"
#include "ipphonesvc/results.h"
#include "ipphonesvc/script.h"
#include "korvusnt/usnt.h"

namespace korv::ipphone {

namespace {

constexpr int kScriptFailure = 306;

// The first telephone that is set, the fourth when none is.
int FirstTelephone(const KorUserProperty& u) {
  for (int i = 0; i < 4; ++i)
    if (u.Telephone[i][0]) return i;
  return 3;
}

}  // namespace

bool IpmnSchGetUserTel(ThreadEntry& e, std::string& number) {
  static const char* const me = "IpmnSchGetUserTel";
  KorvMrb& m = e.req;
  KorUserProperty& u = *e.prop;
  std::memset(&u, 0, sizeof u);
  number.clear();
  if (MrbDestGiven(m)) {
    if (m.mrb_ns_status == kDestUser) {
      const std::string user = e.user.empty() ? MrbUserName(m) : e.user;
      if (!KORGetUserTelProperty(user.c_str(), &u)) {
        Log("%s:KORGetUserTelProperty() error.%d", me, errno);
        return false;
      }
      int index = MrbTelIndex(m);
      if (index < 0 || index > 3) {
        index = FirstTelephone(u);
        MrbTelIndex(m) = index;
      }
      number = u.Telephone[index];
    } else {
      number = MrbNumber(m);
      const size_t colon = number.find(':');
      if (colon != std::string::npos) {
        const std::string key = number.substr(colon + 1);
        number.resize(colon);
        if (!key.empty()) {
          korv::usnt::ReceptionUser ru;
          if (korv::usnt::Lookup(key, ru) && !ru.userName.empty()) {
            if (!KORGetUserTelProperty(ru.userName.c_str(), &u)) std::memset(&u, 0, sizeof u);
          } else {
            std::snprintf(u.Password, sizeof u.Password, "%s", key.c_str());
          }
        }
      }
    }
  } else {
    auto entry = std::make_unique<KorGroupEntry>();
    if (!KORGetGroupEntryN(MrbGroup(m).c_str(), MrbNet(m).c_str(), m.mrb_entryno, entry.get())) {
      Log("%s:KORGetGroupEntryN() error.%d", me, errno);
      return false;
    }
    if (entry->Kind != KOR_GRPKIND_TEL) {
      Log("%s:GrpEntryNo is Invalid. No=%d Media=%d", me, m.mrb_entryno, entry->Kind);
      return false;
    }
    if (!KORGetUserTelProperty(entry->Dest, &u)) {
      Log("%s:KORGetUserTelProperty() error.%d", me, errno);
      return false;
    }
    if (m.mrb_mediaindex >= 0 && m.mrb_mediaindex <= 3) number = u.Telephone[m.mrb_mediaindex];
  }
  e.password = u.Password;
  return true;
}

void IpmnWaitForAnsTel(ThreadEntry& e) {
  static const char* const me = "IpmnWaitForAnsTel";
  const KorvMrb& m = e.req;
  const KorUserProperty& u = *e.prop;
  int index;
  const bool net = !MrbDestGiven(m);
  if (net)
    index = m.mrb_mediaindex;
  else if (m.mrb_ns_status == kDestUser)
    index = MrbTelIndex(m);
  else
    return;
  if (index < 0 || index > 3) return;
  const int wait = u.TelWaitTime < 0 ? 0 : u.TelWaitTime;
  bool waited = false;
  if (index + 1 == u.TelAnswerIndex) {
    if (net)
      Log("%s: Sleep(%d)", me, wait);
    else
      Log("%s: Tel[%d] AnswerIndex Sleep(%d)", me, index, wait);
    WaitStopSeconds(static_cast<uint32_t>(wait));
    waited = true;
  }
  if (u.TelAnswer[index]) {
    if (net)
      Log("%s: Sleep(%d)", me, wait);
    else
      Log("%s: Tel[%d] bAnswer  Sleep(%d)", me, index, wait);
    WaitStopSeconds(static_cast<uint32_t>(wait));
    waited = true;
  }
  // The machine cannot key in a password.
  if (waited) {
    std::fill(e.password.begin(), e.password.end(), '\0');
    e.password.clear();
  }
}

void IpmnReplyEndNotify(ThreadEntry& e) {
  static const char* const me = "IpmnReplyEndNotify";
  e.ended = 1;
  if (e.endEvent) {
    Log("%s: SetEvent(KorvaneEventIpTelNotifyEnd_%d)", me, e.mngNo);
    e.endEvent->Set();
  } else {
    Log("%s: OpenEvent(KorvaneEventIpTelNotifyEnd_%d) error.Code=%d", me, e.mngNo, ENOENT);
  }
}

int IpmnNotiyThreadMain(ThreadEntry& e) {
  static const char* const me = "IpmnNotiyThreadMain";
  IpSvc& s = Svc();
  int result = -1;
  bool scriptRan = false;
  Log("%s: start. ID=<%d> szTelNo=[%s]", me, e.req.mrb_nstkid, e.dest.c_str());
  auto info = std::unique_ptr<NotifyInfo>(new (std::nothrow) NotifyInfo);
  e.info = info.get();
  KorvMrb scriptReq{};
  if (!info) {
    Log("%s:calloc(IPMNNOTIFYINFO) error. errno=%d", me, errno);
    result = 201;
  } else if (const int r = IpmnMakeNstk(e); r != 0) {
    result = r;
  } else if (int why = 300; !IpmnMakeVoiceData(e, &why)) {
    result = why;
  } else if (CallLine* line = Sip_Startup(); !line) {
    result = 301;
  } else {
    const int retries = s.setting ? s.setting->DRetry : 0;
    if (!Sip_ConnectUri(line, e.dest, UserOf(e), e.password, retries)) {
      result = ScriptResultOf(ClassifySipError(line));
    } else {
      IpmnWaitForAnsTel(e);
      if (!StopSet()) {
        ScriptCtl sc;
        sc.first = 1;
        sc.userName = UserOf(e);
        sc.hasPassword = !e.password.empty();
        sc.password = e.password;
        sc.nstk = info->nstk.get();
        sc.vars = info->vars.get();
        sc.req = e.req;
        sc.telNo = e.dest;
        sc.number = e.req.mrb_nstkid;
        sc.line = line;
        sc.guidance = info->guidance.get();
        sc.holdResult = e.group != nullptr;
        sc.lang = info->lang;
        if (bel_script(s.s.firstBox, sc) == 0) {
          scriptRan = true;
          result = sc.req.mrb_result;
          scriptReq = sc.req;
        } else {
          result = kScriptFailure;
        }
        std::fill(sc.password.begin(), sc.password.end(), '\0');
      }
      Sip_Disconnect(line);
    }
    Sip_Cleanup(line);
  }
  WaitStopMillis(static_cast<uint32_t>(s.s.waitForCallComplete));
  if (!scriptRan) {
    // Answered also when the service stops: the notification service
    // keeps its entry either way, and no request goes unanswered.
    IpmnNotifyDialError(e, result < 0 ? kScriptFailure : result);
  } else if (e.group) {
    e.req = scriptReq;
  }
  e.info = nullptr;
  info.reset();
  std::fill(e.password.begin(), e.password.end(), '\0');
  Log("%s: ended. ID=<%d> szTelNo=[%s]", me, e.req.mrb_nstkid, e.dest.c_str());
  IpmnReplyEndNotify(e);
  return result;
}

}  // namespace korv::ipphone
