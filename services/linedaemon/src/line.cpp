// The serial line (open, close, power, flow control) and the AT command
// channel (writers, the result-word table, the line readers, ring counting).
#include <sys/time.h>
#include <termios.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "commiolib.h"
#include "korv/serial.h"
#include "linedaemon/modem.h"
#include "linedaemon/reply.h"
#include "linedaemon/state.h"

namespace korv::linedaemon {

namespace {

constexpr unsigned char kDle = 16;
// Bytes stored without a line end (the CR included) at which a line is
// dropped: a result line holds 61 characters, a line of the pager
// receiver 1,022.
constexpr size_t kLineMax = 63;
constexpr size_t kPokeLineMax = 1024;

// The flow commands of CONFIG, by selector, for the current profile.
char* FlowCommand(int selector) {
  CONFIG& c = Cfg();
  if (selector == 1) return c.CTS_control != 0 ? c.flow_start : c.flow_start0;
  return c.CTS_control != 0 ? c.flow_end : c.flow_end0;
}

bool NoFlowCommand(const char* cmd) { return std::strcmp(cmd, "-") == 0 || std::strcmp(cmd, "+") == 0; }

const char* OnOff(int v) { return v == 1 ? "ON" : v == 0 ? "OFF" : "-"; }

}  // namespace

namespace {

// Threads inside a select that watches the line.
std::mutex g_selectLock;
std::condition_variable g_selectDone;
int g_selecting = 0;

bool TakenFromMe() {
  const LdState& d = Dm();
  return d.lineTaken.load() && d.lineOwner.load() != std::this_thread::get_id();
}

// The termination holds the line until the process ends: this thread waits
// for it there and never touches the line again.
[[noreturn]] void StayOffTheLine() {
  for (;;) {
    std::lock_guard<std::recursive_timed_mutex> g(Dm().lineLock);
    SleepMs(1000);
  }
}

}  // namespace

void LineWatchInit() {
  LdState& d = Dm();
  if (d.lineTakenEvent < 0) d.lineTakenEvent = KOROpenEvent(nullptr, 1);
}

int SelectWithLine(KorSimFdSet* set, const timeval* timeout) {
  LdState& d = Dm();
  if (TakenFromMe()) StayOffTheLine();
  // The owner of a taken line needs no waking (its event is set for good).
  if (d.lineTakenEvent >= 0 && !d.lineTaken.load()) KOR_SIM_FD_SET(d.lineTakenEvent, set);
  {
    std::lock_guard<std::mutex> g(g_selectLock);
    ++g_selecting;
  }
  const int r = KOR_SIM_SELECT(set->count, set, nullptr, nullptr, timeout);
  {
    std::lock_guard<std::mutex> g(g_selectLock);
    if (--g_selecting == 0) g_selectDone.notify_all();
  }
  if (TakenFromMe()) StayOffTheLine();
  return r;
}

bool TakeLine(uint32_t ms) {
  LdState& d = Dm();
  if (!d.lineLock.try_lock_for(std::chrono::milliseconds(ms))) return false;
  d.lineOwner = std::this_thread::get_id();
  d.lineTaken = true;
  if (d.lineTakenEvent >= 0) KORSetEvent(d.lineTakenEvent);
  // A select in hand ends at once on the event; the line is ours after it.
  std::unique_lock<std::mutex> g(g_selectLock);
  if (!g_selectDone.wait_for(g, std::chrono::milliseconds(ms), [] { return g_selecting == 0; }))
    Log("%s:%d selects of the line did not end.", "mdmn_term", g_selecting);
  return true;
}

int SelectLine(int ch, long ms, const char* fn, bool log) {
  KorSimFdSet set;
  KOR_SIM_FD_ZERO(&set);
  KOR_SIM_FD_SET(ch, &set);
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  int r = SelectWithLine(&set, ms < 0 ? nullptr : &tv);
  if (r < 0) {
    if (log)
      Log("%s:SELECT() error.[%s][%s][%d]", fn, KORGetSELECTErrorName(&set), KORGetSELECTErrorFunc(&set),
          KORGetSELECTErrorCode(&set));
    return -1;
  }
  return r > 0 && KOR_SIM_FD_ISSET(ch, &set) ? 1 : 0;
}

int ReadLineByte(int ch, unsigned char& b) {
  std::lock_guard<std::recursive_timed_mutex> g(Dm().lineLock);
  return KOR_SIM_READ(ch, &b, 1);
}

namespace {

}  // namespace

// ---- serial line -------------------------------------------------------------------

bool LineSetDtr(int ch, bool on) {
  korv::SerialPort* p = KORGetSerialPort(ch);
  if (!p) return true;
  std::lock_guard<std::recursive_timed_mutex> g(Dm().lineLock);
  return p->SetDtr(on);
}

void LinePurge(int ch) {
  korv::SerialPort* p = KORGetSerialPort(ch);
  if (!p) return;
  std::lock_guard<std::recursive_timed_mutex> g(Dm().lineLock);
  if (!p->PurgeTx() || !p->PurgeRx()) Log("%s:PurgeComm() error.code=%d", "bel_modem_close", errno);
}

bool LineSetSpeed(int ch, int speed, int fallback) {
  korv::SerialPort* p = KORGetSerialPort(ch);
  if (!p) return true;
  if (speed != 2400 && speed != 9600 && speed != 19200 && speed != 38400) speed = fallback;
  std::lock_guard<std::recursive_timed_mutex> g(Dm().lineLock);
  int fd = p->Fd();
  termios t{};
  if (tcgetattr(fd, &t) != 0) {
    Log("%s:GetCommState() error.code=%d", "bel_modem_open", errno);
    return false;
  }
  speed_t s = speed == 2400 ? B2400 : speed == 9600 ? B9600 : speed == 19200 ? B19200 : B38400;
  cfsetispeed(&t, s);
  cfsetospeed(&t, s);
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    Log("%s:SetCommState() error.code=%d", "bel_modem_open", errno);
    return false;
  }
  return true;
}

