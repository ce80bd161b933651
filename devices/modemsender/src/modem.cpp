/*
 * Drives the modem with AT commands over the CallDev port. Write sends a command and GetRc waits
 * for a reply that Classify knows; the larger steps are built from this pair. The order is Open,
 * Init and IdleFlow, then for a call Dial, ComStart, the transfer, EscapeAfterTransfer, ComEnd and
 * DialEnd. The methods share the port, the settings in s_, which Setup may still change, and
 * lastCode_, where a failed dial leaves the modem's answer.
 */
#include "modemsender/modem.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <thread>

#include "korv/filemode.h"

namespace korv::modemsender {

namespace {

constexpr char kDle = 16;

const char* OnOff(int v) { return v < 0 ? "-" : v ? "ON" : "OFF"; }

std::string Base(const std::string& path) {
  const auto s = path.find_last_of('/');
  return s == std::string::npos ? path : path.substr(s + 1);
}

}  // namespace

// Matches are exact except for CONNECT, which may carry a suffix: "CONNECT 9600" counts as
// kRcConnect. Other lines, an echoed command for example, are kRcInvalid.
int Classify(const std::string& line) {
  if (line == "OK") return kRcOk;
  if (line == "RING") return kRcRing;
  if (line == "NO CARRIER") return kRcNoCarrier;
  if (line == "ERROR") return kRcError;
  if (line == "NO DIALTONE") return kRcNoDialtone;
  if (line == "BUSY") return kRcBusy;
  if (line == "NO ANSWER") return kRcNoAnswer;
  if (line == "DELAYED") return kRcDelayed;
  if (line.rfind("CONNECT", 0) == 0) return kRcConnect;
  if (line == "VCON") return kRcVcon;
  return kRcInvalid;
}

// Keeps one month of log: a file last written in the current month and year is continued,
// otherwise it is emptied. Last written on 31 March and opened on 1 April, it starts anew.
std::FILE* OpenMonthlyLog(const std::string& path) {
  struct stat st {};
  bool append = false;
  if (::stat(path.c_str(), &st) == 0) {
    const std::time_t now = std::time(nullptr);
    std::tm a{}, b{};
    localtime_r(&now, &a);
    localtime_r(&st.st_mtime, &b);
    append = a.tm_year == b.tm_year && a.tm_mon == b.tm_mon;
  }
  return korv::files::OpenStream(path, korv::files::Kind::File, append ? "a" : "w");
}

void TraceLog::Open(const std::string& path) { f_ = OpenMonthlyLog(path); }
void TraceLog::Close() {
  if (f_) std::fclose(f_);
  f_ = nullptr;
}
void TraceLog::Put(const char* fmt, ...) {
  // Without an open file the line is dropped, so callers need not check.
  if (!f_) return;
  char text[2048];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  std::fprintf(f_, "[%04d/%02d/%02d %02d:%02d:%02d] %s\n", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
               t.tm_min, t.tm_sec, text);
  std::fflush(f_);
}

void Modem::Sleep(int ms) {
  if (ms <= 0) return;
  if (sleep) sleep(ms);
  else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Kinds used in this file: 1 reply to a command, 3 reply to ATZ, 5 reading leftovers away, 6
// result of dialling.
int Modem::Timeout(int kind) const {
  switch (kind) {
    case 1: case 7: return s_.modemtime;
    case 2: return s_.dialtime;
    case 3: return s_.connecttime;
    case 4: return s_.atdvcontime;
    case 5: return s_.ringtime;
    case 6: return s_.pc_connecttime;
    case 8: return s_.recvcontime;
    default: return 0;
  }
}

// Speeds other than 2400, 9600 and 19200 become 38400. A port that cannot be configured is closed
// again before kIo is returned; failing flow control is just logged. device_ and speed_ are kept
// for the re-open in Init.
int Modem::Open(const std::string& device, int speed) {
  static const char* fn = "modem_open";
  log_.Put("%s:fname=[%s], brate=[%d]", fn, device.c_str(), speed);
  if (CallDev_Open(&port_, device.c_str(), 2) != 0) {
    log_.Put("%s:open(%s) error. errno=%d", fn, device.c_str(), errno);
    return kIo;
  }
  device_ = device;
  speed_ = (speed == 2400 || speed == 9600 || speed == 19200) ? speed : 38400;
  if (CallDev_Configure(&port_, speed_, 0) != 0 || CallDev_SetDtr(&port_, 1) != 0) {
    log_.Put("%s:SetCommState error.code=%d", fn, errno);
    CallDev_Close(&port_);
    return kIo;
  }
  if (Flow(0, 0, 0, -1, 0, fn) != kOk) log_.Put("%s:flow-control not usable.", fn);
  return kOk;
}

void Modem::Close() {
  if (port_.fd < 0) return;
  log_.Put("%s:started.", "modem_close");
  if (CallDev_Purge(&port_) != 0) log_.Put("%s:PurgeComm error. code=%d", "modem_close", errno);
  CallDev_SetDtr(&port_, 0);
  CallDev_SetRts(&port_, 0);
  CallDev_Close(&port_);
}

// Sends at the pace set by atputmode, whose first character is the mode and second the variant, a
// missing one counting as '0'. Mode 0 writes at once, mode 1 can send the start of a command
// slowly and the rest at once, and mode 2 can send the whole command slowly.
int Modem::Write(const std::string& cmdIn) {
  static const char* fn = "modem_write";
  Sleep(s_.modeminterval);
  log_.Put("%s:%s", fn, cmdIn.c_str());
  const std::string cmd = cmdIn + "\r";
  const char mode = s_.atputmode.size() > 0 ? s_.atputmode[0] : '0';
  const char variant = s_.atputmode.size() > 1 ? s_.atputmode[1] : '0';
  const bool atCmd = cmd.rfind("/AT", 0) == 0 || cmd.rfind("ATD", 0) == 0;
  auto writeNow = [&](const std::string& s) {
    if (s.empty()) return true;
    if (CallDev_Write(&port_, s.data(), static_cast<int>(s.size())) != static_cast<int>(s.size())) {
      log_.Put("%s:write error. errno=%d", fn, errno);
      return false;
    }
    return true;
  };
  // The first n characters one a second (a leading '/' counted, not written).
  auto slow = [&](size_t n) {
    for (size_t i = 0; i < n && i < cmd.size(); ++i) {
      if (i == 0 && cmd[0] == '/') continue;
      log_.Put("%s:write %c", fn, cmd[i]);
      if (!writeNow(std::string(1, cmd[i]))) return false;
      if (i + 1 < n) Sleep(1000);
    }
    return true;
  };
  bool ok;
  if (mode == '0') {
    ok = writeNow(cmd[0] == '/' ? cmd.substr(1) : cmd);
  } else if (mode == '1' && (variant == '1' || variant == '2')) {
    // With "ATDT123" n is 3: A, T and D go out one a second, then "T123" and the CR at once. For
    // "/ATZ" the slash counts, so just A and T are slow. Other commands have two slow characters
    // in variant 2 and none in variant 1.
    const size_t n = atCmd ? 3 : (variant == '2' ? 2 : 0);
    ok = slow(n) && writeNow(cmd.size() > n ? cmd.substr(n) : std::string());
  } else if (mode == '2' && (variant == '1' || variant == '2')) {
    if (variant == '2' || atCmd) ok = slow(cmd.size());
    else ok = writeNow(cmd);
  } else {
    ok = writeNow(cmd);
  }
  return ok ? kOk : kIo;
}

// Reads byte by byte until a known reply line is complete. kOk means that a reply came, not that
// it was good, so callers check the code. kind selects the time-out, which starts afresh with each
// byte; skip, 0 to 3, tells which replies to pass over and also indexes kNames. lineOut and
// codeOut may be null and are written just on kOk.
int Modem::GetRc(int kind, int skip, std::string* lineOut, int* codeOut) {
  static const char* kNames[] = {"modem_getrc", "modem_getrc_noring", "modem_getrc_novcon", "modem_getrc_allrtn"};
  const char* fn = kNames[skip];
  std::string line;
  bool cr = false, dle = false;
  char dleCode = 0;
  int dleCount = 0;
  auto flushDle = [&]() {
    if (dleCount > 0) log_.Put("%s:IGNORE DLE = <%c> count = [%d]", fn, dleCode, dleCount);
    dleCount = 0;
  };
  for (;;) {
    CALLDEV_SET set;
    CallDev_Zero(&set);
    CallDev_Set(&set, &port_);
    const int r = CallDev_Select(&set, Timeout(kind));
    if (r == 0) {
      if (kind != 5) log_.Put("%s:select timeout ocurred.", fn);
      return kTimeout;
    }
    if (r < 0) {
      log_.Put("%s:select error. errno=%d", fn, errno);
      return kIo;
    }
    char c = 0;
    if (CallDev_Read(&port_, &c, 1) != 1) {
      log_.Put("%s:read error. errno=%d", fn, errno);
      return kIo;
    }
    // The byte after a DLE is a code of its own and never enters the line, so a pair inside a
    // reply does not spoil it. Equal codes in a row are counted and logged together.
    if (dle) {
      dle = false;
      if (dleCount > 0 && c != dleCode) flushDle();
      dleCode = c;
      ++dleCount;
      continue;
    }
    if (c == kDle) {
      dle = true;
      continue;
    }
    flushDle();
    if (c == '\r') {
      cr = true;
      continue;
    }
    if (c == '\n') {
      const bool ends = cr;
      cr = false;
      // A reply has to end in CR LF and hold 1 to 62 characters. In "\r\nOK\r\n" the leading CR LF
      // gives an empty line, which is dropped here.
      if (!ends || line.empty() || line.size() > 62) {
        line.clear();
        continue;
      }
      const int code = Classify(line);
      if (code == kRcInvalid) {
        log_.Put("%s:Invalid code[%s]", fn, line.c_str());
        line.clear();
        continue;
      }
      bool skipped = false;
      if (skip != 3) {
        // Call results are passed over except with kinds 4 and 6; a late NO CARRIER could
        // otherwise be taken for the answer to the next command. RING is passed over with skip 1
        // and 2, VCON with 2.
        if ((code == kRcNoCarrier || code == kRcNoDialtone || code == kRcBusy || code == kRcNoAnswer) && kind != 4 &&
            kind != 6)
          skipped = true;
        if (skip >= 1 && code == kRcRing) skipped = true;
        if (skip == 2 && code == kRcVcon) skipped = true;
      }
      if (skipped) {
        // After a NO CARRIER the wait goes on with ringtime, and its end is not logged as a
        // time-out.
        if (code == kRcNoCarrier && skip == 0) kind = 5;
        line.clear();
        continue;
      }
      log_.Put("[%s]", line.c_str());
      if (lineOut) *lineOut = line;
      if (codeOut) *codeOut = code;
      return kOk;
    }
    cr = false;
    line += c;
  }
}

void Modem::DropDtr() {
  static const char* fn = "modem_dtrcntrl";
  if (CallDev_SetDtr(&port_, 0) != 0) log_.Put("%s:EscapeCommFunction(CLRDTR) error.code=%d", fn, errno);
  Sleep(1000);
  if (CallDev_SetDtr(&port_, 1) != 0) log_.Put("%s:EscapeCommFunction(SETDTR) error.code=%d", fn, errno);
}

void Modem::DropDtrAndReadAway() {
  DropDtr();
  // The result does not matter. A NO CARRIER caused by the drop is passed over here, before the
  // next command is written.
  GetRc(5, 0);
}

// A negative argument leaves its setting alone, but xonOut and xonIn go together: if one is given,
// a negative other is set to off. rts shows up in the trace alone. command 0 changes just the
// port, 1 also sends the start command, 2 the end command. kOther means the modem refused, so
// callers can try another kind of flow control.
int Modem::Flow(int xonOut, int xonIn, int ctsOut, int rts, int command, const char* who) {
  if (xonOut >= 0 || xonIn >= 0) {
    if (CallDev_SetXonXoff(&port_, xonOut > 0, xonIn > 0) != 0) {
      log_.Put("%s:SetCommState error. code=%d", who, errno);
      return kIo;
    }
    log_.Put("%s:IXON->%s IXOFF->%s", who, OnOff(xonOut), OnOff(xonIn));
  }
  if (ctsOut >= 0) {
    if (CallDev_SetRtsCts(&port_, ctsOut) != 0) {
      log_.Put("%s:SetCommState error. code=%d", who, errno);
      return kIo;
    }
    log_.Put("%s:CTSXON->%s RTSXOFF->%s", who, OnOff(ctsOut), OnOff(rts));
  }
  if (command == 0) return kOk;
  const std::string& cmd = command == 1 ? (s_.CTS_control != 0 ? s_.flow_start : s_.flow_start0)
                                        : (s_.CTS_control != 0 ? s_.flow_end : s_.flow_end0);
  if (cmd == "-" || cmd == "+" || cmd.empty()) return kOk;
  Sleep(1000);
  if (int rc = Write("AT" + cmd); rc != kOk) {
    log_.Put("%s:bel_modem_write error.", who);
    return rc;
  }
  int code = 0;
  if (int rc = GetRc(1, 1, nullptr, &code); rc != kOk) {
    log_.Put("%s:bel_modem_getrc error.", who);
    return rc;
  }
  if (code != kRcOk) {
    log_.Put("%s:%s error.", who, cmd.c_str());
    return kOther;
  }
  return kOk;
}

// CONFIG lines change s_, on top of what was read before, even with skipReset, which leaves out
// the command lines. Each command is sent after the wait for the previous one has ended.
int Modem::Setup(const std::string& file, bool skipReset) {
  static const char* fn = "modem_setup";
  std::FILE* f = std::fopen(file.c_str(), "r");
  if (!f) {
    log_.Put("%s:fopen(%s) error. errno=%d", fn, file.c_str(), errno);
    return kIo;
  }
  char buf[1025];
  int rc = kOk;
  while (rc == kOk && std::fgets(buf, sizeof buf, f)) {
    std::string line = buf;
    if (line.empty() || line[0] == '\t' || line[0] == '\n' || line[0] == ' ' || line[0] == '#') continue;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("CONFIG", 0) == 0) {
      const std::string rest = line.substr(6);
      if (!ApplyKeyword(s_, rest)) {
        const auto b = rest.find_first_not_of(" \t");
        const std::string word = b == std::string::npos ? "" : rest.substr(b, rest.find_first_of(" \t", b) - b);
        log_.Put("%s:Invalid keyword = [%s]", fn, word.c_str());
      }
      continue;
    }
    if (skipReset) continue;
    if (line[0] == '+' || line.rfind("/+", 0) == 0) continue;
    std::string cmd = line;
    const bool slash = !cmd.empty() && cmd[0] == '/';
    std::string body = slash ? cmd.substr(1) : cmd;
    // Markers ahead of the command are taken off, but the slash stays for Write: "/-@ATE0" becomes
    // "/ATE0".
    if (!body.empty() && body[0] == '-') body.erase(0, 1);
    if (!body.empty() && body[0] == '@') body.erase(0, 1);
    cmd = (slash ? "/" : "") + body;
    // A second attempt follows when no reply was read. If that brings none either, rc stays kOk
    // and the next line is sent.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (int w = Write(cmd); w != kOk) {
        log_.Put("%s:modem_write error. errno=%d", fn, errno);
        rc = w;
        break;
      }
      int code = 0;
      const int r = GetRc(1, 1, nullptr, &code);
      if (r == kOk) {
        // ERROR is accepted, so a command the modem does not know does not stop the setup.
        if (code != kRcOk && code != kRcVcon && code != kRcError) {
          log_.Put("%s:AT command errno.", fn);
          rc = kIo;
        }
        break;
      }
      log_.Put("%s:modem_getrc_noring. errno=%d", fn, r);
    }
  }
  std::fclose(f);
  if (rc == kOk) log_.Put("%s(%s):Normal ended.", fn, Base(file).c_str());
  return rc;
}

