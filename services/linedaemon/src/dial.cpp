// Dialing and hang-up on a modem line.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>

#include "commiolib.h"
#include "linedaemon/daemon.h"
#include "linedaemon/modem.h"
#include "linedaemon/reply.h"
#include "linedaemon/state.h"

namespace korv::linedaemon {

namespace {

char LineLetter() { return static_cast<char>(Cfg().linetype ? Cfg().linetype : 'T'); }

bool TelDevVcon() { return Cfg().telephonedev != 0 && Cfg().telephonedev != 4; }

// The dial command of a number: outside-line digits unless the number
// begins with "-".
std::string DialCommand(const std::string& number, const char* head) {
  const bool minus = !number.empty() && number[0] == '-';
  const std::string num = minus ? number.substr(1) : number;
  const std::string pbx = Cfg().pbxdigit;
  if (!pbx.empty() && !minus) return Fmt("%s%c%s,%s", head, LineLetter(), pbx.c_str(), num.c_str());
  return Fmt("%s%c%s", head, LineLetter(), num.c_str());
}

// Sends one command and reads its reply with the reader; 0 with the reply
// in rc, -1 after a logged failure (202 or 203 in dm_mderr).
int Command(const char* fn, int ch, const std::string& cmd, std::string& rc,
            int (*reader)(int, std::string&, int), int kind) {
  if (bel_modem_write(ch, cmd) != 0) {
    Log("%s:bel_modem_write error", fn);
    Dm().dm_mderr = 202;
    return -1;
  }
  if (reader(ch, rc, kind) != 0) {
    Log("%s:bel_modem_getrc error", fn);
    Dm().dm_mderr = 203;
    return -1;
  }
  return 0;
}

// A preparation step that expects one reply; other replies end the dial.
int Expect(const char* fn, int ch, const std::string& cmd, const char* expected, int kind = 1) {
  std::string rc;
  if (Command(fn, ch, cmd, rc, bel_modem_getrc, kind) != 0) return -1;
  if (rc != expected) {
    bel_modem_dial_errp(1);
    return -1;
  }
  return 0;
}

// Reads the replies of "AT#VLS=2" until its "VCON"; a modem that answers
// other lines without end fails the step as a silent one does.
int ReadUntilVcon(const char* fn, int ch) {
  std::string rc;
  for (int lines = 0; lines < ReplyReader::kMaxUnanswered; ++lines) {
    if (bel_modem_getrc(ch, rc, 1) != 0) {
      Log("%s:bel_modem_getrc error", fn);
      Dm().dm_mderr = 203;
      return -1;
    }
    if (rc == "VCON") return 0;
  }
  Log("%s:no VCON among %d answers.", fn, ReplyReader::kMaxUnanswered);
  Dm().dm_mderr = 203;
  return -1;
}

// The redial rule of every modem dial: BUSY waits dretrytime and dials
// again, at most DRetry times (never when DRetry is 0); DELAYED waits
// delayedtime and dials again until more than `delayed` came in a row.
struct Attempts {
  int busy = 0;
  int delayed = 0;
  int pause = 0;
  int last = 0;  // the code of the last reply