int bel_modem_open(const std::string& comport, int speed, int connectType) {
  static const char* fn = "bel_modem_open";
  LdState& d = Dm();
  const std::string name = connectType == 0 ? "\\\\.\\" + comport : comport;
  Log("%s:fname=[%s], brate=[%d]", fn, name.c_str(), speed);
  int ch = -1;
  for (int attempt = 1;; ++attempt) {
    ch = KOROpenCOM(name.c_str(), 1, connectType == 0 ? KOR_LINE_SERIAL : KOR_LINE_TCP);
    if (ch >= 0) break;
    int err = errno;
    Log("%s:open(%s) error. %d", fn, name.c_str(), err);
    // Only the first open of a process waits for a port another one holds.
    const bool busy = err == EBUSY || err == EACCES;
    if (!busy || d.dm_mdopened || attempt >= 6) {
      errno = err;
      return -1;
    }
    Log("%s:open retry. wait 60sec...", fn);
    if (d.dm_stopevent >= 0 && KORWaitEvent(d.dm_stopevent, 60000) == 0) {
      Log("%s:KORV_SRVSTOP_EVENT received.", fn);
      d.dm_terminating = 1;
      return -1;
    }
    if (d.dm_stopevent < 0) SleepMs(60000);
  }
  d.dm_mdopened = 1;
  d.dm_mdfd = ch;
  if (connectType != 0) return ch;  // a TCP line has no serial settings

  korv::SerialPort* p = KORGetSerialPort(ch);
  if (speed != 2400 && speed != 9600 && speed != 19200) speed = 38400;
  if (p) {
    speed_t s = speed == 2400 ? B2400 : speed == 9600 ? B9600 : speed == 19200 ? B19200 : B38400;
    termios t{};
    if (tcgetattr(p->Fd(), &t) != 0) {
      Log("%s:GetCommState() error.code=%d", fn, errno);
      KORCloseCOM(ch);
      d.dm_mdfd = -1;
      return -1;
    }
    cfmakeraw(&t);
    cfsetispeed(&t, s);
    cfsetospeed(&t, s);
    t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(p->Fd(), TCSANOW, &t) != 0) {
      Log("%s:SetCommState() error.code=%d", fn, errno);
      KORCloseCOM(ch);
      d.dm_mdfd = -1;
      return -1;
    }
    bool unsupported = false;
    p->SetDtr(true, &unsupported);
    p->SetRts(false, &unsupported);
  }
  if (bel_modem_flow(ch, 0, 0, 0, 0, -1) != 0 && Cfg().CTS_control != 0 &&
      bel_modem_flow(ch, 0, 0, 0, 0, -1) != 0)
    Log("%s:flow-control not usable.", fn);
  return ch;
}