// With skipReset the modem gets no command and just the CONFIG lines are applied. Otherwise ATZ
// has to be answered by OK or VCON before the init file is sent. Later passes close and re-open
// the port first; modemretry 0 sets no limit to them.
int Modem::Init(const std::string& initFile, bool skipReset) {
  static const char* fn = "modem_init";
  log_.Put("%s:start", fn);
  if (skipReset) {
    const int rc = Setup(initFile, true);
    if (rc == kOk) log_.Put("bel_modem_init:Normal ended.");
    return rc;
  }
  DropDtr();
  // Empties the input of old replies, so that none is taken for the answer to ATZ. The first wait
  // that brings no reply ends it.
  if (s_.ringtime != 0)
    while (GetRc(5, 0) == kOk) {
    }
  for (int pass = 1; s_.modemretry == 0 || pass <= s_.modemretry; ++pass) {
    if (pass > 1) {
      log_.Put("%s:tty re-open started.", fn);
      const std::string device = device_;
      const int speed = speed_;
      Close();
      if (int rc = Open(device, speed); rc != kOk) return rc;
      log_.Put("%s:MODEM connect retry start. count=%d.", fn, pass);
    }
    if (int rc = Write("ATZ"); rc != kOk) {
      log_.Put("%s:bel_modem_write error.", fn);
      return rc;
    }
    int code = 0;
    if (GetRc(3, 1, nullptr, &code) == kOk && (code == kRcOk || code == kRcVcon)) {
      const int rc = Setup(initFile, false);
      if (rc == kOk) log_.Put("bel_modem_init:Normal ended.");
      return rc;
    }
    log_.Put("%s:ATZ error.", fn);
  }
  log_.Put("%s:retry time over.", fn);
  return kIo;
}

