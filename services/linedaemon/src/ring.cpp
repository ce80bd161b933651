// Arming the modem for incoming calls, the ring window and answering.
#include <cerrno>
#include <cstring>
#include <ctime>

#include "linedaemon/modem.h"
#include "linedaemon/state.h"

namespace korv::linedaemon {

namespace {

// Arms the modem to pick up after a given number of rings and answers a call by writing AT
// commands and comparing the result code read back with the word expected. ModemType in the shared
// state picks between the voice command set and the plain one, and Cfg() fills in the numbers. The
// ring window check sends nothing: it compares the clock with dm_lastring in that same state. A
// failed answer puts dm_ringcnt back to 0.
bool VoiceModem() { return Dm().ModemType == kVoiceModem; }
// Device numbers other than 0 and 4 make AT#VLS answer VCON instead of OK, so the expected word
// has to follow the setting.
bool TelDevVcon() { return Cfg().telephonedev != 0 && Cfg().telephonedev != 4; }

}  // namespace

int bel_modem_ring_set(int count) {
  static const char* fn = "bel_modem_ring_set";
  LdState& d = Dm();
  CONFIG& c = Cfg();
  Log("%s:started.", fn);
  std::vector<std::pair<std::string, const char*>> cmds;
  if (VoiceModem()) {
    cmds.push_back({Fmt("AT#CLS=8S30=0S0=%d#VTD=%s#BDR=%dS7=50", count, c.vrxvtd, c.dtespeed / 2400), "OK"});
    cmds.push_back({Fmt("AT#VLS=%d", c.telephonedev), TelDevVcon() ? "VCON" : "OK"});
  } else {
    cmds.push_back({Fmt("ATS0=%dS7=50", count), "OK"});
  }
  int result = 0;
  for (const auto& [cmd, expected] : cmds) {
    result = -1;
    // Only a failed read is retried, by writing the command again, up to five times; a write error
    // or a different answer ends the setup at once.
    for (int i = 0; i < 5; ++i) {
      if (bel_modem_write(d.dm_mdfd, cmd) != 0) {
        Log("%s:bel_modem_write error.", fn);
        return -1;
      }
      std::string rc;
      if (bel_modem_getrc_noring(d.dm_mdfd, rc, 1) != 0) {
        Log("%s:bel_modem_getrc_noring error.", fn);
        continue;
      }
      if (rc != expected) return -1;
      result = 0;
      break;
    }
  }
  return result;
}

int bel_modem_ring_set2(int ch, int count) {
  static const char* fn = "bel_modem_ring_set2";
  Log("%s:started.", fn);
  if (!VoiceModem()) return 0;
  if (bel_modem_write(ch, Fmt("ATS0=%dS7=50%s", count, Cfg().lcdoff)) != 0) {
    Log("%s:bel_modem_write error.", fn);
    return -1;
  }
  std::string rc;
  if (bel_modem_getrc_noring(ch, rc, 1) != 0) {
    Log("%s:bel_modem_getrc_noring error.", fn);
    return -1;
  }
  return rc == (TelDevVcon() ? "VCON" : "OK") ? 0 : -1;
}

int bel_modem_ringchk() {
  static const char* fn = "bel_modem_ringchk";
  LdState& d = Dm();
  int rc = 0;
  if (d.ModemType != kTpSerial && d.dm_ringset_no) {
    // With ringtime 6, a ring 5 seconds ago still gives 1. At 6 seconds the flag is cleared, so
    // later calls return 0 without looking at the clock.
    if (std::time(nullptr) - d.dm_lastring >= Cfg().ringtime) {
      Log("%s:reset dm_ringset_no", fn);
      d.dm_ringset_no = 0;
    } else {
      rc = 1;
    }
  }
  Log("%s:rcode=%d", fn, rc);
  return rc;
}

int bel_modem_ata(int ch) {
  static const char* fn = "bel_modem_ata";
  LdState& d = Dm();
  CONFIG& c = Cfg();
  // RecvType 1 counts as answered without a command being written.
  if (d.RecvType == 1) return 0;
  std::string cmd = VoiceModem() ? "AT#CLS=8S7=50A" : (c.pc_inputtime != 0 ? "ATS7=50A" : "ATH1");
  if (bel_modem_write(ch, cmd) != 0) {
    Log("%s:bel_modem_write error.", fn);
    d.dm_ringcnt = 0;
    return -1;
  }
  std::string rc;
  if (bel_modem_getrc_ata(ch, rc, VoiceModem() ? 1 : 6) != 0) {
    Log("%s:bel_modem_getrc_noring error.", fn);
    bel_modem_ath(ch);
    d.dm_ringcnt = 0;
    return -1;
  }
  if (!VoiceModem()) {
    // A data modem answered by "ATS7=50A" is connected once it says
    // CONNECT (or VCON); "ATH1" takes the line off hook with OK.
    const bool ok = c.pc_inputtime == 0 ? rc == "OK" : (rc == "CONNECT" || rc == "VCON");
    if (!ok) {
      bel_modem_ath(ch);
      d.dm_ringcnt = 0;
      return -1;
    }
    if (c.pc_inputtime == 0) {
      Log("%s:sleep(2)", fn);
      SleepMs(2000);
    }
    return 0;
  }
  if (rc != "VCON") {
    bel_modem_ath(ch);
    d.dm_ringcnt = 0;
    return -1;
  }
  // From here the modem has reported VCON, and failures hang up with bel_modem_ath3 instead of
  // bel_modem_ath.
  auto fail = [&] {
    bel_modem_ath3(ch);
    d.dm_ringcnt = 0;
    return -1;
  };
  if (bel_modem_write(ch, Fmt("AT#BDR=%d", c.dtespeed / 2400)) != 0) {
    Log("%s:bel_modem_write error.", fn);
    return fail();
  }
  if (bel_modem_getrc_noring(ch, rc, 1) != 0) {
    Log("%s:bel_modem_getrc_noring error.", fn);
    return fail();
  }
  if (rc != "OK") return fail();
  if (bel_modem_write(ch, Fmt("AT#VLS=%d", c.telephonedev)) != 0) {
    Log("%s:bel_modem_write error.", fn);
    return fail();
  }
  if (bel_modem_getrc_noring(ch, rc, 1) != 0) {
    Log("%s:bel_modem_getrc_noring error.", fn);
    return fail();
  }
  if (rc != (TelDevVcon() ? "VCON" : "OK")) return fail();
  return 0;
}

}  // namespace korv::linedaemon