int bel_modem_close(int ch) {
  static const char* fn = "bel_modem_close";
  Log("%s:started.", fn);
  if (!IsTpTcp()) {
    if (korv::SerialPort* p = KORGetSerialPort(ch)) {
      std::lock_guard<std::recursive_timed_mutex> g(Dm().lineLock);
      if (!p->PurgeTx()) Log("%s:PurgeComm() error.code=%d", fn, errno);
      // Dropping DTR makes the modem hang up and leave its current mode.
      if (!p->SetDtr(false)) Log("%s:EscapeCommFunction(CLRDTR) error.code=%d", fn, errno);
    }
  }
  KORCloseCOM(ch);
  if (Dm().dm_mdfd == ch) Dm().dm_mdfd = -1;
  return 0;
}

int bel_modem_powerchk(int ch) {
  LdState& d = Dm();
  if (d.dm_connecttype != 0) return 1;
  korv::SerialPort* p = KORGetSerialPort(ch);
  if (!p) return 1;
  auto lines = p->GetModemLines();
  if (!lines) return 1;  // a device without modem lines counts as powered
  if (lines->cts || lines->dsr) {
    d.dm_line_lost = 0;
    return 1;
  }
  {
    std::lock_guard<std::recursive_timed_mutex> g(d.lineLock);
    KORCancelIO_COM(ch);
  }
  d.dm_line_lost = 1;
  return 0;
}

int bel_modem_flow(int ch, int ixon, int ixoff, int ctsflow, int rtsflow, int command) {
  static const char* fn = "bel_modem_flow";
  LdState& d = Dm();
  CONFIG& c = Cfg();
  auto degrade = [&](int mderr) {
    if (c.CTS_control == 0) {
      for (char* cmd : {c.flow_start, c.flow_end, c.flow_start0, c.flow_end0}) std::strcpy(cmd, "+");
    }
    c.CTS_control = 0;
    if (mderr) d.dm_mderr = mderr;
    return -1;
  };
  if (ixon != -1 || ixoff != -1 || ctsflow != -1 || rtsflow != -1) {
    korv::SerialPort* p = KORGetSerialPort(ch);
    if (p) {
      std::lock_guard<std::recursive_timed_mutex> g(d.lineLock);
      termios t{};
      if (tcgetattr(p->Fd(), &t) != 0) {
        Log("%s:GetCommState() error.code=%d", fn, errno);
        return degrade(0);
      }
      auto bit = [](tcflag_t& f, tcflag_t b, int v) {
        if (v == 1) f |= b;
        else if (v == 0) f &= ~b;
      };
      bit(t.c_iflag, IXON, ixon);
      bit(t.c_iflag, IXOFF, ixoff);
      // One hardware flag covers both directions here.
      bit(t.c_cflag, CRTSCTS, ctsflow == 1 || rtsflow == 1 ? 1 : (ctsflow == 0 && rtsflow != 1 ? 0 : -1));
      if (tcsetattr(p->Fd(), TCSANOW, &t) != 0) {
        Log("%s:SetCommState() error.code=%d", fn, errno);
        return degrade(0);
      }
      if (rtsflow == 0) p->SetRts(false);
    }
    Log("%s:IXON->%s IXOFF->%s", fn, OnOff(ixon), OnOff(ixoff));
    Log("%s:CTSXON->%s RTSXOFF->%s", fn, OnOff(ctsflow), OnOff(rtsflow));
  }
  if (command == -1) return 0;
  const std::string cmd = FlowCommand(command);
  if (NoFlowCommand(cmd.c_str())) return 0;
  SleepMs(1000);
  if (bel_modem_write(ch, "AT" + cmd) != 0) {
    Log("%s:bel_modem_write error.", fn);
    return degrade(202);
  }
  std::string rc;
  if (bel_modem_getrc_noring(ch, rc, 1) != 0) {
    Log("%s:bel_modem_getrc error.", fn);
    return degrade(203);
  }
  if (rc != "OK") {
    Log("%s:%s error.", fn, rc.c_str());
    return degrade(bel_modem_rcode(rc));
  }
  return 0;
}