// RTS/CTS is tried with CTS_control 1 or 2. rc starts as kOther so that other values, like a
// refusal, lead to XON/XOFF on output.
int Modem::IdleFlow() {
  static const char* fn = "modem_init2";
  int rc = kOther;
  if (s_.CTS_control == 1 || s_.CTS_control == 2) rc = Flow(0, 0, 1, s_.CTS_control == 2 ? 0 : -1, 2, fn);
  if (rc != kOk) rc = Flow(1, 0, -1, -1, 2, fn);
  if (rc != kOk) log_.Put("%s:flow-control not usable.", fn);
  return rc;
}

// Has the same fallback as IdleFlow. It may write an AT command, so the modem must be out of data
// mode by now.
int Modem::ComEnd() {
  static const char* fn = "modem_com_end";
  int rc = kOther;
  if (s_.CTS_control == 1 || s_.CTS_control == 2) rc = Flow(0, 0, 1, s_.CTS_control == 2 ? 0 : -1, 2, fn);
  if (rc != kOk) rc = Flow(1, 0, -1, -1, 2, fn);
  if (rc != kOk) log_.Put("%s:flow-control not usable.", fn);
  return rc;
}

// S0=0 turns automatic answering off and S7=50 lets the modem wait 50 seconds for a carrier. A
// reply other than OK is kept in lastCode_ and returned as kOther.
int Modem::DialPrepare() {
  static const char* fn = "modem_dialpc_sub";
  auto errp = [&](int code) {
    log_.Put("%s:This dial canceled. code=%d", "modem_dial_errp", kOther);
    log_.Put("%s:result code(int)= %d", "modem_dial_errp", code);
    lastCode_ = code;
    return kOther;
  };
  if (int rc = Write("ATS0=0S7=50"); rc != kOk) return rc;
  int code = 0;
  if (int rc = GetRc(1, 1, nullptr, &code); rc != kOk) return rc;
  if (code != kRcOk) return errp(code);
  if (!s_.prefix_callback.empty()) {
    int r = kIo;
    // Repeated while no reply comes, up to six times in all; a reply, good or bad, ends the loop.
    // prefix_callback is written as it stands, so it needs its own AT.
    for (int attempt = 0; attempt < 6; ++attempt) {
      if (int w = Write(s_.prefix_callback); w != kOk) return w;
      r = GetRc(1, 1, nullptr, &code);
      if (r == kOk) break;
    }
    if (r != kOk) return r;
    if (code != kRcOk) return errp(code);
  }
  (void)fn;
  return kOk;
}

