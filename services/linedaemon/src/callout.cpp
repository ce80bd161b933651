// The telephone call-out (type 1) and the error replies of call-outs.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "commiolib.h"
#include "groupinfolib.h"
#include "korv/codec.h"
#include "linedaemon/callstart.h"
#include "linedaemon/daemon.h"
#include "linedaemon/letter.h"
#include "linedaemon/modem.h"
#include "linedaemon/nstk.h"
#include "linedaemon/script.h"
#include "linedaemon/state.h"
#include "linedaemon/workers.h"
#include "userinfolib.h"

namespace korv::linedaemon {

int mdmn_nstk_cntchk() {
  static const char* fn = "mdmn_nstk_cntchk";
  LdState& d = Dm();
  if (d.dm_portno == 0) return 0;
  const int r = ReadMrb(d.dm_mrb);
  if (r != KORV_MRB_SIZE) {
    Log("%s:READ(MRB) error.[%d][%s][%d]", fn, r, KORGetIOErrorFunc(d.dm_mifd), KORGetIOErrorCode(d.dm_mifd));
    d.dm_fatal = 1;
    return -1;
  }
  Log("%s:mrb_nstkrealcnt=%d", fn, d.dm_mrb.mrb_nstkrealcnt);
  d.dm_nstkcnt = d.dm_mrb.mrb_nstkrealcnt;
  return 0;
}

namespace {

// The failure block of a call-out on its way to the service, then the
// service's echo; the call's list is let go.
int WriteTelFailure(const char* fn, const std::string& text) {
  LdState& d = Dm();
  KorvMrb& m = d.dm_mrb;
  m.mrb_rcode = KORV_MRB_RC_FAIL;
  SetMrbText(m, text);
  const int w = WriteMrb(m);
  if (w != KORV_MRB_SIZE) {
    Log("%s:WRITE(MRB) error.[%d][%s][%d]", fn, w, KORGetIOErrorFunc(d.dm_mifd), KORGetIOErrorCode(d.dm_mifd));
    d.dm_fatal = 1;
    return -1;
  }
  if (!TakeServiceEcho(fn)) return -1;
  if (ChainFirst(&d.dm_callchain)) {
    Log("%s: free NSTK", fn);
    ClearChain(&d.dm_callchain);
    ::unlink(ReportFile().c_str());
  }
  d.dm_calling = 0;
  return 0;
}

}  // namespace

int mdmn_tel_errp(int code) {
  static const char* fn = "mdmn_tel_errp";
  LdState& d = Dm();
  KorvMrb& m = d.dm_mrb;
  Log("%s:This dial canceled. code=%d", fn, code);
  m.mrb_result = (d.dm_mderr == 74 || d.dm_mderr == 75) ? 9 : d.dm_mderr;
  m.mrb_dialerr = d.dm_callin_busy;
  d.dm_callin_busy = 0;
  if (IsModemLine()) {
    if (d.dm_line_lost) {
      m.mrb_result = 231;
    } else {
      std::string rc;
      if (d.rcbuf == "RING") {
        Log("%s:RING error.", fn);
        bel_modem_getrc_noring(d.dm_mdfd, rc, 1);
      }
      Log("%s:result code(int)= %d", fn, m.mrb_result);
      if (d.rcbuf == "VCON") bel_modem_ath3(d.dm_mdfd);
      bel_modem_dial_end();
      d.dm_calling = 0;
    }
  } else if (d.dm_line_lost) {
    m.mrb_result = 231;
  }
  return WriteTelFailure(fn, Fmt("%s:ATD abnormal ended.", fn));
}

int mdmn_tel_refuse(int result, const std::string& text) {
  static const char* fn = "mdmn_tel_refuse";
  LdState& d = Dm();
  KorvMrb& m = d.dm_mrb;
  Log("%s:the call is not made. result=%d [%s]", fn, result, text.c_str());
  m.mrb_result = result;
  m.mrb_dialerr = 0;
  d.dm_callin_busy = 0;
  d.dm_dialing = 0;
  return WriteTelFailure(fn, text);
}

int mdmn_thd_tel_errp(int code, const KorvMrb& block, int result, const std::string& note) {
  static const char* fn = "mdmn_thd_tel_errp";
  LdState& d = Dm();
  auto m = std::make_unique<KorvMrb>(block);
  Log("%s:This dial canceled. code=%d", fn, code);
  m->mrb_result = (result == 74 || result == 75) ? 9 : result;
  m->mrb_rcode = KORV_MRB_RC_FAIL;
  const std::string text = Fmt("%s:ATD abnormal ended.", fn);
  SetMrbText(*m, note.empty() ? text : text + '\x1e' + note);
  const int w = WriteMrb(*m);
  if (w != KORV_MRB_SIZE) {
    Log("%s:WRITE(MRB) error.[%d][%s][%d]", fn, w, KORGetIOErrorFunc(d.dm_mifd), KORGetIOErrorCode(d.dm_mifd));
    FatalError("write", 22, w);
  }
  return 0;
}

int mdmn_tel() {
  static const char* fn = "mdmn_tel";
  LdState& d = Dm();
  KorvMrb& m = d.dm_mrb;
  d.dm_calling = 1;
  const std::string timeText = TimeOf(m);
  if (d.dm_portno == 0) {
    d.dm_callin_busy = 0;
    d.dm_mderr = 217;
    mdmn_tel_errp(217);
    return -1;
  }
  auto user = std::make_unique<KorUserProperty>();
  std::string number, voice;
  std::string userName;
  const bool direct = m.mrb_direct != 0;
  if (direct) {
    if (m.mrb_ns_status == KORV_MRB_DEST_INDIRECT) {
      userName = FieldText(m.mrb_dest.indirect.UserId, sizeof m.mrb_dest.indirect.UserId);
      if (!RequestUser(userName, *user, fn)) return -1;
      const int sel = m.mrb_dest.indirect.MediaIndex;
      if (sel >= 0 && sel <= 3) {
        number = user->Telephone[sel];
      } else {
        number = user->Telephone[3];
        for (int i = 2; i >= 0; --i)
          if (user->Telephone[i][0]) number = user->Telephone[i];
      }
    } else {
      number = FieldText(m.mrb_dest.direct.u.Tel.Number, sizeof m.mrb_dest.direct.u.Tel.Number);
      std::memset(user.get(), 0, sizeof *user);
    }
  } else {
    auto prop = std::make_unique<KorGroupProperty>();
    auto entry = std::make_unique<KorGroupEntry>();
    if (!RequestGroupEntry(m, KOR_GRPKIND_TEL, *prop, *entry, fn)) return DestinationUnknown();
    userName = entry->Dest;
    if (!KORGetUserTelProperty(userName.c_str(), user.get())) {
      Log("%s:KORGetUserTelProperty() error.%d", fn, errno);
      return DestinationUnknown();
    }
    const int sel = m.mrb_mediaindex;
    if (sel >= 0 && sel <= 3) number = user->Telephone[sel];
    voice = prop->Voice;
  }
  const int notifyId = RequestVoiceAndId(m, voice);
  Log("%s:Dial start. No=[%s], NSTKID=[%d] TIME=[%s]", fn, number.c_str(), m.mrb_nstkid, timeText.c_str());
  if (!OpenCallOut(m, direct ? std::string() : voice, notifyId, fn)) return -1;
  ScriptClear();
  ScriptContext& sc = Sc();
  sc.sc_mode = direct ? 3 : 1;
  if (direct) sc.sc_voicefile = voice;
  sc.sc_nstkid = m.mrb_nstkid;
  d.dm_dialnumber = number;
  if (CallOutRefused(number, 2)) return -1;
  int box = 9999;
  if (d.ModemType == kVoiceModem) {
    if (direct) box = Cfg().takeoff_mail;
    else box = Set().NoReqPass ? Cfg().takeoff_notify_nopasswrd : Cfg().takeoff_notify;
    // The callee is never called to hear nothing and be asked for keys.
    std::string missing;
    bool isBox = false;
    if (!ScriptCanPlay(box, missing, isBox)) {
      mdmn_tel_refuse(isBox ? kRcScriptMissing : kRcVoiceMissing, missing);
      return -1;
    }
  }
  if (bel_modem_dialt(number) != 0) {
    mdmn_tel_errp(d.dm_mderr);
    return -1;
  }
  CallLetter(m, number, *user, WholeUserName(user->UserName, userName));
  mdmn_put_modem_status(1, 0, nullptr);
  const char* scriptUser = m.mrb_ns_status == KORV_MRB_DEST_DIRECT || !user->UserName[0] ? nullptr : user->UserName;
  if (d.ModemType != kVoiceModem) {
    SleepMs(Set().Modem_s7 * 1000L);
    const time_t start = std::time(nullptr);
    for (;;) {
      if (std::time(nullptr) - start >= Set().DialTime) {
        bel_modem_ath(d.dm_mdfd);
        script_term();
        break;
      }
      d.dm_inscript = 1;
      const int r = bel_script(9999, scriptUser, nullptr);
      d.dm_inscript = 0;
      if (r != 0) {
        Log("%s:bel_script errno.", fn);
        bel_modem_ath(d.dm_mdfd);
        break;
      }
    }
    d.dm_calling = 0;
    return 0;
  }
  d.dm_inscript = 1;
  if (bel_script(box, scriptUser, nullptr) != 0) Log("%s:bel_script errno.", fn);
  d.dm_inscript = 0;
  d.dm_calling = 0;
  return 0;
}

}  // namespace korv::linedaemon
