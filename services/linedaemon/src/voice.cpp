// Voice play, recording, beeps and push-button digits on a voice modem,
// with the DLE-shielded codes the modem reports inside the data stream.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

#include "korv/filemode.h"
#include "commiolib.h"
#include "linedaemon/modem.h"
#include "linedaemon/state.h"

namespace korv::linedaemon {

namespace {

constexpr char kDle = 16;
constexpr char kEtx = 3;
constexpr char kCan = 24;

bool TelDevVcon(int device) { return device != 0 && device != 4; }

std::map<int, int>& Counters() {
  static std::map<int, int> c;
  return c;
}

void ClearCounters() { Counters().clear(); }

bool IsDigitCode(int c) { return (c >= '0' && c <= '9') || c == '*' || c == '#'; }

int Limit(int code) {
  if (Dm().dm_voice_in) {
    switch (code) {
      case 'a': return 4;
      case 'b': return 3;
      case 'c': return 2;
      case 'd': return 3;
      case 'e': return 2;
      case 'f': return 4;
      case 'o': return 2;
      case 'q': return 10;
      case 's': return 10;
      default: return 1;
    }
  }
  return (code == 'b' || code == 'd' || code == 'q' || code == 's') ? 2 : 1;
}

const char* IgnoreList(int list) {
  CONFIG& c = Cfg();
  switch (list) {
    case 1: return c.dletel;
    case 2: return c.dlebell;
    case 3: return c.dlevrx;
    case 4: return c.dlevtx;
    case 5: return c.dlering;
    default: return "";
  }
}

// The script error of an event code that ends an operation.
int EventMdcode(int code, bool input) {
  switch (code) {
    case 'a': case 'c': case 'e': case 'f': return 26;
    case 'b': case 'd': return input ? 24 : 22;
    case 'h': case 'q': case 's': return 24;
    case 'o': return 21;
    default: return 0;
  }
}

// The class value of an event code for the three "direct" readers.
int EventClass(int code, bool ring) {
  switch (code) {
    case 'a': case 'c': case 'e': case 'f': return -2;
    case 'b': case 'd': return ring ? -4 : -3;
    case 'h': case 'q': case 's': return -4;
    case 'o': return -5;
    default: return 0;
  }
}

// Reads one byte within seconds: 1, 0 on time-out, -1 on failure.
int Byte(int ch, long ms, unsigned char& b, const char* fn) {
  int r = SelectLine(ch, ms, fn, true);
  if (r <= 0) return r;
  int n = ReadLineByte(ch, b);
  if (n != 1) {
    Log("%s:READ(%s) error.[%d][%s][%d]", fn, KORGetIOErrorName(ch), n, KORGetIOErrorFunc(ch),
        KORGetIOErrorCode(ch));
    return -1;
  }
  return 1;
}

// The shared lock of the mailbox recording file: recording and playback of
// it exclude each other, across daemons (fcntl) and inside one (mutex).
std::mutex& MailboxMutex() {
  static std::mutex m;
  return m;
}

class MailboxLock {
 public:
  MailboxLock(int fd, bool exclusive) : fd_(fd) {
    if (!MailboxMutex().try_lock()) return;
    struct flock fl {};
    fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    if (fcntl(fd_, F_SETLK, &fl) != 0) {
      MailboxMutex().unlock();
      return;
    }
    held_ = true;
  }
  ~MailboxLock() { Release(); }
  void Release() {
    if (!held_) return;
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    fcntl(fd_, F_SETLK, &fl);
    MailboxMutex().unlock();
    held_ = false;
  }
  bool Held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

bool SamePath(const std::string& a, const std::string& b) {
  struct stat x {}, y {};
  if (stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0) return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
  return a == b;
}

// A command with its expected reply (getrc_noring, wait kind 1).
int VoiceCommand(const char* fn, int ch, const std::string& cmd, const char* expected) {
  std::string rc;
  if (bel_modem_write(ch, cmd) != 0) {
    Log("%s:bel_modem_write error.", fn);
    return -1;
  }
  if (bel_modem_getrc_noring(ch, rc, 1) != 0) {
    Log("%s:bel_modem_getrc_noring error.", fn);
    return -1;
  }
  if (rc != expected) {
    Log("%s:AT command error.", fn);
    return -1;
  }
  return 0;
}

}  // namespace

std::string MailboxRecordFile() { return InstFile("voice/voicemail/mail_0.voi"); }

int bel_modem_dlechk(int list, int code) {
  const char* l = IgnoreList(list);
  if (code != 0 && std::strchr(l, code)) {
    if (!(code == 'u' && Cfg().dtespeed == 19200)) Log("%s:IGNORE DLE = <%c>", "bel_modem_dlechk", code);
    return 0;
  }
  return 1;
}

namespace {

// The callee hung up while the voice played: the reply to its end passed
// over the line's "NO CARRIER", or a busy or dial tone (or the line's own
// event) that the play's filter lets through and the counters confirm.
bool CalleeLeft() {
  LdState& d = Dm();
  if (d.dm_passed_nocarrier) return true;
  const std::string codes = d.dm_passed_dle;
  ClearCounters();
  for (char c : codes) {
    if (!std::strchr("bdhqs", c) || !bel_modem_dlechk(4, c)) continue;
    if (bel_modem_dlecntup(c) != 0) return true;
  }
  return false;
}

}  // namespace

int bel_modem_dlecntup(int code) {
  static const char* fn = "bel_modem_dlecntup";
  Log("%s: dle=<%c>", fn, code);
  auto& c = Counters();
  if (c[code] == 0) {
    c.clear();
    Dm().dm_dlecode = code;
  }
  if (++c[code] >= Limit(code)) {
    Log("%s: dle<%c> error.", fn, code);
    return -1;
  }
  return 0;
}

namespace {

// The readers that look for a code after each DLE (play, pager dial, ring).
int DleScan(int ch, int seconds, int list, const char* fn) {
  LdState& d = Dm();
  int counted = 0;
  bool dle = false;
  const long ms = seconds * 1000L;
  for (;;) {
    unsigned char b = 0;
    int r = Byte(ch, ms, b, fn);
    if (r <= 0) return r;
    if (list == 2) Log("%s:[0x%02x]", fn, b);
    if (!dle) {
      if (b == static_cast<unsigned char>(kDle)) dle = true;
      continue;
    }
    dle = false;
    const int code = b;
    if (list == 5 && Cfg().pc_linkdle[0] && code == Cfg().pc_linkdle[0]) {
      d.dm_dlecode = code;
      Log("%s:<DLE><%c>", fn, code);
      return 3;
    }
    const bool ignored = !bel_modem_dlechk(list, code);
    int result = 0;
    if (!ignored) {
      if (IsDigitCode(code)) {
        result = (list == 5 && (code == '1' || code == '5')) ? 2 : 1;
      } else if (list == 5 && code == 'e') {
        result = 3;
      } else if (int ev = EventClass(code, list == 5)) {
        result = ev;
      } else if (list != 4) {
        result = 2;  // another code: kept
      }
    }
    if (result != 0) {
      d.dm_dlecode = code;
      Log("%s:<DLE><%c>", fn, code);
      return result;
    }
    if (++counted >= Cfg().dlegetretry) {
      Log("%s:skipcnt = dlegetretry", fn);
      return 0;
    }
  }
}

// The readers called after a DLE: the one code that follows it.
int DleCode(int ch, int seconds, int list, const char* fn, bool dial) {
  LdState& d = Dm();
  unsigned char b = 0;
  int r = Byte(ch, seconds * 1000L, b, fn);
  if (r <= 0) return r;
  const int code = b;
  d.dm_dlecode = code;
  if (!bel_modem_dlechk(list, code)) {
    if (dial) Log("%s:IGNORE DLE = <%c>", fn, code);
    return 2;
  }
  if (IsDigitCode(code)) return 1;
  const int ev = EventClass(code, false);
  if (ev == 0) return 2;
  if (bel_modem_dlecntup(code) != 0) return ev == -3 ? -4 : ev;
  return 2;
}

}  // namespace

int bel_modem_dleget(int ch, int seconds) { return DleScan(ch, seconds, 4, "bel_modem_dleget"); }
int bel_modem_dleget_bell(int ch, int seconds) { return DleScan(ch, seconds, 2, "bel_modem_dleget_bell"); }
int bel_modem_dleget_ring(int ch, int seconds) { return DleScan(ch, seconds, 5, "bel_modem_dleget_ring"); }
int bel_modem_dleget_voice(int ch, int seconds) {
  return DleCode(ch, seconds, 3, "bel_modem_dleget_voice", false);
}
int bel_modem_dleget_dial(int ch, int seconds) {
  const int list = (Cfg().dialget == 1 || Cfg().dialget == 3) ? 1 : 3;
  return DleCode(ch, seconds, list, "bel_modem_dleget_dial", true);
}

// ---- play ------------------------------------------------------------------------------

int bel_modem_vwrite_sub(int ch, const uint8_t* data, size_t length, size_t chunk) {
  static const char* fn = "bel_modem_vwrite_sub";
  const bool noflow = std::strcmp(Cfg().flow_start, "+") == 0;
  int last = 0;
  std::string buf;
  for (size_t off = 0; off < length; off += chunk) {
    if (noflow) SleepMs(Cfg().noflowinterval);
    const size_t n = std::min(chunk, length - off);
    buf.assign(reinterpret_cast<const char*>(data + off), n);
    for (char& c : buf)
      if (c == 13) c = 0;
    int w;
    {
      std::lock_guard<std::recursive_timed_mutex> g(Dm().lineLock);
      w = KOR_SIM_WRITE(ch, buf.data(), static_cast<int>(n));
    }
    if (w != static_cast<int>(n)) {
      Log("%s:WRITE(%s) error.[%d][%s][%d]", fn, KORGetIOErrorName(ch), w, KORGetIOErrorFunc(ch),
          KORGetIOErrorCode(ch));
      return -1;
    }
    last = w;
  }
  return last;
}

int bel_modem_vwrite(const VoiceList& list, int ch) {
  static const char* fn = "bel_modem_vwrite";
  LdState& d = Dm();
  const size_t bufSize = d.dm_iobuf.empty() ? 10240 : d.dm_iobuf.size();
  if (d.dm_iobuf.size() < bufSize) d.dm_iobuf.resize(bufSize);
  const size_t chunk = static_cast<size_t>(std::max(1, Cfg().writebyte)) * 1024;
  size_t fill = 0;
  int last = 0;
  const std::string mailbox = MailboxRecordFile();
  for (const VoiceEntry& e : list) {
    if (e.files.empty()) continue;
    size_t start = 0;
    while (start <= e.files.size()) {
      size_t plus = e.files.find('+', start);
      if (plus == std::string::npos) plus = e.files.size();
      const std::string name = e.files.substr(start, plus - start);
      start = plus + 1;
      if (name.empty()) continue;
      int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        Log("%s:open error[%s]. md_type=%d, errno=%d", fn, name.c_str(), e.kind, errno);
        continue;
      }
      MailboxLock lock(fd, false);
      if (SamePath(name, mailbox) && !lock.Held()) {
        // Being recorded right now: not played.
        Log("%s:open error[%s]. md_type=%d, errno=%d", fn, name.c_str(), e.kind, EAGAIN);
        ::close(fd);
        continue;
      }
      Log("%s:file opened[%s].", fn, name.c_str());
      for (;;) {
        ssize_t n = ::read(fd, d.dm_iobuf.data() + fill, bufSize - fill);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        fill += static_cast<size_t>(n);
        if (fill == bufSize) {
          last = bel_modem_vwrite_sub(ch, d.dm_iobuf.data(), fill, chunk);
          fill = 0;
          if (last < 0) {
            ::close(fd);
            return last;
          }
        }
      }
      lock.Release();
      ::close(fd);
    }
  }
  if (fill > 0) last = bel_modem_vwrite_sub(ch, d.dm_iobuf.data(), fill, chunk);
  return last;
}

int bel_modem_put_voice(int ch, const VoiceList& list, int device) {
  static const char* fn = "bel_modem_put_voice";
  LdState& d = Dm();
  CONFIG& c = Cfg();
  Log("%s:started.", fn);
  if (VoiceCommand(fn, ch,
                   Fmt("AT#CLS=8S30=%d#VTD=%s#VBS=%d#BDR=%d", c.deadtime, c.vrxvtd, c.samplebit,
                       c.dtespeed / 2400),
                   "OK") != 0)
    return -1;
  if (VoiceCommand(fn, ch, Fmt("AT#VLS=%d", device), TelDevVcon(device) ? "VCON" : "OK") != 0) return -1;
  if (VoiceCommand(fn, ch, "AT#VTX", "CONNECT") != 0) return -1;
  d.dm_voice_out = 1;
  bel_modem_vwrite(list, ch);
  std::string end;
  if (d.dm_dtmfbreak && bel_modem_dleget(ch, 1) != 0) {
    Log("write <DLE><CAN>");
    end = {kDle, kCan};
  } else {
    Log("write <DLE><ETX>");
    end = {kDle, kEtx};
  }
  int w;
  {
    std::lock_guard<std::recursive_timed_mutex> g(d.lineLock);
    w = KOR_SIM_WRITE(ch, end.data(), 2);
  }
  if (w != 2)
    Log("%s:WRITE(%s<DLE><ETX>) error.[%d][%s][%d]", fn, KORGetIOErrorName(ch), w, KORGetIOErrorFunc(ch),
        KORGetIOErrorCode(ch));
  std::string rc;
  const bool vcon = bel_modem_getrc_noring(ch, rc, 2) == 0 && rc == "VCON";
  const bool left = CalleeLeft();
  if (!vcon) Log("%s:not VCON", fn);
  if (vcon) {
    d.dm_voice_out = 0;
    if (bel_modem_write(ch, "ATS30=0") == 0) bel_modem_getrc_noring(ch, rc, 1);
  }
  if (left) {
    Log("%s:the callee hung up while the voice played.", fn);
    d.dm_mdcode = 24;
  }
  return vcon && !left ? 0 : -1;
}

int bel_modem_put_voice2(int ch, const std::string& file, int device) {
  VoiceList list{{file, 0}};
  int r = bel_modem_put_voice(ch, list, device);
  if (r != 0) Log("%s:voice_put error.:%d", "bel_modem_put_voice2", r);
  return r;
}

int bel_modem_repeat(int ch, const VoiceList& list, std::string& digit) {
  static const char* fn = "bel_modem_repeat";
  LdState& d = Dm();
  Log("%s:started.", fn);
  ClearCounters();
  d.dm_mdcode = 0;
  d.dm_dlecode = 0;
  const time_t start = std::time(nullptr);
  int code = 0;
  while (code == 0) {
    if (std::time(nullptr) - start > Set().DialTime) {
      Log("%s:timeout ocurrced", fn);
      d.dm_mdcode = 21;
      return -1;
    }
    d.dm_dlecode = 0;
    d.dm_dtmfbreak = 1;
    bel_modem_put_voice(ch, list, Cfg().telephonedev);
    d.dm_dtmfbreak = 0;
    if (d.dm_dlecode != 0) {
      code = d.dm_dlecode;
      break;
    }
    int r = bel_modem_dleget(ch, Cfg().dial_dletime);
    if (r == 0) continue;
    if (r != 1) Log("%s:bel_modem_dleget error. rcode=%d", fn, r);
    code = d.dm_dlecode ? d.dm_dlecode : '?';
  }
  Log("%s:dial=<DLE><%c>", fn, code);
  digit.assign(1, static_cast<char>(code));
  if (IsDigitCode(code)) return 0;
  d.dm_mdcode = EventMdcode(code, false);
  if (d.dm_mdcode == 0) d.dm_mdcode = 21;
  return -1;
}

int bel_modem_output_end(int ch) {
  static const char* fn = "bel_modem_output_end";
  LdState& d = Dm();
  Log("write <DLE><CAN>");
  const char can[2] = {kDle, kCan};
  int w;
  {
    std::lock_guard<std::recursive_timed_mutex> g(d.lineLock);
    w = KOR_SIM_WRITE(ch, can, 2);
  }
  if (w != 2)
    Log("%s:WRITE(%s<DLE><CAN>) error.[%d][%s][%d]", fn, KORGetIOErrorName(ch), w, KORGetIOErrorFunc(ch),
        KORGetIOErrorCode(ch));
  std::string rc;
  if (bel_modem_getrc_noring(ch, rc, 2) != 0 || rc != "VCON") {
    Log("%s:not VCON", fn);
    return -1;
  }
  d.dm_voice_out = 0;
  if (bel_modem_write(ch, "ATS30=0") != 0) return -1;
  if (bel_modem_getrc_noring(ch, rc, 1) != 0 || rc != "OK") return -1;
  return 0;
}

int bel_modem_beep(int ch, int count, const std::string& tone) {
  static const char* fn = "bel_modem_beep";
  Log("%s:cnt=%d", fn, count);
  for (int i = 0; i < count; ++i) {
    if (bel_modem_write(ch, "AT#VTS=" + tone) != 0) return -1;
    std::string rc;
    bel_modem_getrc_noring(ch, rc, 1);
  }
  return 0;
}

int BeepCount(int mode, int object) {
  const std::string beep = Cfg().beep;
  if (beep.empty() || beep[0] == '0') return 0;
  const int dialget = Cfg().dialget;
  if (beep[0] == 'd') return (object == 1 && dialget == 2) ? std::atoi(beep.c_str() + 1) : 0;
  if (beep[0] == 'e') return (object == 1 && (dialget == 1 || dialget == 3)) ? 0 : std::atoi(beep.c_str() + 1);
  (void)mode;
  return std::atoi(beep.c_str());
}

// ---- input ----------------------------------------------------------------------------

int bel_modem_input_start(int ch, int device, int mode, int object) {
  static const char* fn = "bel_modem_input_start";
  LdState& d = Dm();
  CONFIG& c = Cfg();
  Log("%s:device=%d, mode=%s, object=%s", fn, device, mode == 1 ? "VOICE" : "DIAL", object == 1 ? "DIAL" : "VOICE");
  d.dm_inputmode = mode;
  ClearCounters();
  SleepMs(c.spacetime * 1000L);
  const int vsd = object == 1 ? c.dialget_vsd : c.modem_vsd;
  if (!(mode == 2 && c.dialget == 3)) {
    if (VoiceCommand(fn, ch,
                     Fmt("AT#CLS=8S30=%d#VBT=%d#VBS=%d", mode == 2 ? c.deadtime : c.deadtimevrx, c.modem_vbt,
                         c.samplebit),
                     "OK") != 0)
      return -1;
    if (VoiceCommand(fn, ch, Fmt("AT#VLS=%d", device), TelDevVcon(device) ? "VCON" : "OK") != 0) return -1;
    if (VoiceCommand(fn, ch,
                     Fmt("AT#VTD=%s#VSP=%d#VSD=%d#VSS=%d#BDR=%d", c.vrxvtd, c.modem_vsp, vsd, c.modem_vss,
                         c.dtespeed / 2400),
                     "OK") != 0)
      return -1;
  }
  const int beeps = BeepCount(mode, object);
  Log("%s:beepcnt=%d", fn, beeps);
  if (beeps > 0 && bel_modem_beep(ch, beeps, c.modem_vts) != 0) Log("%s:bel_modem_beep error.", fn);
  if (mode == 2) return 0;
  if (VoiceCommand(fn, ch, "AT#VRX", "CONNECT") != 0) return -1;
  d.dm_voice_in = 1;
  return 0;
}

int bel_modem_input_end(int ch, int mode) {
  static const char* fn = "bel_modem_input_end";
  LdState& d = Dm();
  std::string rc;
  if (mode != 1) {
    if (bel_modem_write(ch, "ATS30=0") == 0) bel_modem_getrc_noring(ch, rc, 1);
    return 0;
  }
  const char end = Cfg().vrxend[0] ? Cfg().vrxend[0] : 'a';
  Log("write <%c>", end);
  if (bel_modem_write_raw(ch, std::string(1, end), fn) != 0) return -1;
  if (bel_modem_getrc_noring(ch, rc, 8) != 0) {
    Log("%s:bel_modem_getrc_noring error.", fn);
    return -1;
  }
  if (rc == "VCON") {
    d.dm_voice_in = 0;
    if (bel_modem_write(ch, "ATS30=0") == 0) bel_modem_getrc_noring(ch, rc, 1);
    return 0;
  }
  Log("%s:not VCON", fn);
  // The recovery of a reception that did not end with VCON.
  const struct {
    std::string cmd;
    const char* expected;
    const char* fail;
  } steps[] = {{Fmt("AT#CLS=8#BDR=%d", Cfg().dtespeed / 2400), "OK", "not VCON"},
               {"AT#VLS=2", "VCON", "not VCON"},
               {"ATS30=0", "OK", "not OK"},
               {"AT#VLS=0", "OK", "not OK"}};
  for (const auto& s : steps) {
    if (bel_modem_write(ch, s.cmd) != 0) {
      Log("%s:bel_modem_write error.", fn);
      return 1;
    }
    if (bel_modem_getrc_noring(ch, rc, 1) != 0) {
      Log("%s:bel_modem_getrc_noring error.", fn);
      return 1;
    }
    if (rc != s.expected) {
      Log("%s:%s", fn, s.fail);
      return 1;
    }
  }
  d.dm_voice_in = 0;
  return -1;
}

namespace {

int MdcodeFromDlerc(int rc) {
  switch (rc) {
    case -5: return 21;
    case -4: return 24;
    case -3: return 22;
    case -2: return 26;
    default: return 28;
  }
}

// Digit and command input.
int InputDigits(int ch, std::string& digits, int wanted, int device, bool command) {
  const char* fn = command ? "bel_modem_input_command" : "bel_modem_input_dial";
  LdState& d = Dm();
  d.dm_mdcode = 0;
  digits.clear();
  const int mode = (Cfg().dialget == 1 || Cfg().dialget == 3) ? 2 : 1;
  if (bel_modem_input_start(ch, device, mode, 1) != 0) {
    Log("%s:bel_modem_input_start error.:%d", fn, -1);
    return -1;
  }
  const long answerMs = Set().AnswerTime * 1000L;
  time_t last = std::time(nullptr);
  bool failed = false;
  int bytes = 0;
  for (;;) {
    if (mode == 1 && ++bytes % 1000 == 0 && std::time(nullptr) - last > Set().AnswerTime) {
      Log("%s:timeout ocurrced", fn);
      d.dm_mdcode = 21;
      failed = true;
      break;
    }
    unsigned char b = 0;
    int r = Byte(ch, mode == 2 ? answerMs : std::max(answerMs, 1000L), b, fn);
    if (r == 0) {
      Log("%s:timeout ocurrced", fn);
      d.dm_mdcode = 21;
      failed = true;
      break;
    }
    if (r < 0) {
      d.dm_mdcode = 28;
      bel_modem_input_end(ch, mode);
      return -1;
    }
    if (b != static_cast<unsigned char>(kDle)) {
      ClearCounters();
      continue;
    }
    d.dm_dlerc = bel_modem_dleget_dial(ch, 1);
    if (d.dm_dlerc == 0 || d.dm_dlerc == 2) continue;
    if (d.dm_dlerc < 0) {
      Log("%s:bel_modem_dleget_dial error. dm_dlerc=%d", fn, d.dm_dlerc);
      failed = true;
      break;
    }
    const char key = static_cast<char>(d.dm_dlecode);
    if (command) {
      if (key == '#' && !(digits + "#" == "*#")) break;
      digits += key;
      if (static_cast<int>(digits.size()) >= wanted) break;
    } else if (wanted == 1 || wanted == 4) {
      digits += key;
      if (static_cast<int>(digits.size()) >= wanted) break;
    } else {
      if (key == '#') break;
      digits += key;
      if (static_cast<int>(digits.size()) >= wanted) break;
    }
    last = std::time(nullptr);
    ClearCounters();
  }
  int e = bel_modem_input_end(ch, mode);
  if (e != 0) {
    Log("%s:bel_modem_input_end error.:%d", fn, e);
    return -1;
  }
  if (!failed) return 0;
  if (d.dm_mdcode == 0) d.dm_mdcode = MdcodeFromDlerc(d.dm_dlerc);
  return -1;
}

}  // namespace

int bel_modem_input_dial(int ch, std::string& digits, int wanted, int device) {
  return InputDigits(ch, digits, wanted, device, false);
}

int bel_modem_input_command(int ch, std::string& digits, int maxLength, int device) {
  return InputDigits(ch, digits, maxLength, device, true);
}

int bel_modem_input_voice(int ch, const std::string& file, int device) {
  static const char* fn = "bel_modem_input_voice";
  LdState& d = Dm();
  d.dm_mdcode = 0;
  int fd = korv::files::OpenOrCreate(file.c_str(), korv::files::Kind::Secret, O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    Log("%s:open(voice) error. errno=%d", fn, errno);
    d.dm_mdcode = 28;
    return -1;
  }
  const bool mailbox = SamePath(file, MailboxRecordFile());
  MailboxLock lock(fd, true);
  if (mailbox) {
    if (!lock.Held()) {
      Log("%s:locking() error.errno=%d", fn, EAGAIN);
      d.dm_mdcode = 28;
      ::close(fd);
      return -1;
    }
    Log("%s:%s LOCKED!!", fn, file.c_str());
  } else {
    lock.Release();
  }
  auto unlockClose = [&] {
    if (mailbox) {
      lock.Release();
      Log("%s:%s UNLOCKED!!", fn, file.c_str());
    }
    ::close(fd);
  };
  if (bel_modem_input_start(ch, device, 1, 2) != 0) {
    Log("%s:bel_modem_input_start error.:%d", fn, -1);
    unlockClose();
    return -1;
  }
  if (ftruncate(fd, 0) != 0) Log("%s:ftruncate error. errno=%d", fn, errno);
  ClearCounters();
  const size_t block = static_cast<size_t>(std::max(1, Cfg().iobuffer));
  std::string buf;
  off_t length = 0;
  bool failed = false;
  auto flush = [&]() -> bool {
    size_t off = 0;
    while (off < buf.size()) {
      ssize_t n = ::write(fd, buf.data() + off, buf.size() - off);
      if (n < 0) {
        if (errno == EINTR) continue;
        Log("%s:write error.:%d", "bel_modem_vfwrite", errno);
        d.dm_mdcode = 10;
        return false;
      }
      off += static_cast<size_t>(n);
    }
    length += static_cast<off_t>(buf.size());
    buf.clear();
    return true;
  };
  const time_t start = std::time(nullptr);
  int bytes = 0;
  for (;;) {
    if (++bytes % 1000 == 0 && std::time(nullptr) - start > Set().VMRecordTime) {
      Log("%s:timeout ocurrced", fn);
      d.dm_mdcode = 21;
      failed = true;
      break;
    }
    unsigned char b = 0;
    int r = Byte(ch, Cfg().modemtime * 1000L, b, fn);
    if (r == 0) {
      Log("%s:select timeout ocurred.", fn);
      d.dm_mdcode = 21;
      failed = true;
      break;
    }
    if (r < 0) {
      d.dm_mdcode = 28;
      failed = true;
      break;
    }
    if (b == static_cast<unsigned char>(kDle)) {
      d.dm_dlerc = bel_modem_dleget_voice(ch, 1);
      if (d.dm_dlerc < 0) {
        Log("%s:bel_modem_dleget_voice error. dm_dlerc=%d", fn, d.dm_dlerc);
        failed = true;
        break;
      }
      if (d.dm_dlerc == 0) {
        buf += static_cast<char>(b);
      } else if (d.dm_dlecode == '#') {
        break;  // the caller ended the recording
      } else {
        buf += static_cast<char>(b);
        buf += static_cast<char>(d.dm_dlecode);
      }
    } else {
      buf += static_cast<char>(b);
      ClearCounters();
    }
    if (buf.size() >= block && !flush()) {
      failed = true;
      break;
    }
  }
  // The tail holds the key press that ended the recording.
  if (!flush()) {
    Log("%s:bel_modem_vfwrite error.", fn);
    failed = true;
  }
  const off_t cut = Cfg().deletebyte;
  if (length > cut && ftruncate(fd, length - cut) != 0) Log("%s:ftruncate error. errno=%d", fn, errno);
  unlockClose();
  if (bel_modem_input_end(ch, 1) != 0) {
    Log("%s:bel_modem_input_end error.:%d", fn, -1);
    return -1;
  }
  if (!failed) return 0;
  if (d.dm_mdcode == 0) d.dm_mdcode = MdcodeFromDlerc(d.dm_dlerc);
  return -1;
}

int bel_modem_at(int ch, const std::string& command) {
  static const char* fn = "bel_modem_at";
  std::string rc;
  if (bel_modem_write(ch, command) != 0) {
    Log("%s:bel_modem_write error.", fn);
    Dm().dm_mdcode = 27;
    return -1;
  }
  if (bel_modem_getrc_noring(ch, rc, 1) != 0) {
    Log("%s:bel_modem_getrc_noring error.", fn);
    Dm().dm_mdcode = 27;
    return -1;
  }
  return 0;
}

}  // namespace korv::linedaemon