// Leaves lastCode_ alone, so the reason Dial stored before hanging up survives.
int Modem::Ath(bool z0) {
  const char* fn = z0 ? "modem_ath2" : "modem_ath";
  DropDtrAndReadAway();
  if (int rc = Write(z0 ? "ATHZ0" : "ATH"); rc != kOk) return rc;
  int code = 0;
  if (int rc = GetRc(1, 1, nullptr, &code); rc != kOk) return rc;
  (void)fn;
  return code == kRcOk ? kOk : kOther;
}

int Modem::Dial(const std::string& numberIn) {
  static const char* fn = "modem_dialback";
  log_.Put("%s:Dial start. No=[%s]", fn, numberIn.c_str());
  const std::string mode = s_.linetype ? std::string(1, s_.linetype) : std::string();
  std::string cmd;
  // A leading '-' dials without the pbxdigit prefix. With linetype T and pbxdigit 0, "123" gives
  // ATDT0,123 and "-123" gives ATDT123.
  if (!s_.pbxdigit.empty() && (numberIn.empty() || numberIn[0] != '-')) {
    cmd = "ATD" + mode + s_.pbxdigit + "," + numberIn;
  } else {
    cmd = "ATD" + mode + (!numberIn.empty() && numberIn[0] == '-' ? numberIn.substr(1) : numberIn);
  }
  int busy = 0, delayed = 0, wait = 0;
  for (int pass = 1;; ++pass) {
    if (pass > 1) {
      Ath(true);
      log_.Put("%s:Dial retry started. sleep(%d)", fn, wait);
      Sleep(wait * 1000);
    }
    if (int rc = DialPrepare(); rc != kOk) return rc;
    Sleep(5000);
    if (int rc = Write(cmd); rc != kOk) {
      log_.Put("%s:bel_modem_write error", fn);
      DropDtrAndReadAway();
      return rc;
    }
    int code = 0;
    if (int rc = GetRc(6, 0, nullptr, &code); rc != kOk) {
      log_.Put("%s:bel_modem_getrc error", fn);
      return rc;
    }
    if (code == kRcConnect) return kOk;
    if (code == kRcBusy) {
      if (s_.dretry == 0) {
        log_.Put("%s:dretry=0", fn);
        lastCode_ = code;
        Ath(true);
        return kRetries;
      }
      ++busy;
      delayed = 0;
      wait = s_.dretrytime;
    } else if (code == kRcDelayed) {
      ++delayed;
      busy = 0;
      lastCode_ = code;
      wait = s_.delayedtime;
    } else {
      lastCode_ = code;
      Ath(false);
      return kOther;
    }
    // The limits hold for replies in a row, as either counter clears the other. With dretry 2 the
    // third BUSY makes busy 3 and ends the loop after three dials; a DELAYED in between starts the
    // count again.
    if (busy > s_.dretry || delayed > s_.delayed) {
      lastCode_ = code;
      return kRetries;
    }
  }
}