namespace {

// The command-mode profile (bel_modem_init2, bel_modem_com_end).
int CommandProfile(int ch) {
  const int cts = Cfg().CTS_control;
  int r = -1;
  if (cts == 1) r = bel_modem_flow(ch, 0, 0, 1, -1, 0);
  else if (cts == 2) r = bel_modem_flow(ch, 0, 0, 1, 0, 0);
  else if (cts == 3) r = bel_modem_flow(ch, 0, 0, 1, 1, 0);
  if (r == 0) return 0;
  r = bel_modem_flow(ch, 1, 0, -1, -1, 0);
  if (r != 0) Log("%s:flow-control not usable.", "bel_modem_flow");
  return r;
}

int DataProfile(int ch) {
  const int cts = Cfg().CTS_control;
  int r = -1;
  if (cts == 1) r = bel_modem_flow(ch, 1, 1, 0, -1, -1);
  else if (cts == 2 || cts == 3) r = bel_modem_flow(ch, 0, 0, 1, 1, -1);
  if (r == 0) return 0;
  r = bel_modem_flow(ch, 1, 1, -1, -1, -1);
  if (r != 0) Log("%s:flow-control not usable.", "bel_modem_flow");
  return r;
}

}  // namespace

int bel_modem_init2(int ch) {
  CommandProfile(ch);
  return 0;
}

int bel_modem_com_end(int ch) { return CommandProfile(ch); }

int bel_modem_com_start(int ch, int backToData) {
  static const char* fn = "bel_modem_com_start";
  LdState& d = Dm();
  int r = DataProfile(ch);
  if (NoFlowCommand(FlowCommand(1))) return r;
  std::string rc;
  if (backToData) {
    if (bel_modem_put_escape2_allrtn(ch) != 0) {
      Log("%s:bel_modem_put_escape2_allrtn error.", fn);
      d.dm_mderr = 203;
      return -1;
    }
    if (d.rcbuf != "OK") {
      Log("%s:%s error.", fn, d.rcbuf.c_str());
      d.dm_mderr = bel_modem_rcode(d.rcbuf);
      return -1;
    }
  }
  r = bel_modem_flow(ch, -1, -1, -1, -1, 1);
  if (r != 0 && Cfg().CTS_control != 0) {
    r = bel_modem_flow(ch, 1, 1, -1, -1, 1);
    if (r != 0) Log("%s:flow-control not usable.", fn);
  }
  if (!backToData) return r;
  for (int i = 0; i < 5; ++i) {
    if (bel_modem_write(ch, std::string("AT") + Cfg().lcdon + "O") != 0) {
      Log("%s:bel_modem_write error.", fn);
      d.dm_mderr = 202;
      return -1;
    }
    if (bel_modem_getrc_allrtn(ch, rc, 1) != 0) {
      Log("%s:bel_modem_getrc error.", fn);
      d.dm_mderr = 203;
      continue;
    }
    if (rc == "CONNECT") return 0;
    Log("%s:%s error.", fn, rc.c_str());
    d.dm_mderr = bel_modem_rcode(rc);
  }
  return -1;
}

// ---- AT command channel -------------------------------------------------------------