  // Before attempt n (0 first): false, with dm_mderr the last reply's code,
  // once DELAYED came too often; from the second attempt on the line is
  // hung up and the pause waited.
  bool Begin(const char* fn, int ch, int n) {
    if (delayed > Cfg().delayed) {
      Dm().dm_mderr = last;
      return false;
    }
    if (n > 0) {
      bel_modem_ath2(ch);
      Log("%s:Dial retry started. sleep(%d)", fn, pause);
      SleepMs(pause * 1000L);
    }
    Dm().dm_dialing = 1;
    return true;
  }
  // After BUSY: true to dial again; false with dm_mderr the reply's code
  // (the line hung up on hangUpCh, when given, where no retry is set).
  bool Busy(const char* fn, int hangUpCh = -1) {
    pause = Cfg().dretrytime;
    if (Set().DRetry == 0) {
      Log("%s:dretry=0", fn);
      Dm().dm_mderr = last;
      if (hangUpCh >= 0) bel_modem_ath2(hangUpCh);
      return false;
    }
    ++busy;
    delayed = 0;
    if (busy > Set().DRetry) {
      Dm().dm_mderr = last;
      return false;
    }
    return true;
  }
  void Delayed() {
    pause = Cfg().delayedtime;
    ++delayed;
    busy = 0;
  }
};

// A call-out dial: prepare (the modem's set-up) before each attempt, then
// cmd until the modem answers expected, redialled on BUSY and DELAYED;
// then the display command. noReply: the telephone device is connected
// and the dial goes out without a reply. dialsec, when given, takes the
// seconds of the successful attempt. 0, or -1 with dm_mderr.
int DialCallOut(const char* fn, const std::string& cmd, const char* expected, const std::function<int()>& prepare,
                bool noReply, int32_t* dialsec) {
  LdState& d = Dm();
  const int ch = d.dm_mdfd;
  Attempts a;
  for (int attempt = 0;; ++attempt) {
    if (!a.Begin(fn, ch, attempt)) return -1;
    if (prepare() != 0) return -1;
    d.cmdbuf = cmd;
    if (noReply) {
      Log("%s", cmd.c_str());
      SleepMs(2000);
      break;
    }
    const time_t before = std::time(nullptr);
    std::string rc;
    if (Command(fn, ch, cmd, rc, bel_modem_getrc, 4) != 0) return -1;
    a.last = bel_modem_rcode(rc);
    if (rc == expected) {
      if (dialsec) *dialsec = static_cast<int32_t>(std::time(nullptr) - before);
      d.dm_dialing = 0;
      break;
    }
    if (rc == "BUSY") {
      if (!a.Busy(fn)) return -1;
      continue;
    }
    if (rc == "DELAYED") {
      a.Delayed();
      continue;
    }
    d.dm_mderr = a.last;
    bel_modem_ath(ch);
    return -1;
  }
  std::string rc;
  Command(fn, ch, std::string("AT") + Cfg().lcdon, rc, bel_modem_getrc, 1);
  return 0;
}

}  // namespace

int RingCount() { return Dm().dm_nstkcnt > 0 ? Cfg().ring2 : Cfg().ring1; }

int bel_modem_dial_errp(int code) {
  static const char* fn = "bel_modem_dial_errp";
  Log("%s:This dial canceled. code=%d", fn, code);
  Dm().dm_mderr = bel_modem_rcode(Dm().rcbuf);
  Log("%s:result code(int)= %d", fn, Dm().dm_mderr);
  return code;
}

int bel_modem_dialt_sub() {
  static const char* fn = "bel_modem_dialt_sub";
  LdState& d = Dm();
  CONFIG& c = Cfg();
  const int ch = d.dm_mdfd;
  if (d.dm_voicemodem) {
    if (Expect(fn, ch, "ATS0=0#CLS=0#CLS=8", "OK") != 0) return -1;
    if (bel_modem_write(ch, "AT#VLS=2") != 0) {
      Log("%s:bel_modem_write error", fn);
      d.dm_mderr = 202;
      return -1;
    }
    if (ReadUntilVcon(fn, ch) != 0) return -1;
    if (Expect(fn, ch,
               Fmt("ATS30=%d#VRN=%d#VRA=%dS7=%d#VTD=%s", c.atdvcontime - 5, Set().Modem_vrn, c.modem_vra,
                   Set().DialTime, c.vrxvtd),
               "OK") != 0)
      return -1;
    Log("%s:bel_modem_dleget rcode=%d", fn, bel_modem_dleget(ch, 1));
    if (Expect(fn, ch, "ATH", "OK") != 0) return -1;
    if (Expect(fn, ch, Fmt("AT#CLS=8#BDR=%d", c.dtespeed / 2400), "OK") != 0) return -1;
    if (Expect(fn, ch, Fmt("AT#VLS=%d", c.telephonedev), TelDevVcon() ? "VCON" : "OK") != 0) return -1;
  } else {
    if (Expect(fn, ch, "ATS0=0S7=50", "OK") != 0) return -1;
  }
  if (c.prefix[0] && Expect(fn, ch, c.prefix, "OK") != 0) return -1;
  return 0;
}

int bel_modem_dialt(const std::string& number) {
  std::string cmd = DialCommand(number, "ATD");
  const bool voice = Dm().ModemType == kVoiceModem;
  if (!voice) cmd += ",;";
  return DialCallOut("bel_modem_dialt", cmd, voice ? "VCON" : "OK", bel_modem_dialt_sub, TelDevVcon(), nullptr);
}

int bel_modem_dialb_sub() {
  static const char* fn = "bel_modem_dialb_sub";
  if (Expect(fn, Dm().dm_mdfd, "ATS0=0S7=50", "OK", 2) != 0) return -1;
  if (Cfg().prefix[0] && Expect(fn, Dm().dm_mdfd, Cfg().prefix, "OK", 2) != 0) return -1;
  return 0;
}

int bel_modem_dialb(const std::string& numberIn) {
  static const char* fn = "bel_modem_dialb";
  LdState& d = Dm();
  const int ch = d.dm_mdfd;
  std::string number;
  for (size_t i = 0; i < numberIn.size(); ++i)
    if (numberIn[i] != '-' || i == 0) number += numberIn[i];
  const std::string pbx = Cfg().pbxdigit;
  std::string modifier = Cfg().BellChkDTone[0] ? Cfg().BellChkDTone : (pbx.empty() ? "X2" : "X1");
  const bool minus = !number.empty() && number[0] == '-';
  const std::string num = minus ? number.substr(1) : number;
  std::string cmd = !pbx.empty() && !minus
                        ? Fmt("AT%sD%c%s,%s,;", modifier.c_str(), LineLetter(), pbx.c_str(), num.c_str())
                        : Fmt("AT%sD%c%s,;", modifier.c_str(), LineLetter(), num.c_str());
  return DialCallOut(
      fn, cmd, "OK",
      [ch] {
        if (bel_modem_dialb_sub() != 0) return -1;
        bel_modem_ath4(ch);
        return 0;
      },
      false, &d.dm_dialsec);
}

int bel_modem_dialpc_sub() {
  static const char* fn = "bel_modem_dialpc_sub";
  LdState& d = Dm();
  const int ch = d.dm_mdfd;
  if (d.ModemType == kVoiceModem) {
    if (Expect(fn, ch, "ATS0=0#CLS=0#CLS=8", "OK") != 0) return -1;
    if (bel_modem_write(ch, "AT#VLS=2") != 0) {
      Log("%s:bel_modem_write error", fn);
      d.dm_mderr = 202;
      return -1;
    }
    if (ReadUntilVcon(fn, ch) != 0) return -1;
    if (Expect(fn, ch, "ATHS7=50", TelDevVcon() ? "VCON" : "OK") != 0) return -1;
  } else {
    if (Expect(fn, ch, "ATS0=0S7=50", "OK") != 0) return -1;
  }
  if (!Cfg().prefix[0]) return 0;
  for (int i = 0; i < 6; ++i) {
    std::string rc;
    if (bel_modem_write(ch, Cfg().prefix) != 0) {
      Log("%s:bel_modem_write error", fn);
      d.dm_mderr = 202;
      return -1;
    }
    if (bel_modem_getrc(ch, rc, 1) != 0) {
      Log("%s:bel_modem_getrc error", fn);
      continue;  // a missing reply to the prefix is tried again
    }
    if (rc != "OK") {
      bel_modem_dial_errp(1);
      return -1;
    }
    return 0;
  }
  d.dm_mderr = 203;
  return -1;
}

namespace {

// The data call dials: retries and expected "CONNECT"; nifty retries only
// "DELAYED".
int DialData(const std::string& number, bool nifty) {
  const char* fn = nifty ? "bel_modem_nifty" : "bel_modem_dialback";
  LdState& d = Dm();
  const int ch = d.dm_mdfd;
  const std::string cmd = DialCommand(number, "ATD");
  Attempts a;
  for (int attempt = 0;; ++attempt) {
    if (!a.Begin(fn, ch, attempt)) return -1;
    if (bel_modem_dialpc_sub() != 0) return -1;
    d.cmdbuf = cmd;
    if (TelDevVcon()) {
      Log("%s", cmd.c_str());
      SleepMs(2000);
      return 0;
    }
    std::string rc;
    if (bel_modem_write(ch, cmd) != 0) {
      Log("%s:bel_modem_write error", fn);
      d.dm_mderr = 202;
      if (!nifty) bel_modem_put_escape(ch);
      return -1;
    }
    if (bel_modem_getrc(ch, rc, 6) != 0) {
      Log("%s:bel_modem_getrc error", fn);
      d.dm_mderr = 203;
      if (nifty) bel_modem_put_escape(ch);
      return -1;
    }
    a.last = bel_modem_rcode(rc);
    if (rc == "CONNECT") {
      d.dm_dialing = 0;
      return 0;
    }
    if (rc == "DELAYED") {
      a.Delayed();
      continue;
    }
    if (rc == "BUSY") {
      if (nifty) {
        d.dm_mderr = 7;
        bel_modem_ath(ch);
        return -1;
      }
      if (!a.Busy(fn, ch)) return -1;
      continue;
    }
    d.dm_mderr = (nifty && (rc == "OK" || rc == "VCON")) ? 6 : a.last;
    bel_modem_ath(ch);
    return -1;
  }
}

}  // namespace

int bel_modem_nifty(const std::string& number) { return DialData(number, true); }
int bel_modem_dialback(const std::string& number) { return DialData(number, false); }

int bel_modem_dialpc_end(int kind) {
  static const char* fn = "bel_modem_dialpc_end";
  LdState& d = Dm();
  const std::string cmd = kind == 5 ? Cfg().suffix_callback : Cfg().suffix_nifty;
  if (cmd.empty()) return 0;
  for (int i = 0; i < 6; ++i) {
    std::string rc;
    if (bel_modem_write(d.dm_mdfd, cmd) != 0) {
      Log("%s:bel_modem_write error", fn);
      d.dm_mderr = 202;
      return -1;
    }
    if (bel_modem_getrc(d.dm_mdfd, rc, 1) != 0) {
      Log("%s:bel_modem_getrc error", fn);
      continue;
    }
    return rc == "OK" ? 0 : -1;
  }
  d.dm_mderr = 203;
  return -1;
}

// ---- escapes and hang-up ------------------------------------------------------------

int bel_modem_put_escape(int ch) {
  LineSetDtr(ch, false);
  SleepMs(2000);
  LineSetDtr(ch, true);
  SleepMs(2000);
  return 0;
}

namespace {

int Escape(int ch, bool allrtn) {
  const char* fn = allrtn ? "bel_modem_put_escape2_allrtn" : "bel_modem_put_escape2";
  if (allrtn) Log("%s:start.", fn);
  for (int i = 0; i < 2; ++i) {
    Log("%s:write <+><+><+>", fn);
    if (bel_modem_write_raw(ch, "+++", fn) != 0) return -1;
    SleepMs(2000);
    std::string rc;
    int r = allrtn ? bel_modem_getrc_allrtn(ch, rc, 1) : bel_modem_getrc_noring(ch, rc, 14);
    if (r == 0) return 0;
  }
  return 0;
}

// A hang-up command with its expected reply.
int HangCommand(const char* fn, int ch, const std::string& cmd, const char* expected,
                int (*reader)(int, std::string&, int)) {
  if (bel_modem_write(ch, cmd) != 0) {
    Log("%s:bel_modem_write error.", fn);
    return -1;
  }
  std::string rc;
  if (reader(ch, rc, 1) != 0) {
    Log("%s:bel_modem_getrc_noring error.", fn);
    return -1;
  }
  return rc == expected ? 0 : -1;
}

}  // namespace

int bel_modem_put_escape2(int ch) { return Escape(ch, false); }
int bel_modem_put_escape2_allrtn(int ch) { return Escape(ch, true); }

int bel_modem_ath(int ch) {
  bel_modem_put_escape(ch);
  return HangCommand("bel_modem_ath", ch, "ATH", "OK", bel_modem_getrc_noring);
}

int bel_modem_ath2(int ch) {
  bel_modem_put_escape(ch);
  return HangCommand("bel_modem_ath2", ch, Dm().ModemType == kVoiceModem ? "ATH#CLS=8" : "ATHZ0", "OK",
                     bel_modem_getrc_noring);
}

int bel_modem_ath3(int ch) {
  static const char* fn = "bel_modem_ath3";
  bel_modem_put_escape(ch);
  CONFIG& c = Cfg();
  if (Dm().ModemType != kVoiceModem)
    return HangCommand(fn, ch, Fmt("ATHS0=%d", RingCount()), "OK", bel_modem_getrc_novcon);
  if (HangCommand(fn, ch,
                  Fmt("ATH#CLS=8#BDR=%dS0=%dS30=0#VTD=%s", c.dtespeed / 2400, RingCount(), c.vrxvtd), "OK",
                  bel_modem_getrc_novcon) != 0)
    return -1;
  if (TelDevVcon())
    return HangCommand(fn, ch, Fmt("AT#VLS=%d", c.telephonedev), "VCON", bel_modem_getrc_noring);
  return HangCommand(fn, ch, Fmt("AT#VLS=%d", c.telephonedev), "OK", bel_modem_getrc_novcon);
}

int bel_modem_ath4(int ch) { return HangCommand("bel_modem_ath4", ch, "ATH", "OK", bel_modem_getrc_noring); }

int bel_modem_dial_end() {
  static const char* fn = "bel_modem_dial_end";
  LdState& d = Dm();
  if (d.dm_line_lost) return 0;
  Log("%s:started.", fn);
  if (d.dm_ringset_no) {
    // An incoming call is ringing and must not be disturbed.
    Log("%s:dm_ringset_no = ON", fn);
    return 0;
  }
  CONFIG& c = Cfg();
  const int ch = d.dm_mdfd;
  std::string cmd;
  int (*reader)(int, std::string&, int) = bel_modem_getrc_novcon;
  if (d.ModemType == kVoiceModem) {
    cmd = Fmt("ATHS30=0%s#CLS=8#BDR=%d#VTD=%sS0=%d#VLS=%d", c.lcdoff, c.dtespeed / 2400, c.vrxvtd, RingCount(),
              c.telephonedev);
    if (TelDevVcon()) reader = bel_modem_getrc_noring;
  } else {
    cmd = Fmt("ATH%sS0=%dS7=50", c.lcdoff, RingCount());
  }
  std::string rc;
  if (bel_modem_write(ch, cmd) != 0) {
    Log("%s:bel_modem_write error.", fn);
    bel_modem_ath_retry(ch, cmd);
    return -1;
  }
  if (reader(ch, rc, 1) != 0) {
    Log("%s:bel_modem_getrc_novcon error.", fn);
    bel_modem_ath_retry(ch, cmd);
    return -1;
  }
  return 0;
}

int bel_modem_ath_retry(int ch, const std::string& command) {
  static const char* fn = "bel_modem_ath_retry";
  LdState& d = Dm();
  if (!LineSetDtr(ch, false)) Log("%s:EscapeCommFunction(CLRDTR) error.code=%d", fn, errno);
  SleepMs(2000);
  if (!LineSetDtr(ch, true)) Log("%s:EscapeCommFunction(SETDTR) error.code=%d", fn, errno);
  SleepMs(2000);
  for (int i = 0; i < 10; ++i) {
    if (bel_modem_write(ch, command) != 0) {
      Log("%s:bel_modem_write error.", fn);
      continue;
    }
    std::string rc;
    if (bel_modem_getrc_allrtn(ch, rc, 1) != 0) {
      Log("%s:bel_modem_getrc_allrtn error.", fn);
      continue;
    }
    return 0;
  }
  // The modem does not respond: the service takes the line out of service.
  // The report is a copy, so that the request in hand keeps its type for
  // its own answer.
  auto report = std::make_unique<KorvMrb>(d.dm_mrb);
  report->mrb_type = KORV_MRB_MODEM_GIVEUP;
  report->mrb_rcode = 0;
  int w = WriteMrb(*report);
  if (w != KORV_MRB_SIZE) {
    Log("%s:WRITE(MRB) error.[%d][%s][%d]", fn, w, KORGetIOErrorFunc(d.dm_mifd), KORGetIOErrorCode(d.dm_mifd));
    FatalError("write", 22, w);
  }
  return -1;
}

}  // namespace korv::linedaemon