// Toggles DTR to get the modem from data to command mode. skip 3 passes over no known reply, so
// the caller has to check for OK.
int Modem::Escape2(std::string* line, int* code) {
  int rc = kTimeout;
  for (int pass = 0; pass < 2; ++pass) {
    Sleep(2000);
    CallDev_SetDtr(&port_, 0);
    Sleep(2000);
    CallDev_SetDtr(&port_, 1);
    rc = GetRc(1, 3, line, code);
    if (rc == kOk) break;
  }
  return rc;
}

// Runs after CONNECT: sets the port's flow control, leaves data mode, sends the modem its start
// command and goes back online with ATO. On failure the caller has to hang up, as DialNumber does.
int Modem::ComStart() {
  static const char* fn = "modem_com_start";
  int rc = kOther;
  if (s_.CTS_control == 1) rc = Flow(1, 1, 0, -1, 0, fn);
  else if (s_.CTS_control == 2) rc = Flow(-1, -1, 1, -1, 0, fn);
  if (rc != kOk) rc = Flow(1, 1, -1, -1, 0, fn);
  if (rc != kOk) log_.Put("%s:flow-control not usable.", fn);
  const std::string& start = s_.CTS_control != 0 ? s_.flow_start : s_.flow_start0;
  // With "-" or "+" there is nothing to tell the modem and it stays in data mode. An empty value
  // still goes through the escape and ATO.
  if (start == "-" || start == "+") return rc;
  std::string line;
  int code = 0;
  if (int r = Escape2(&line, &code); r != kOk) {
    log_.Put("%s:bel_modem_put_escape2_allrtn error.", fn);
    return r;
  }
  if (code != kRcOk) {
    log_.Put("%s:%s error.", fn, line.c_str());
    lastCode_ = code;
    return kOther;
  }
  if (Flow(-1, -1, -1, -1, 1, fn) != kOk && s_.CTS_control != 0 && Flow(1, 1, -1, -1, 1, fn) != kOk)
    log_.Put("%s:flow-control not usable.", fn);
  int result = kOther;
  // CONNECT alone counts as success. A missing reply leaves kIo and another reply kOther, so the
  // last try decides the result; a failed write ends the loop at once.
  for (int i = 0; i < 5; ++i) {
    if (Write("AT" + s_.lcdon + "O") != kOk) {
      log_.Put("%s:bel_modem_write error.", fn);
      return kIo;
    }
    const int r = GetRc(1, 3, &line, &code);
    if (r != kOk) {
      log_.Put("%s:bel_modem_getrc error.", fn);
      result = kIo;
      continue;
    }
    if (code == kRcConnect) return kOk;
    log_.Put("%s:%s error.", fn, line.c_str());
    lastCode_ = code;
    result = kOther;
  }
  return result;
}