int WaitSeconds(int kind) {
  CONFIG& c = Cfg();
  SETTING& s = Set();
  switch (kind) {
    case 1: case 7: case 14: return c.modemtime;
    case 2: return s.DialTime;
    case 3: return c.connecttime;
    case 4: return c.atdvcontime;
    case 5: return c.ringtime;
    case 6: return c.pc_connecttime;
    case 8: return c.recvcontime;
    case 9: return c.TpConnectTime;
    case 10: return c.TpConnectResponceTime;
    case 11: return c.ResponseWaitTime;
    case 12: return c.dretrytime;
    case 13: return c.DevMonResTime;
    default: return c.modemtime;
  }
}

int bel_modem_rcode(const std::string& line) {
  static const struct {
    const char* word;
    int number;
  } kTable[] = {
      {"OK", 1}, {"RING", 2}, {"NO CARRIER", 3}, {"ERROR1", 63}, {"ERROR2", 64}, {"ERROR", 4},
      {"NO DIALTONE", 6}, {"NO DIAL TONE", 6}, {"BUSY", 7}, {"NO ANSWER", 8}, {"DELAYED", 29},
      {"CONNECT", 50}, {"VCON", 60}, {"GOOD", 61}, {"NO GOOD", 62}, {"CMD ERROR", 65},
      {"CMD BUSY", 66}, {"PW ERROR", 67}, {"GOOD1", 68}, {"NO GOOD1", 69}, {"NO RING ERROR", 70},
      {"RING LOST", 71}, {"VOICE ERROR", 72}, {"OFFLINE ERROR", 3}, {"TIMEOUT ERROR", 73},
      {"RING1", 74}, {"RING2", 75},
  };
  for (const auto& e : kTable)
    if (line == e.word) return e.number;
  if (line.rfind("DTMF_", 0) == 0) return 76;
  return -1;
}

namespace {

int WriteBytes(int ch, const char* data, size_t n) {
  std::lock_guard<std::recursive_timed_mutex> g(Dm().lineLock);
  return KOR_SIM_WRITE(ch, data, static_cast<int>(n));
}

int WriteFailed(const char* fn, int ch, int written) {
  Dm().dm_lineio_error = 1;
  Log("%s:WRITE(%s) error.[%d][%s][%d]", fn, KORGetIOErrorName(ch), written, KORGetIOErrorFunc(ch),
      KORGetIOErrorCode(ch));
  return -1;
}

bool PowerOff(int ch, const char* fn, bool log) {
  if (bel_modem_powerchk(ch)) return false;
  if (log) Log("%s:ModemPower-OFF", fn);
  Dm().dm_mderr = 231;
  return true;
}

}  // namespace

int bel_modem_write_sub(int ch, const std::string& text, int count) {
  static const char* fn = "bel_modem_write_sub";
  for (int i = 0; i < count && i < static_cast<int>(text.size()); ++i) {
    if (i == 0 && text[0] == '/') continue;
    Log("%s:write %c", fn, text[static_cast<size_t>(i)] == '\r' ? ' ' : text[static_cast<size_t>(i)]);
    if (PowerOff(ch, fn, true)) return -1;
    int w = WriteBytes(ch, &text[static_cast<size_t>(i)], 1);
    if (w != 1) return WriteFailed(fn, ch, w);
    SleepMs(1000);
  }
  return count;
}

