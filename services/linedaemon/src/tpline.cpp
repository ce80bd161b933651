// The TP1000 telephony device: its text channel (writers, readers, first
// initialisation, dial) and its device protocol (set-up file, second
// initialisation, recovery, texts, push-button input, tones).
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "clibutil/errcode.h"
#include "commiolib.h"
#include "bellkanjiconv.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "korv/registry.h"
#include "linedaemon/daemon.h"
#include "linedaemon/letter.h"
#include "linedaemon/modem.h"
#include "linedaemon/reply.h"
#include "linedaemon/script.h"
#include "linedaemon/state.h"
#include "linedaemon/workers.h"
#include "logcore.h"
#include "msglib.h"
#include "regreadlib.h"

namespace korv::linedaemon {

namespace {

constexpr char kDle = 16;
constexpr char kEtx = 3;
constexpr size_t kLineMax = 63;

void Pace() {
  CONFIG& c = Cfg();
  if (c.pcputinterval != 0) SleepMs(c.pcputinterval);
  else if (std::strcmp(c.flow_start, "+") == 0) SleepMs(c.noflowinterval);
}

bool PowerOff(int ch, const char* fn, bool log) {
  if (bel_modem_powerchk(ch)) return false;
  if (log) Log("%s:ModemPower-OFF", fn);
  Dm().dm_mderr = 231;
  return true;
}

int WriteRaw(int ch, const std::string& stored) {
  std::lock_guard<std::recursive_timed_mutex> g(Dm().lineLock);
  return KOR_SIM_WRITE(ch, stored.data(), static_cast<int>(stored.size()));
}

int Write(int ch, const std::string& text, int lineEnd, bool log, const char* fn) {
  Pace();
  if (log) Log("%s", text.c_str());
  // The device reads CP932: a character it lacks goes as the mark.
  std::string stored = korv::codec::TextToCp932(text);
  if (lineEnd == 1) stored += "\r\n";
  if (PowerOff(ch, fn, log)) return -1;
  const int w = WriteRaw(ch, stored);
  if (w != static_cast<int>(stored.size())) {
    if (log)
      Log("%s:WRITE(%s) error.[%d][%s][%d]", fn, KORGetIOErrorName(ch), w, KORGetIOErrorFunc(ch),
          KORGetIOErrorCode(ch));
    if (isTPDisconnected(ch)) Dm().dm_mderr = 231;
    return -1;
  }
  return 0;
}

enum class TpReader { Getrc, Nolog, Init, Data };

// Reads one line of the device. 0 with a line; 1 when kind 12 ran out
// (Getrc) or the device was recovered (Init); -2 recovery failed; -1.
int TpRead(TpReader r, int ch, std::string& out, int kind, int noRecovery) {
  const char* fn = r == TpReader::Getrc ? "bel_tp_getrc"
                   : r == TpReader::Nolog ? "bel_tp_getrc_nolog"
                   : r == TpReader::Init  ? "bel_tp_init_getrc"
                                          : "bel_tp_getdata";
  LdState& d = Dm();
  const bool log = r != TpReader::Nolog;
  std::string& line = d.linebuf;
  line.clear();
  if (PowerOff(ch, fn, log)) return r == TpReader::Init && !noRecovery ? -2 : -1;
  const long total = static_cast<long>(WaitSeconds(kind)) * 1000L;
  long left = total;
  int unanswered = 0;
  for (;;) {
    const long slice = std::min(left, 10000L);
    int s = SelectLine(ch, slice, fn, log);
    if (s < 0) return -1;
    if (s == 0) {
      left -= slice;
      if (left > 0) {
        if (PowerOff(ch, fn, log)) return -1;
        continue;
      }
      if (r == TpReader::Getrc && kind == 12) return 1;
      if (r == TpReader::Init) {
        if (kind != 5) Log("%s:select timeout ocurred.", fn);
        if (noRecovery) return -1;
        return bel_tp_recovery(ch) == 0 ? 1 : -2;
      }
      if (log) Log("%s:select timeout ocurred.", fn);
      return -1;
    }
    unsigned char b = 0;
    int n = ReadLineByte(ch, b);
    if (n != 1) {
      if (log)
        Log("%s:READ(%s) error.[%d][%s][%d]", fn, KORGetIOErrorName(ch), n, KORGetIOErrorFunc(ch),
            KORGetIOErrorCode(ch));
      if (isTPDisconnected(ch)) d.dm_mderr = 231;
      return -1;
    }
    if (b == '\n') {
      if (line.empty() || line.back() != '\r') {
        line.clear();
        continue;
      }
      line.pop_back();
      if (line.empty()) continue;
      const std::string text = korv::codec::TextFromCp932(line);
      if (r == TpReader::Data) {
        if (d.dm_mask_input)
          Log("[%s]", std::string(text.size(), '*').c_str());
        else
          Log("[%s]", text.c_str());
        out = text;
        return 0;
      }
      const int rc = bel_modem_rcode(text);
      if (rc < 0) {
        if (log) Log("%s:Invalid code[%s]", fn, text.c_str());
        line.clear();
        if (++unanswered >= ReplyReader::kMaxUnanswered) {
          Log("%s:no answer among %d lines from the device; the read is given up.", fn, unanswered);
          return -1;
        }
        continue;
      }
      if (log) Log("[%s]", text.c_str());
      out = text;
      d.rcbuf = text;
      return 0;
    }
    line += static_cast<char>(b);
    if (r == TpReader::Data) {
      if (line.size() >= 1023) {
        out = korv::codec::TextFromCp932(line);
        return 0;
      }
    } else if (line.size() >= kLineMax) {
      line.clear();
      if (++unanswered >= ReplyReader::kMaxUnanswered) {
        Log("%s:no answer among %d lines from the device; the read is given up.", fn, unanswered);
        return -1;
      }
    }
  }
}

bool SerialTp() { return Dm().ModemType == kTpSerial || (Dm().ModemType == kTpTcp && Dm().dm_connecttype == 0); }

// A command word and its parameter line, then the reply.
int CommandReply(const char* fn, int number, const std::string& param, int kind, std::string& rc) {
  const int ch = Dm().dm_mdfd;
  if (bel_tp_write(ch, TpCommand(number), 1) != 0 || (!param.empty() && bel_tp_write(ch, param, 1) != 0)) {
    Log("%s:bel_tp_write error.", fn);
    return -1;
  }
  if (bel_tp_getrc(ch, rc, kind) != 0) {
    Log("%s:bel_tp_getrc error.", fn);
    return -2;
  }
  return 0;
}

}  // namespace

std::string TpCommand(int number) {
  const char* t = KorvMsgText(number);
  return t ? t : "";
}

int bel_tp_write(int ch, const std::string& text, int lineEnd) { return Write(ch, text, lineEnd, true, "bel_tp_write"); }
int bel_tp_write_nolog(int ch, const std::string& text, int lineEnd) {
  return Write(ch, text, lineEnd, false, "bel_tp_write_nolog");
}
int bel_nifty_write(int ch, const std::string& text) {
  static const char* fn = "bel_nifty_write";
  // The text may hold a password: only the failure is logged.
  if (!bel_modem_powerchk(ch)) {
    Log("%s:ModemPower-OFF", fn);
    Dm().dm_mderr = 231;
    return -1;
  }
  const int r = Write(ch, text, 0, false, fn);
  if (r != 0)
    Log("%s:WRITE(%s) error. [%s][%d]", fn, KORGetIOErrorName(ch), KORGetIOErrorFunc(ch), KORGetIOErrorCode(ch));
  return r;
}

int bel_tp_getrc(int ch, std::string& out, int kind) { return TpRead(TpReader::Getrc, ch, out, kind, 1); }
int bel_tp_getrc_nolog(int ch, std::string& out, int kind) { return TpRead(TpReader::Nolog, ch, out, kind, 1); }
int bel_tp_init_getrc(int ch, std::string& out, int kind, int noRecovery) {
  return TpRead(TpReader::Init, ch, out, kind, noRecovery);
}
int bel_tp_getdata(int ch, std::string& out, int kind) { return TpRead(TpReader::Data, ch, out, kind, 1); }

int bel_tp_init(int chIn, int noRetry) {
  static const char* fn = "bel_tp_init";
  LdState& d = Dm();
  CONFIG& c = Cfg();
  int ch = chIn;
  for (int count = 0;; ++count) {
    if (c.ReConnectionCount != 0 && count >= c.ReConnectionCount) {
      Log("%s:retry time over.", fn);
      return -1;
    }
    if (count > 0) {
      Log("%s:tty re-open started.", fn);
      bel_modem_close(ch);
      SleepMs(c.ReConnectionInterval * 1000L);
      ch = bel_modem_open(c.comport, c.dtespeed, d.dm_connecttype);
      if (ch < 0) return -1;
      Log("%s:TP connect retry start. count=%d.", fn, count);
    }
    if (SerialTp()) LinePurge(ch);
    if (bel_tp_write(ch, TpCommand(6000), 1) != 0) {
      Log("%s:bel_nifty_write() error.", fn);
      return -1;
    }
    std::string rc;
    const int r = bel_tp_init_getrc(ch, rc, 9, noRetry);
    if (r == 0) {
      if (rc == "GOOD" || rc == "GOOD1") {
        d.dm_tp_model = rc == "GOOD" ? 1 : 2;
        Log("bel_tp_init:Normal ended.");
        return 0;
      }
      Log("%s:%s error.", fn, rc.c_str());
    } else if (r == 1) {
      return 0;
    }
    if (noRetry) {
      Log("%s:retry time over.", fn);
      return -1;
    }
    if (c.ReConnectionCount == 0 && count > 1000000) count = 0;
  }
}

int bel_modem_dialtp(const std::string& number, const char* password) {
  static const char* fn = "bel_modem_dialtp";
  LdState& d = Dm();
  CONFIG& c = Cfg();
  const int ch = d.dm_mdfd;
  const char letter = c.linetype == 'T' ? 'T' : (c.DialPulsLinePPS[0] ? c.DialPulsLinePPS[0] : 'P');
  const bool minus = !number.empty() && number[0] == '-';
  const std::string num = minus ? number.substr(1) : number;
  const std::string text = c.pbxdigit[0] && !minus ? Fmt("%c%s...%s", letter, c.pbxdigit, num.c_str())
                                                   : Fmt("%c%s", letter, num.c_str());
  if (SerialTp()) LinePurge(ch);
  SleepMs(5000);
  const bool withPassword = password && *password && Set().NoReqPass == 0;
  const std::string cmd = TpCommand(withPassword ? 6003 : 6001);
  Log("%s", cmd.c_str());
  auto failed = [&] {
    Log("%s:bel_modem_write error", fn);
    d.dm_mderr = 202;
    d.dm_dialing = 1;
    Log("<DLE><ETX>");
    const std::string end{kDle, kEtx};
    WriteRaw(ch, end);
    std::string rc;
    bel_modem_getrc_allrtn(ch, rc, 11);
    if (bel_tp_recovery(ch) != 0 || bel_tp_init2(Dm().dm_mdfd, 0) != 0) d.dm_mderr = 222;
    return -1;
  };
  if (bel_nifty_write(ch, cmd + "\r\n") != 0) {
    Log("%s:bel_modem_write error", fn);
    d.dm_mderr = 202;
    d.dm_dialing = 1;
    return -1;
  }
  d.dm_mderr = 0;
  Log("%s", text.c_str());
  if (bel_nifty_write(ch, text + "\r\n") != 0) return failed();
  if (bel_nifty_write(ch, d.dm_tp_speechhead) != 0) {
    Log("%s:bel_nifty_write error.errno=%d", fn, errno);
    return failed();
  }
  if (withPassword) {
    std::string guide;
    const std::string name = IniString("ROOT\\Setting\\CustomFile\\TPpassGuide", "CustomFileName", "", 520);
    std::vector<std::string> lines;  // UTF-8 or CP932
    if (name.empty() || !ReadTextLines(InstFile(name), lines)) {
      Log("%s:fopen(%s) error.errno=%d", fn, name.c_str(), name.empty() ? ENOENT : errno);
    } else {
      for (const std::string& raw : lines) {
        if (!raw.empty() && raw[0] == '#') continue;
        guide = korv::codec::TruncateUtf8ForCp932(raw, static_cast<size_t>(std::max(0, c.TpPasswdGuideMaxLen)));
        break;
      }
    }
    if (bel_nifty_write(ch, guide + "\r\n") != 0) return failed();
    if (bel_nifty_write(ch, std::string(password) + "\r\n") != 0) return failed();
    if (bel_nifty_write(ch, Fmt("%d,%d\r\n", Set().AnswerTime, Set().AnswerNumber)) != 0) return failed();
  }
  return d.dm_mderr == 0 ? 0 : -1;
}

// ---- device protocol --------------------------------------------------------------------

int bel_tp_setup(const std::string& path) {
  static const char* fn = "bel_tp_setup";
  LdState& d = Dm();
  Log("%s: started.", fn);
  std::vector<std::string> lines;  // UTF-8 or CP932
  if (!ReadTextLines(path, lines, 1024)) {
    Log("%s:setup file=[%s] open error. errno=%d", fn, path.c_str(), errno);
    return -1;
  }
  KorvLogHandle dev = LogOpen("System", Fmt("TP1000_%d_%d.log", d.dm_tp_model == 2 ? 2 : 1, d.dm_no).c_str());
  for (const std::string& line : lines) {
    if (!line.empty() && line[0] == '#') {
      LogPrintf(dev, "%s", line.c_str());
    } else if (line.rfind("&&", 0) == 0) {
      std::string data;
      for (int n = 0; n < ReplyReader::kMaxUnanswered && bel_tp_getdata(d.dm_mdfd, data, 9) == 0; ++n)
        LogPrintf(dev, "[%s]", data.c_str());
    } else if (!line.empty() && line[0] == '&') {
      std::string data;
      if (bel_tp_getdata(d.dm_mdfd, data, 9) == 0) LogPrintf(dev, "[%s]", data.c_str());
    } else {
      LogPrintf(dev, "%s", line.c_str());
      if (bel_tp_write(d.dm_mdfd, line, 1) != 0) Log("%s:bel_tp_write() error.", fn);
    }
  }
  if (dev) LogClose(dev);
  Log("%s: ended.", fn);
  return 0;
}

int bel_tp_init2(int chIn, int flag) {
  static const char* fn = "bel_tp_init2";
  LdState& d = Dm();
  Log("%s: started.", fn);
  bool retried = false;
  for (;;) {
    const int ch = d.dm_mdfd >= 0 ? d.dm_mdfd : chIn;
    const bool gen2 = d.dm_tp_model == 2;
    bel_tp_setup(InstFile(gen2 ? "data/ModemInf/TP1000_2" : "data/ModemInf/TP1000_1"));
    if (!gen2) break;
    auto step = [&](int number, const std::string& param, int kind, bool raw) -> int {
      if (bel_tp_write(ch, TpCommand(number), 1) != 0) {
        Log("%s:bel_tp_write() error.", fn);
        return -1;
      }
      if (raw) {
        Log("%s<DLE><ETX>", param.c_str());
        const std::string text = korv::codec::TextToCp932(param) + std::string{kDle, kEtx};
        if (WriteRaw(ch, text) != static_cast<int>(text.size())) {
          Log("%s:bel_nifty_write() error.", fn);
          return -1;
        }
      } else if (bel_tp_write(ch, param, 1) != 0) {
        Log("%s:bel_tp_write() error.", fn);
        return -1;
      }
      std::string rc;
      const int r = bel_tp_init_getrc(ch, rc, kind, flag);
      if (r == 1) return 1;
      if (r != 0) Log("%s:bel_tp_getrc() error.", fn);
      return 0;
    };
    int r = step(6007, d.dm_tp_speechhead, 9, true);
    if (r == 1 && !retried) {
      Log("%s:bel_tp_init_getrc() recovery.retry now.", fn);
      retried = true;
      continue;
    }
    std::string mode;
    if (Cfg().portnotify == 1) {
      mode = "R,19,N,N";
      d.dm_tp_callin = 0;
    } else {
      d.dm_tp_callin = 1;
      mode = Set().NumberDisplay ? "D,19,N,N" : "R,19,N,N";
    }
    r = step(6004, mode, 10, false);
    if (r == 1 && !retried) {
      Log("%s:bel_tp_init_getrc() recovery.retry now.", fn);
      retried = true;
      continue;
    }
    r = step(6012, Fmt("%c", static_cast<char>(Cfg().telephonedev)), 9, false);
    if (r == 1 && !retried) {
      Log("%s:bel_tp_init_getrc() recovery.retry now.", fn);
      retried = true;
      continue;
    }
    break;
  }
  Log("%s: ended.", fn);
  return 0;
}

int bel_tp_recovery(int ch) {
  static const char* fn = "bel_tp_recovery";
  LdState& d = Dm();
  Log("%s: started.", fn);
  std::string rc;
  if (bel_tp_write(ch, TpCommand(6013), 1) == 0 && bel_tp_init_getrc(ch, rc, 9, 1) == 0 && rc == "OK") {
    std::string data;
    if (bel_tp_getdata(ch, data, 9) == 0) {
      const int n = std::atoi(data.c_str());
      for (int i = 0; i < n; ++i)
        if (bel_tp_getdata(ch, data, 9) != 0) break;
    }
  }
  if (bel_tp_write(ch, TpCommand(6014), 1) == 0) bel_tp_init_getrc(ch, rc, 9, 1);
  if (SerialTp()) LinePurge(ch);
  bel_tp_write(ch, TpCommand(6002), 1);
  SleepMs(d.WaitTimeAfterReset * 1000L);
  int result;
  if (IsTpTcp()) {
    KORCloseCOM(ch);
    d.dm_mdfd = KOROpenCOM(Cfg().comport, Cfg().dtespeed, KOR_LINE_TCP);
    if (d.dm_mdfd < 0) {
      Log("%s: ended. rc=%d", fn, -1);
      return -1;
    }
    d.dm_line_lost = 0;
  }
  result = bel_tp_init(d.dm_mdfd, 1);
  Log("%s: ended. rc=%d", fn, result);
  return result;
}

int bel_tp_dialb(const std::string& number) {
  static const char* fn = "bel_tp_dialb";
  LdState& d = Dm();
  CONFIG& c = Cfg();
  std::string digits;
  for (size_t i = 0; i < number.size(); ++i)
    if (number[i] != '-' || i == 0) digits += number[i];
  const char mode = c.linetype == 'T' ? 'T' : (c.DialPulsLinePPS[0] ? c.DialPulsLinePPS[0] : 'P');
  const bool minus = !digits.empty() && digits[0] == '-';
  const std::string dial = c.pbxdigit[0] && !minus ? Fmt("%c%sS%s", mode, c.pbxdigit, digits.c_str())
                                                   : Fmt("%cS%s", mode, minus ? digits.c_str() + 1 : digits.c_str());
  if (Set().DRetry < 0) return -1;
  int retry = 0;
  for (;;) {
    std::string rc;
    if (retry > 0) {
      Log("%s:Dial retry started. sleep(%d)", fn, c.dretrytime);
      const int r = bel_tp_getrc(d.dm_mdfd, rc, 12);
      if (r == 0) {
        d.dm_mderr = bel_modem_rcode(rc);
        return 1;
      }
      if (r < 0) break;
    }
    d.dm_callin_busy = 1;
    if (bel_tp_write(d.dm_mdfd, TpCommand(6010), 1) != 0 || bel_tp_write(d.dm_mdfd, dial, 1) != 0) {
      Log("%s:bel_tp_write error", fn);
      d.dm_mderr = 202;
      return -1;
    }
    const int r = bel_tp_init_getrc(d.dm_mdfd, rc, 10, 0);
    if (r == 1) {
      if (bel_tp_init2(d.dm_mdfd, 0) != 0) {
        d.dm_mderr = 222;
        return -1;
      }
      break;
    }
    if (r == -2) {
      d.dm_callin_busy = 1;
      d.dm_mderr = 222;
      return -1;
    }
    if (r != 0) break;
    const int n = bel_modem_rcode(rc);
    int result = -1;
    if (n == kRcConnect) {
      d.dm_callin_busy = 0;
      result = 0;
    } else if (n == 6 || n == 64) {
      d.dm_mderr = 6;
    } else if (n == kRcBusy) {
      if (Set().DRetry == 0) {
        Log("%s:dretry=0", fn);
        d.dm_mderr = 7;
        return -1;
      }
      d.dm_mderr = 7;
      ++retry;
    } else if (n == 63) {
      d.dm_mderr = 8;
    } else {
      d.dm_mderr = n;
    }
    if (rc != "BUSY" || retry > Set().DRetry) return result;
  }
  d.dm_callin_busy = 1;
  Log("%s:bel_tp_getrc error", fn);
  d.dm_mderr = 203;
  return -1;
}

int bel_tp_disconnect(int ch) {
  static const char* fn = "bel_tp_disconnect";
  SleepMs(3000);
  if (bel_tp_write(ch, TpCommand(6011), 1) != 0) {
    Log("%s:bel_tp_write error.", fn);
    return -1;
  }
  std::string rc;
  if (bel_tp_getrc(ch, rc, 10) != 0) {
    Log("%s:bel_tp_getrc error.", fn);
    return -1;
  }
  if (rc != "OK") return -1;
  SleepMs(3000);
  return 0;
}

int bel_tp_input_text(const char* path, std::string& out, size_t size) {
  static const char* fn = "bel_tp_input_text";
  LdState& d = Dm();
  out.clear();
  if (!path) {
    out = d.dm_tp_speechhead;
    return 0;
  }
  std::vector<std::string> lines;  // UTF-8 or CP932
  if (!ReadTextLines(path, lines, 1024)) {
    const int e = errno;
    Log("%s:guidance file=[%s] open error.errno=%d", fn, path, e);
    if (e == ENOENT) {
      out = d.dm_tp_speechhead;
      return 0;
    }
    return -1;
  }
  ScriptContext& sc = Sc();
  std::unique_ptr<korv::varconv::VarSet> set;
  if (sc.sc_varctx) {
    set = std::make_unique<korv::varconv::VarSet>();
    if (!MergeVarList(*sc.sc_varctx, *set)) return -1;
  } else {
    set = bel_letter_trans_init(Letter());
  }
  if (!set->Add("~RecordInformation~", sc.sc_recinfo, korv::varconv::kVarText) ||
      !set->Add("~CommandNumber~", sc.sc_cmdno, korv::varconv::kVarText))
    return -1;
  out = d.dm_tp_speechhead;
  for (const std::string& raw : lines) {
    if (raw.empty() || raw[0] == '#' || raw[0] == '$') continue;
    std::string expanded, filtered;
    bel_letter_trans2(raw, expanded, Letter(), set.get());
    bel_letter_speech_filter(expanded, filtered);
    out += filtered;
    if (korv::codec::Cp932Size(out) >= size) {
      out = korv::codec::TruncateUtf8ForCp932(out, size - 1);
      break;
    }
  }
  return 0;
}

int bel_tp_input_dial(const char* path, std::string& digits, int max, char endch) {
  static const char* fn = "bel_tp_input_dial";
  LdState& d = Dm();
  const int ch = d.dm_mdfd;
  d.dm_mdcode = 0;
  std::string text;
  if (bel_tp_input_text(path, text, 512) != 0) return -1;
  if (text.empty()) text = d.dm_tp_speechhead;
  auto fail = [&](const char* what) {
    Log(what, fn);
    d.dm_mdcode = 27;
    return -1;
  };
  if (bel_tp_write(ch, TpCommand(6009), 1) != 0) return fail("%s:bel_tp_write(PB-OUT CMD) error.");
  Log("GuidanceFile=[%s]", path ? path : "<null>");
  const std::string stored = korv::codec::TextToCp932(text) + "\r\n";
  if (WriteRaw(ch, stored) != static_cast<int>(stored.size())) return fail("%s:bel_tp_write(TEXT) error.");
  if (bel_tp_write(ch, Fmt("%d,%d,%c,1", max, Set().AnswerTime, endch), 1) != 0)
    return fail("%s:bel_tp_write(PB input info) error.");
  std::string rc;
  if (bel_tp_getrc(ch, rc, 11) != 0) return fail("%s:bel_tp_getrc() error.");
  if (rc != "OK") {
    Log("%s:TP1000 command error.", fn);
    const int n = bel_modem_rcode(rc);
    if (n == 3 || n == 63) d.dm_mdcode = 24;
    else if (n == 65 || n == 66) d.dm_mdcode = 27;
    else if (n == kRcTimeoutError) {
      if (SerialTp()) LinePurge(ch);
      d.dm_mdcode = 21;
    }
    return -1;
  }
  if (bel_tp_getdata(ch, digits, 11) != 0) {
    Log("%s:bel_tp_getrc() error.", fn);
    d.dm_mdcode = 27;
    return -1;
  }
  return 0;
}

int bel_tp_output_text(const char* path) {
  static const char* fn = "bel_tp_output_text";
  LdState& d = Dm();
  const int ch = d.dm_mdfd;
  d.dm_mdcode = 0;
  std::string text;
  if (bel_tp_input_text(path, text, 2048) != 0) return -1;
  if (text.empty()) text = d.dm_tp_speechhead;
  FILE* report = nullptr;
  std::string reportPath;
  const std::string p = path ? path : "";
  if (p.size() > 3 && p.compare(p.size() - 3, 3, ".tp") == 0 &&
      KORRegGetDword("Config", "SaveTextTP", 0, REGREAD_HKEY_LOCAL_MACHINE) != 0) {
    reportPath = korv::path::Join(TempFolder(), "TPSXXXXXX");
    int fd = ::mkstemp(reportPath.data());
    if (fd < 0) {
      Log("%s:GetTempFileName() error.%d", fn, errno);
    } else {
      report = ::fdopen(fd, "wb");
      if (!report) {
        Log("%s:fopen(%s) error.errno=%d", fn, reportPath.c_str(), errno);
        ::close(fd);
      } else {
        Log("%s:Send-Data Report [%s]", fn, reportPath.c_str());
      }
    }
  }
  auto fail = [&](const char* what) {
    Log(what, fn);
    d.dm_mdcode = 27;
    if (report) {
      std::fclose(report);
      ::unlink(reportPath.c_str());
    }
    return -1;
  };
  if (bel_tp_write(ch, TpCommand(6007), 1) != 0) return fail("%s:bel_tp_write(TEXT CMD) error.");
  Log("GuidanceFile=[%s]", path ? path : "<null>");
  const std::string stored = korv::codec::TextToCp932(text);
  if (report) std::fwrite(stored.data(), 1, stored.size(), report);
  if (WriteRaw(ch, stored) != static_cast<int>(stored.size())) return fail("%s:bel_tp_write(TEXT) error.");
  Log("<DLE><ETX>");
  const std::string end{kDle, kEtx};
  if (report) std::fwrite(end.data(), 1, end.size(), report);
  if (WriteRaw(ch, end) != 2) return fail("%s:bel_nifty_write(<DLE><ETX>) error.");
  std::string rc;
  if (bel_tp_getrc(ch, rc, 11) != 0) return fail("%s:bel_tp_getrc() error.");
  if (report) std::fclose(report);
  if (rc == "OK") return 0;
  Log("%s:TP1000 command error.", fn);
  const int n = bel_modem_rcode(rc);
  if (n == 63 || n == 72) d.dm_mdcode = 24;
  else if (n == 65 || n == 66) d.dm_mdcode = 27;
  return -1;
}

int bel_tp_beep(const std::string& data) {
  static const char* fn = "bel_tp_beep";
  LdState& d = Dm();
  std::string rc;
  const int r = CommandReply(fn, 6008, data, 11, rc);
  if (r != 0) {
    d.dm_mdcode = 27;
    return -1;
  }
  if (rc == "OK") return 0;
  Log("%s:TP1000 command error.", fn);
  const int n = bel_modem_rcode(rc);
  if (n == 65 || n == 66) d.dm_mdcode = 27;
  return -1;
}

int bel_tp_pbctrl(int on) {
  static const char* fn = "bel_tp_pbctrl";
  LdState& d = Dm();
  const int ch = d.dm_mdfd;
  if (bel_tp_write(ch, "ＴＰ１０００ＰＢ制御", 1) != 0 || bel_tp_write(ch, on ? "2" : "4", 1) != 0) {
    Log("%s:bel_tp_write error.", fn);
    d.dm_mdcode = 27;
    return -1;
  }
  std::string rc;
  if (bel_tp_getrc(ch, rc, 9) != 0) {
    Log("%s:bel_tp_getrc error.", fn);
    d.dm_mdcode = 27;
    return -1;
  }
  if (rc == "OK") return 0;
  Log("%s:TP1000 command error.", fn);
  const int n = bel_modem_rcode(rc);
  if (n == 65 || n == 66) d.dm_mdcode = 27;
  return -1;
}

int bel_tp_getdtmf(int ch) {
  static const char* fn = "bel_tp_getdtmf";
  LdState& d = Dm();
  Log("DTMF input start.");
  if (!bel_modem_powerchk(ch)) {
    Log("%s:ModemPower-OFF", fn);
    d.dm_mderr = 231;
    return -1;
  }
  std::string digits, line;
  int state = 0;
  for (;;) {
    const bool fast = digits.size() >= 2 && digits.compare(digits.size() - 2, 2, "##") == 0;
    const int s = SelectLine(ch, fast ? 1000 : 30000, fn, true);
    if (s < 0) {
      state = -1;
      break;
    }
    if (s == 0) {
      Log("%s:select timeout ocurred.", fn);
      break;
    }
    unsigned char b = 0;
    if (ReadLineByte(ch, b) != 1) {
      Log("%s:READ(%s) error.[%d][%s][%d]", fn, KORGetIOErrorName(ch), -1, KORGetIOErrorFunc(ch),
          KORGetIOErrorCode(ch));
      state = -1;
      break;
    }
    if (b != '\n') {
      line += static_cast<char>(b);
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 62 || line.empty()) {
      line.clear();
      continue;
    }
    const int n = bel_modem_rcode(line);
    if (n == kRcDtmf && line.size() == 6) {
      if (digits.size() < 40960) digits += line[5];
      Log("[%s]", line.c_str());
    } else if (n > 0) {
      Log("[%s]", line.c_str());
    } else {
      Log("%s:Invalid code[%s]", fn, line.c_str());
    }
    line.clear();
  }
  if (!digits.empty()) {
    std::string msg;
    for (size_t i = 0; i + 5 <= digits.size();) {
      char out[3];
      if (bellcodetokanji(digits.c_str() + i, out)) {
        msg += out;
        i += 5;
      } else {
        ++i;
      }
    }
    Log("----- Input DTMF -----");
    for (size_t i = 0; i < digits.size(); i += 512) Log("[%s]", digits.substr(i, 512).c_str());
    Log("----- Msg -----");
    const std::string text = korv::codec::TextFromCp932(msg);
    for (size_t i = 0; i < msg.size();) {
      size_t n = korv::codec::CutCp932(std::string_view(msg).substr(i), 512);
      if (n == 0) break;
      Log("[%s]", korv::codec::TextFromCp932(msg.substr(i, n)).c_str());
      i += n;
    }
    (void)text;
  }
  Log("DTMF input ended.");
  return state;
}

int isTPDisconnected(int ch) {
  LdState& d = Dm();
  if (!IsTpTcp()) return 0;
  const int code = KORGetIOErrorCode(ch);
  if (code != E_DISCONNECTED && code != E_UNEXPECTED) return 0;
  Log("%s: KS_Sock error(KSC:%d=%s)", "isTPDisconnected", code, KorvGetErrorName(code));
  d.dm_line_lost = 1;
  return 1;
}

}  // namespace korv::linedaemon