// Unlike Escape2 it passes over NO CARRIER, which may come in when the line has gone down. Nothing
// is returned, as DialNumber hangs up in any case.
void Modem::EscapeAfterTransfer() {
  Sleep(2000);
  for (int pass = 0; pass < 2; ++pass) {
    CallDev_SetDtr(&port_, 0);
    Sleep(2000);
    CallDev_SetDtr(&port_, 1);
    if (GetRc(1, 1) == kOk) break;
  }
}

// With an empty lcdoff and ring3 0 the command is ATHS0=0S7=50. On the first try ERROR counts as
// done just like OK.
int Modem::DialEnd() {
  static const char* fn = "modem_dial_end";
  log_.Put("%s:started.", fn);
  char cmd[64];
  std::snprintf(cmd, sizeof cmd, "ATH%sS0=%dS7=50", s_.lcdoff.c_str(), s_.ring3);
  int code = 0;
  if (Write(cmd) == kOk) {
    if (GetRc(1, 2, nullptr, &code) == kOk && code != kRcInvalid) return kOk;
    log_.Put("%s:modem_getrc_novcon error.", fn);
  } else {
    log_.Put("%s:modem_write error.", fn);
  }
  static const char* retry = "modem_ath_retry";
  // The command got no usable answer, so DTR and RTS are both dropped and raised before it is
  // repeated, up to ten times. skip 3 then lets any known reply count, NO CARRIER included.
  if (CallDev_SetDtr(&port_, 0) != 0) log_.Put("%s:EscapeCommFunction(CLRDTR) error.code=%d", retry, errno);
  Sleep(1000);
  if (CallDev_SetRts(&port_, 0) != 0) log_.Put("%s:EscapeCommFunction(CLRRTS) error.code=%d", retry, errno);
  Sleep(1000);
  if (CallDev_SetDtr(&port_, 1) != 0) log_.Put("%s:EscapeCommFunction(SETDTR) error.code=%d", retry, errno);
  if (CallDev_SetRts(&port_, 1) != 0) log_.Put("%s:EscapeCommFunction(SETRTS) error.code=%d", retry, errno);
  for (int i = 0; i < 10; ++i) {
    if (Write(cmd) != kOk) {
      log_.Put("%s:bel_modem_write error.", retry);
      continue;
    }
    if (GetRc(1, 3, nullptr, &code) == kOk) return kOk;
    log_.Put("%s:bel_modem_getrc_allrtn error.", retry);
  }
  return kIo;
}

}  // namespace korv::modemsender