int bel_modem_write(int ch, const std::string& command) {
  static const char* fn = "bel_modem_write";
  CONFIG& c = Cfg();
  if (c.modeminterval != 0) SleepMs(c.modeminterval);
  Log("%s", command.c_str());
  std::string line = command + "\r";
  const char m0 = c.atputmode[0] ? c.atputmode[0] : '0';
  const char m1 = c.atputmode[0] ? c.atputmode[1] : '0';
  const bool atd = command.rfind("/AT", 0) == 0 || command.rfind("ATD", 0) == 0;
  size_t start = 0;  // what the bulk write sends
  if (m0 == '0') {
    if (!line.empty() && line[0] == '/') start = 1;
  } else if (m0 == '1' && (m1 == '1' || m1 == '2')) {
    int paced = atd ? 3 : (m1 == '2' ? 2 : 0);
    if (paced > 0) {
      // A leading '/' is only a marker: it is skipped and not counted.
      int count = line[0] == '/' ? paced + 1 : paced;
      if (bel_modem_write_sub(ch, line, count) < 0) return -1;
      start = static_cast<size_t>(count);
    }
  } else if (m0 == '2' && (m1 == '1' || m1 == '2')) {
    if (atd || m1 == '2') {
      if (bel_modem_write_sub(ch, line, static_cast<int>(line.size())) < 0) return -1;
      return 0;
    }
  }
  if (start >= line.size()) return 0;
  if (PowerOff(ch, fn, true)) return -1;
  int w = WriteBytes(ch, line.data() + start, line.size() - start);
  if (w != static_cast<int>(line.size() - start)) return WriteFailed(fn, ch, w);
  return 0;
}

int bel_modem_write_nolog(int ch, const std::string& command) {
  if (Cfg().modeminterval != 0) SleepMs(Cfg().modeminterval);
  if (PowerOff(ch, "bel_modem_write_nolog", false)) return -1;
  std::string line = command + "\r";
  int w = WriteBytes(ch, line.data(), line.size());
  return w == static_cast<int>(line.size()) ? 0 : -1;
}

int bel_modem_write_raw(int ch, const std::string& bytes, const char* fn) {
  if (PowerOff(ch, fn, true)) return -1;
  int w = WriteBytes(ch, bytes.data(), bytes.size());
  if (w != static_cast<int>(bytes.size())) return WriteFailed(fn, ch, w);
  return 0;
}

void CountRing() {
  LdState& d = Dm();
  const time_t now = std::time(nullptr);
  d.dm_ringset_no = 1;
  if (now - d.dm_lastring < Cfg().ringtime)
    ++d.dm_ringcnt;
  else
    d.dm_ringcnt = 1;
  d.dm_lastring = now;
}

const char* ReaderName(Reader r) {
  switch (r) {
    case Reader::Getrc: return "bel_modem_getrc";
    case Reader::Noring: return "bel_modem_getrc_noring";
    case Reader::Novcon: return "bel_modem_getrc_novcon";
    case Reader::Allrtn: return "bel_modem_getrc_allrtn";
    case Reader::Nolog: return "bel_modem_getrc_nolog";
    case Reader::Receiver: return "bel_modem_getrc_receiver";
    case Reader::Ata: return "bel_modem_getrc_ata";
    case Reader::MakerId: return "bel_modem_getmakerid";
    case Reader::PokeMsg: return "bel_modem_getrc_pokemsg";
  }
  return "bel_modem_getrc";
}

namespace {

// What a reader does with a classified line: return it, skip it, or
// restart as another reader with the ring window.
enum class Verdict { Return, Skip, Restart };

Verdict Judge(Reader r, int rc, int kind) {
  const bool progress = rc == kRcNoDialtone || rc == kRcBusy || rc == kRcNoAnswer;
  switch (r) {
    case Reader::Allrtn:
    case Reader::Receiver:
      return rc > 0 ? Verdict::Return : Verdict::Skip;
    case Reader::Ata:
      if (rc == kRcNoCarrier || rc == kRcConnect || rc == kRcVcon) return Verdict::Return;
      if (rc == kRcOk && Dm().dm_voicemodem == 0 && Cfg().pc_inputtime == 0) return Verdict::Return;
      return Verdict::Skip;
    case Reader::MakerId:
      // Free text is the information the caller collects.
      if (rc == kRcRing || progress) return Verdict::Skip;
      return rc == kRcNoCarrier ? Verdict::Restart : Verdict::Return;
    default:
      break;
  }
  if (rc <= 0) return Verdict::Skip;
  if (rc == kRcRing) return r == Reader::Getrc || r == Reader::Nolog ? Verdict::Return : Verdict::Skip;
  if (rc == kRcNoCarrier) return (kind == 4 || kind == 6 || kind == 14) ? Verdict::Return : Verdict::Restart;
  if (progress) return (kind == 4 || kind == 6) ? Verdict::Return : Verdict::Skip;
  if (rc == kRcVcon) return r == Reader::Novcon ? Verdict::Skip : Verdict::Return;
  return Verdict::Return;
}

}  // namespace

