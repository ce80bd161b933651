// Call-in and ring handling on modems and TP1000 devices, the pending
// count (types 12 and 13), the caller list and start voice.
#include <cerrno>
#include <cstring>
#include <ctime>

#include "commiolib.h"
#include "korv/codec.h"
#include "korv/profile.h"
#include "korvstats/recordwriter.h"
#include "linedaemon/agent.h"
#include "linedaemon/daemon.h"
#include "linedaemon/letter.h"
#include "linedaemon/modem.h"
#include "linedaemon/reply.h"
#include "linedaemon/nstk.h"
#include "linedaemon/script.h"
#include "linedaemon/state.h"

namespace korv::linedaemon {

namespace {

// A cleared block of the daemon's own with a type; a short write is fatal.
void Report(int type, int rcode, const char* fn) {
  LdState& d = Dm();
  std::memset(&d.dm_mrb, 0, sizeof d.dm_mrb);
  d.dm_mrb.mrb_type = type;
  d.dm_mrb.mrb_rcode = rcode;
  const int w = WriteMrb(d.dm_mrb);
  if (w != KORV_MRB_SIZE) {
    Log("%s:WRITE(MRB) error.[%d][%s][%d]", fn, w, KORGetIOErrorFunc(d.dm_mifd), KORGetIOErrorCode(d.dm_mifd));
    d.dm_fatal = 1;
    FatalError("write", 22, w);
  }
}

std::string Normalized(const std::string& number) {
  std::string out;
  for (char c : number)
    if (c != '-' && c != ' ' && c != '\t') out += c;
  return out;
}

bool IsRefusable(int type) {
  switch (type) {
    case 1: case 2: case 28: case 29: case 30: case 31: case 32: case 34:
    case 36: case 37: case 39: case 40: case 41: case 42: case 49:
      return true;
    default:
      return false;
  }
}

}  // namespace

void mdmn_nstk_create() {
  Log("%s:start.", "mdmn_nstk_create");
  Dm().dm_nstkcnt = Dm().dm_mrb.mrb_nstkrealcnt;
}

void mdmn_nstk_cancel() {
  Log("%s:start.", "mdmn_nstk_cancel");
  Dm().dm_nstkcnt = 0;
}

int RingIDToUserName(const std::string& number, std::string& user) {
  user.clear();
  // Exact numbers only: a longer listed number with the same ending is
  // another caller, and an empty number is nobody.
  const std::string want = Normalized(number);
  if (want.empty()) return 0;
  const std::string file = InstFile("service/RingID.dat");
  for (const std::string& key : korv::profile::KeyNames(file, "Permit")) {
    if (Normalized(key) != want) continue;
    user = korv::profile::GetString(file, "Permit", key, "", 21).text;
    return user.empty() ? 0 : 1;
  }
  return 0;
}

int mdmn_ring_sub() {
  static const char* fn = "mdmn_ring_sub";
  LdState& d = Dm();
  Log("%s:start.", fn);
  for (;;) {
    KorSimFdSet set;
    KOR_SIM_FD_ZERO(&set);
    KOR_SIM_FD_SET(d.dm_mifd, &set);
    timeval tv{0, 500000};
    const int r = KOR_SIM_SELECT(1, &set, nullptr, nullptr, &tv);
    if (r < 0) {
      Log("%s:SELECT() error.[%s][%s][%d]", fn, KORGetSELECTErrorFunc(&set), KORGetSELECTErrorName(&set),
          KORGetSELECTErrorCode(&set));
      d.dm_fatal = 1;
      return -1;
    }
    if (r == 0) {
      Log("%s:pipe data none.", fn);
      return 0;
    }
    if (!KOR_SIM_FD_ISSET(d.dm_mifd, &set)) {
      Log("%s:read(dm_mifd) error. errno=%d", fn, errno);
      d.dm_fatal = 1;
      return -1;
    }
    KorvMrb& m = d.dm_mrb;
    const int n = ReadMrb(m);
    if (n != KORV_MRB_SIZE) {
      Log("%s:READ(MRB) error.[%d][%s][%d]", fn, n, KORGetIOErrorFunc(d.dm_mifd), KORGetIOErrorCode(d.dm_mifd));
      d.dm_fatal = 1;
      return -1;
    }
    if (IsRefusable(m.mrb_type)) {
      // Every request that meets a ring is refused once; the line stays busy.
      Log("%s:This dial canceled. code=%d", fn, 0);
      m.mrb_rcode = KORV_MRB_RC_FAIL;
      m.mrb_result = KORV_MRB_RES_CANCELLED;
      m.mrb_dialerr = 1;
      SetMrbText(m, Fmt("%s:ATD abnormal ended.(not reset dial flag)", fn));
      const int w = WriteMrb(m);
      if (w != KORV_MRB_SIZE) {
        Log("%s:WRITE(MRB) error.[%d][%s][%d]", fn, w, KORGetIOErrorFunc(d.dm_mifd), KORGetIOErrorCode(d.dm_mifd));
        d.dm_fatal = 1;
        return -1;
      }
      if (mdmn_nstk_cntchk() != 0) {
        Log("%s:mdmn_nstk_cntchk error.", fn);
        d.dm_fatal = 1;
        return -1;
      }
    } else if (m.mrb_type == KORV_MRB_STACK_FILLED) {
      mdmn_nstk_create();
    } else if (m.mrb_type == KORV_MRB_STACK_EMPTY) {
      mdmn_nstk_cancel();
    } else if (m.mrb_type == KORV_MRB_VOICE_START) {
      d.dm_pending_voice = 1;
    } else {
      Log("%s:Invalid mrb_type=%d", fn, m.mrb_type);
      mdmn_answer(KORV_MRB_RES_UNKNOWN_TYPE, fn);
    }
  }
}

int mdmn_ring_end() {
  static const char* fn = "mdmn_ring_end";
  Log("%s:start", fn);
  Report(KORV_MRB_RINGEND, 0, fn);
  mdmn_check_modem_status(0);
  return 0;
}

int mdmn_tp_ring_report() {
  static const char* fn = "mdmn_tp_ring_report";
  LdState& d = Dm();
  d.dm_lastring = std::time(nullptr);
  std::memset(&d.dm_mrb, 0, sizeof d.dm_mrb);
  d.dm_mrb.mrb_type = KORV_MRB_RING;
  d.dm_mrb.mrb_rcode = 0;
  const KorvMrb ring = d.dm_mrb;
  for (;;) {
    const int w = KOR_SIM_WRITEOVLAP(d.dm_mifd, &ring, KORV_MRB_SIZE);
    if (w == 0) {
      // The service writes at the same moment: take its blocks meanwhile.
      mdmn_ring_sub();
      continue;
    }
    if (w != KORV_MRB_SIZE) {
      KORCancelIO(d.dm_mifd, KOR_CANCEL_WRITE);
      Log("%s:WRITE(MRB) error.[%d][%s][%d]", fn, w, KORGetIOErrorFunc(d.dm_mifd), KORGetIOErrorCode(d.dm_mifd));
      d.dm_fatal = 1;
      FatalError("write", 22, w);
    }
    return 0;
  }
}

int mdmn_ring() {
  static const char* fn = "mdmn_ring";
  LdState& d = Dm();
  CONFIG& c = Cfg();
  Log("%s:start.", fn);
  d.dm_dialing = 4;
  bool data = false;
  if ((c.portnotify == 0 || c.portnotify == 2) && d.RecvType == 1) {
    data = true;
  } else if (d.ModemType == kDataModem && c.pc_inputtime == 0 &&
             (c.portnotify == 0 || c.portnotify == 2 || c.superid[0])) {
    data = false;
  } else {
    const int r = bel_modem_dleget_ring(d.dm_mdfd, c.ring_dletime);
    if (r < 0 || r > 3) {
      Log("%s:bel_modem_dleget_bell error. rcode=%d", fn, r);
      bel_modem_dial_end();
      d.dm_calling = 0;
      mdmn_check_modem_status(0);
      return -1;
    }
    data = r == 3;
  }
  Report(KORV_MRB_RING, 0, fn);
  mdmn_ring_sub();
  mdmn_put_modem_status(1, 0, nullptr);
  if (data) {
    const int r = bel_modem_agent(d.dm_mdfd);
    mdmn_ring_end();
    return r;
  }
  ClearChain(&d.dm_callchain);
  d.dm_outgoing = 2;
  d.dm_calling = 2;
  std::memset(&d.dm_callmrb, 0, sizeof d.dm_callmrb);
  ScriptClear();
  Sc().sc_mode = 1;
  d.dm_dialnumber.clear();
  LetterTransContext& ctx = Letter();
  ctx = LetterTransContext{};
  ctx.time = std::time(nullptr);
  ctx.groupId = d.dm_groupid;
  auto fail = [&](const char* what) {
    Log(what, fn);
    bel_modem_dial_end();
    d.dm_calling = 0;
    mdmn_ring_end();
    return -1;
  };
  std::string rc;
  if (bel_modem_write(d.dm_mdfd, std::string("AT") + c.lcdon) != 0) return fail("%s:bel_modem_write error.");
  if (bel_modem_getrc_noring(d.dm_mdfd, rc, 1) != 0) return fail("%s:bel_modem_getrc_noring error.");
  if (rc != "OK") return fail("%s:AT lcdon error.");
  d.dm_inscript = 1;
  if (bel_script(d.dm_nstkcnt > 0 ? c.landing_exist : c.landing_none, nullptr, nullptr) != 0)
    Log("%s:bel_script errno.", fn);
  d.dm_inscript = 0;
  d.dm_calling = 0;
  if (d.ModemType == kDataModem) script_term();
  mdmn_check_modem_status(0);
  return 0;
}

int mdmn_tp_ring1() {
  static const char* fn = "mdmn_tp_ring1";
  LdState& d = Dm();
  SETTING& s = Set();
  Log("%s:start.", fn);
  d.dm_dialnumber.clear();
  for (int lines = 0; lines < 3; ++lines) {
    std::string line;
    if (bel_tp_getdata(d.dm_mdfd, line, 9) != 0) {
      Log("%s:bel_tp_getdata error.", fn);
      return -1;
    }
    if (s.CertifyNumberID == 0 || line == "N-" || line == "M-" || line == "H-") continue;
    bool rewritten = false;
    if (!line.empty() && (line[0] == '2' || line[0] == '4' || line[0] == '9')) {
      if (line.size() > 4) {
        if (line[0] == '2') line = "N" + line.substr(4);
        else if (line[0] == '4') line = std::string("H") + line[4];
        else line = "M" + line.substr(4);
      } else {
        line = "HG";
      }
      Log("simurate [%s]", line.c_str());
      rewritten = true;
    }
    switch (line.empty() ? 0 : line[0]) {
      case 'N': {
        std::string number;
        for (char c : line.substr(1))
          if (c != '-') number += c;
        std::string user;
        d.dm_certified = RingIDToUserName(number, user);
        d.dm_dialnumber = number;
        break;
      }
      case 'M':
        d.dm_certified = 0;
        d.dm_dialnumber = line;
        break;
      case 'H':
        d.dm_dialnumber = line;
        d.dm_certified = s.CertifyNoNumberID == 0 ? 1 : 0;
        break;
      default:
        Log("%s:TP1000 ring1 error.", fn);
        return -1;
    }
    if (rewritten) break;
  }
  if (s.NumberDisplay == 0 || s.CertifyNumberID == 0) {
    d.dm_certified = 1;
    if (s.NumberDisplay == 0) d.dm_dialnumber.clear();
  }
  Log("%s:RING1 -> %s", fn, d.dm_certified == 1 ? "TRUE" : "FALSE");
  return 0;
}

int mdmn_tp_ring2() {
  static const char* fn = "mdmn_tp_ring2";
  LdState& d = Dm();
  Log("%s:start.", fn);
  const bool sendOnly = Cfg().portnotify == 1;
  if (sendOnly) d.dm_certified = 0;
  const bool admitted = !sendOnly && d.dm_certified == 1;
  const std::string command = TpCommand(admitted ? 6005 : 6006);
  const std::string result = MsgText(admitted ? 5020 : 5021);
  if (!sendOnly) {
    std::string user;
    if (!d.dm_dialnumber.empty() && d.dm_dialnumber[0] >= '0' && d.dm_dialnumber[0] <= '9')
      RingIDToUserName(d.dm_dialnumber, user);
    KorvMrb& m = d.dm_mrb;
    std::memset(&m, 0, sizeof m);
    m.mrb_type = KORV_MRB_CALLIN;
    m.mrb_rcode = admitted ? 0 : 1;
    // The caller's number when the network gave one, else its reason.
    const bool number = !d.dm_dialnumber.empty() && d.dm_dialnumber[0] >= '0' && d.dm_dialnumber[0] <= '9';
    (void)korv::records::SetFieldText(m.mrb_text.callin.caller, number ? d.dm_dialnumber : std::string());
    (void)korv::records::SetFieldText(m.mrb_text.callin.reason, number ? user : d.dm_dialnumber);
    const int w = WriteMrb(m);
    if (w != KORV_MRB_SIZE) {
      Log("%s:WRITE(MRB) error.[%d][%s][%d]", fn, w, KORGetIOErrorFunc(d.dm_mifd), KORGetIOErrorCode(d.dm_mifd));
      d.dm_fatal = 1;
      FatalError("write", 22, w);
    }
    const bool noNumber = d.dm_dialnumber.empty() || d.dm_dialnumber[0] == 'H' || d.dm_dialnumber[0] == 'M';
    const std::vector<std::string> fields = {d.LineNumber, noNumber ? MsgText(5001) : d.dm_dialnumber,
                                             user.empty() ? MsgText(5001) : user, result};
    korv::stats::RecordWriteOptions opt;
    opt.log = d.dm_log;
    korv::stats::Korv_Add_Record("Callin", fields, opt);
  }
  bool failed = false, lost = false;
  if (bel_tp_write(d.dm_mdfd, command, 1) != 0) {
    Log("%s:bel_tp_write error.", fn);
    failed = true;
  } else {
    for (int lines = 0;; ++lines) {
      std::string rc;
      if (lines >= ReplyReader::kMaxUnanswered) {
        Log("%s:no answer among %d lines.", fn, lines);
        failed = true;
        break;
      }
      if (bel_tp_getrc(d.dm_mdfd, rc, 9) != 0) {
        Log("%s:bel_tp_getrc error.", fn);
        failed = true;
        break;
      }
      if (rc == "RING LOST") {
        lost = true;
        continue;
      }
      if (rc == "OK" || rc == "CMD ERROR" || rc == "CMD BUSY" || rc == "NO RING ERROR") break;
    }
  }
  if (failed || lost) {
    mdmn_ring_end();
    d.dm_ringset_no = 0;
    d.dm_dialing = 0;
    d.dm_calling = 0;
  }
  return failed ? -1 : 0;
}

void mdmn_tp_ring_start(int arg) {
  static const char* fn = "mdmn_tp_ring_start";
  LdState& d = Dm();
  Log("%s:start.", fn);
  d.dm_ringset_no = 0;
  if (!d.dm_dialnumber.empty() && !(d.dm_dialnumber[0] >= '0' && d.dm_dialnumber[0] <= '9'))
    d.dm_dialnumber.clear();
  if (arg == 2 || d.dm_certified == 0) {
    d.dm_dialing = 0;
    d.dm_calling = 0;
    return;
  }
  d.dm_dialing = 4;
  mdmn_ring_sub();
  mdmn_put_modem_status(1, 0, nullptr);
  ClearChain(&d.dm_callchain);
  d.dm_outgoing = 2;
  d.dm_calling = 2;
  std::memset(&d.dm_callmrb, 0, sizeof d.dm_callmrb);
  if (d.RecvType == 1) {
    bel_tp_getdtmf(d.dm_mdfd);
    bel_tp_disconnect(d.dm_mdfd);
    mdmn_ring_end();
    d.dm_calling = 0;
    return;
  }
  LetterTransContext& ctx = Letter();
  ctx = LetterTransContext{};
  ctx.time = std::time(nullptr);
  ctx.groupId = d.dm_groupid;
  ScriptClear();
  Sc().sc_mode = 1;
  d.dm_inscript = 1;
  if (bel_script(Set().Script_Callin, nullptr, nullptr) != 0) Log("%s:bel_script error.", fn);
  d.dm_inscript = 0;
  d.dm_calling = 0;
  mdmn_check_modem_status(0);
}

int mdmn_tp_ringchk() {
  LdState& d = Dm();
  const bool windowed = d.ModemType == kTpTcp || (d.ModemType == kTpSerial && d.dm_tp_model == 2);
  if (!windowed || d.dm_ringset_no != 1) return 0;
  const int left = static_cast<int>(Cfg().ringtime - (std::time(nullptr) - d.dm_lastring));
  if (left < 1) {
    Log("%s:reset dm_ringset_no", "mdmn_tp_ringchk");
    d.dm_ringset_no = 0;
    mdmn_ring_end();
    d.dm_dialing = 0;
    d.dm_calling = 0;
  }
  return left;
}

void mdmn_start_voice() {
  static const char* fn = "mdmn_start_voice";
  LdState& d = Dm();
  KorvMrb& m = d.dm_mrb;
  Log("%s:started.", fn);
  d.dm_pending_voice = 0;
  m.mrb_result = 0;
  if (d.ModemType == kVoiceModem && d.dm_mdfd >= 0) {
    if (bel_modem_put_voice2(d.dm_mdfd, InstFile("voice/message/start.voi"), Cfg().messagedev) != 0)
      Log("%s:bel_modem_put_voice2 error.", d.dm_progname.c_str());
    std::string rc;
    const std::string cmds[] = {Fmt("ATH#CLS=8#BDR=%dS30=0", Cfg().dtespeed / 2400),
                                Fmt("AT#VLS=%d", Cfg().telephonedev)};
    for (const std::string& cmd : cmds) {
      if (bel_modem_write(d.dm_mdfd, cmd) != 0) {
        Log("%s:bel_modem_write error.", fn);
        m.mrb_result = -1;
        break;
      }
      if (bel_modem_getrc_noring(d.dm_mdfd, rc, 1) != 0) {
        Log("%s:bel_modem_getrc_noring error.", fn);
        m.mrb_result = -1;
        break;
      }
    }
  }
  m.mrb_type = KORV_MRB_VOICE_START;
  m.mrb_rcode = 0;
  WriteMrb(m);
}

}  // namespace korv::linedaemon