ReplyReader::ReplyReader(Reader r, int kind, bool quiet, size_t size)
    : reader_(r),
      kind_(kind),
      quiet_(quiet),
      limit_(r == Reader::PokeMsg ? kPokeLineMax : r == Reader::MakerId ? size + 2 : kLineMax) {}

void ReplyReader::FlushDle() {
  if (dleCount_ > 0) Log("%s:IGNORE DLE = <%c> count = [%d]", Name(), dleCode_, dleCount_);
  dleCode_ = -1;
  dleCount_ = 0;
}

void ReplyReader::End() { FlushDle(); }

ReplyReader::Step ReplyReader::Unanswer() {
  if (++unanswered_ < kMaxUnanswered) return Step::More;
  FlushDle();
  Log("%s:no answer among %d lines from the modem; the read is given up.", Name(), unanswered_);
  return Step::TooMany;
}

ReplyReader::Step ReplyReader::Skip(bool log) {
  if (log) Log("%s:Invalid code[%s]", Name(), line_.c_str());
  line_.clear();
  return Unanswer();
}

ReplyReader::Step ReplyReader::Finished() {
  const bool log = reader_ != Reader::Nolog && !quiet_;
  if (reader_ != Reader::MakerId && reader_ != Reader::PokeMsg && line_.rfind("CONNECT", 0) == 0) line_ = "CONNECT";
  if (reader_ == Reader::PokeMsg) return Step::Line;
  const int rc = bel_modem_rcode(line_);
  if (rc == kRcRing && reader_ != Reader::Ata) CountRing();
  switch (Judge(reader_, rc, kind_)) {
    case Verdict::Return:
      if (log) Log("[%s]", line_.c_str());
      if (reader_ != Reader::MakerId) Dm().rcbuf = line_;
      return Step::Line;
    case Verdict::Skip:
      return Skip(log);
    case Verdict::Restart: {
      // The read starts again with the ring window (the quiet reader as
      // the logging one), counted as a line without the answer.
      passedNoCarrier_ = true;
      const Step s = Skip(log);
      if (s == Step::TooMany) return s;
      if (reader_ == Reader::Nolog) reader_ = Reader::Getrc;
      if (reader_ == Reader::MakerId) quiet_ = false;
      kind_ = 5;
      return Step::Restart;
    }
  }
  return Step::More;
}

ReplyReader::Step ReplyReader::Feed(unsigned char b) {
  if (dle_) {
    dle_ = false;
    if (reader_ == Reader::Receiver) {
      Log("%s:IGNORE DLE = <%c>", Name(), b);
      return Step::Event;
    }
    if (b != dleCode_) FlushDle();
    dleCode_ = b;
    ++dleCount_;
    passedDle_ += static_cast<char>(b);
    return Unanswer();
  }
  if (b == kDle) {
    dle_ = true;
    return Step::More;
  }
  FlushDle();
  if (reader_ == Reader::Receiver && (b == 0x00 || b == 0xFF)) return Step::Event;
  if (b == '\n') {
    if (line_.empty() || line_.back() != '\r') {
      // A line feed without its carriage return drops the line.
      const bool dropped = !line_.empty();
      line_.clear();
      return dropped ? Unanswer() : Step::More;
    }
    line_.pop_back();
    if (line_.empty()) return Step::More;
    return Finished();
  }
  line_ += static_cast<char>(b);
  // The paging prompt comes without a line end; it is the answer only
  // where the caller's buffer holds it (limit_ counts the CR and one more).
  if (reader_ == Reader::MakerId && line_ == "Please Type Any Key!" && line_.size() + 2 <= limit_) {
    if (!quiet_) Log("[%s]", line_.c_str());
    return Step::Line;
  }
  if (line_.size() >= limit_) {
    line_.clear();
    return Unanswer();
  }
  return Step::More;
}

namespace {

// Reads one byte within the kind's time-out: 1 read, 0 time-out, -1 failure.
int ReadOne(int ch, int seconds, unsigned char& b, const char* fn, bool log, int kind) {
  int r = SelectLine(ch, static_cast<long>(seconds) * 1000L, fn, log);
  if (r < 0) {
    Dm().dm_lineio_error = 1;
    return -1;
  }
  if (r == 0) {
    if (log && kind != 5) Log("%s:select timeout ocurred.", fn);
    return 0;
  }
  int n = ReadLineByte(ch, b);
  if (n != 1) {
    Dm().dm_lineio_error = 1;
    if (log)
      Log("%s:READ(%s) error.[%d][%s][%d]", fn, KORGetIOErrorName(ch), n, KORGetIOErrorFunc(ch),
          KORGetIOErrorCode(ch));
    return -1;
  }
  return 1;
}

int ReadLine(Reader r, int ch, std::string& out, int kind, bool quiet, size_t size) {
  LdState& d = Dm();
  ReplyReader reply(r, kind, quiet, size);
  d.linebuf.clear();
  d.dm_passed_dle.clear();
  d.dm_passed_nocarrier = 0;
  if (PowerOff(ch, reply.Name(), reply.LogsFailures())) return -1;
  auto passed = [&](int result) {
    d.dm_passed_dle = reply.PassedDle();
    d.dm_passed_nocarrier = reply.PassedNoCarrier() ? 1 : 0;
    return result;
  };
  for (;;) {
    unsigned char b = 0;
    if (ReadOne(ch, WaitSeconds(reply.Kind()), b, reply.Name(), reply.LogsFailures(), reply.Kind()) <= 0) {
      reply.End();
      return passed(-1);
    }
    switch (reply.Feed(b)) {
      case ReplyReader::Step::More:
        break;
      case ReplyReader::Step::Line:
        out = reply.Line();
        d.linebuf = reply.Line();
        return passed(0);
      case ReplyReader::Step::Event:
        return passed(1);
      case ReplyReader::Step::Restart:
        if (PowerOff(ch, reply.Name(), reply.LogsFailures())) return passed(-1);
        break;
      case ReplyReader::Step::TooMany:
        return passed(-1);
    }
  }
}

}  // namespace

int bel_modem_getrc(int ch, std::string& out, int kind) { return ReadLine(Reader::Getrc, ch, out, kind, false, 0); }
int bel_modem_getrc_noring(int ch, std::string& out, int kind) {
  return ReadLine(Reader::Noring, ch, out, kind, false, 0);
}
int bel_modem_getrc_novcon(int ch, std::string& out, int kind) {
  return ReadLine(Reader::Novcon, ch, out, kind, false, 0);
}
int bel_modem_getrc_allrtn(int ch, std::string& out, int kind) {
  return ReadLine(Reader::Allrtn, ch, out, kind, false, 0);
}
int bel_modem_getrc_nolog(int ch, std::string& out, int kind) {
  return ReadLine(Reader::Nolog, ch, out, kind, false, 0);
}
int bel_modem_getrc_ata(int ch, std::string& out, int kind) { return ReadLine(Reader::Ata, ch, out, kind, false, 0); }
int bel_modem_getrc_receiver(int ch, std::string& out, int kind) {
  return ReadLine(Reader::Receiver, ch, out, kind, false, 0);
}
int bel_modem_getmakerid(int ch, std::string& out, size_t size, int kind, bool quiet) {
  return ReadLine(Reader::MakerId, ch, out, kind, quiet, size > 1 ? size - 1 : 1);
}
int bel_modem_getrc_pokemsg(int ch, int kind) {
  std::string out;
  return ReadLine(Reader::PokeMsg, ch, out, kind, false, 0);
}

}  // namespace korv::linedaemon
