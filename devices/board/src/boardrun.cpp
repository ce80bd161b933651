// One run of the display-board command: options, settings, the exchange
// with the board over its COM port, plain TCP or the network relay
// converter, the public lines.
#include "board/boardrun.h"

#include <arpa/inet.h>
#include <getopt.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "korv/front.h"
#include "board/board.h"
#include "devcommon/devlock.h"
#include "devcommon/devlog.h"
#include "devcommon/dump.h"
#include "devcommon/frame.h"
#include "devcommon/regread.h"
#include "korv/codec.h"
#include "korv/registry.h"
#include "korv/serial.h"
#include "korv/services.h"
#include "korvrecords/monstatus.h"

namespace {

using board::LineAttr;
using board::Status;
using namespace std::chrono;

const std::string kKey = std::string(korv::dev::kRootKey) + "\\Setting\\DisplayBoard";
// Limits the payload in both directions, but only when the link is framed.
constexpr size_t kMaxFrameData = 1494;

// Set first thing in RunCommand, before anything is logged; the dumps and public lines carry it.
int g_pid = 0;

// The format attribute lets the compiler check the arguments against the format string.
void Dbg(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Dbg(const char* format, ...) {
  va_list args;
  va_start(args, format);
  korv::dev::LineLog("System", "brddbg.log", "KorvaneKorvBoardPrivateLogMutex", 1024, false).VPrintf(format, args);
  va_end(args);
}

// Uses the same mutex name as Dbg although the file is another one.
void Dump(const char* title, const std::string& bytes) {
  korv::dev::LineLog log("System", "brddmp.log", "KorvaneKorvBoardPrivateLogMutex", 4095, false);
  for (auto& l : korv::dev::DumpLines(g_pid, title, bytes.data(), bytes.size(), false)) log.PutRaw(l);
}

void PublicLine(const std::string& text) {
  korv::dev::LineLog("Board", "", "KorvaneKorvBoardPublicLogMutex", 4095, false).PutRaw(text);
}

// The monotonic clock keeps the send time-out right when the system time is changed.
long long MonoMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// ---- settings ---------------------------------------------------------------

struct Defaults {
  uint32_t model = 1;
  // May be a number or a service name; Board::ResolveTcp tells them apart.
  std::string tcpPort = "korvanebord";
  uint32_t errTimeout = 2;
  LineAttr line[2];
  uint32_t convType = 1;
  std::string comPort = "COM1";
};

// Any status but Ok gives the default, so a missing setting never stops a run.
uint32_t Dword(korv::reg::Key& k, const char* name, uint32_t def) {
  uint32_t v = 0;
  return k.GetDword(name, v) == korv::reg::Status::Ok ? v : def;
}

std::string String(korv::reg::Key& k, const char* name, const std::string& def) {
  std::string v;
  return k.GetString(name, v) == korv::reg::Status::Ok ? v : def;
}

// The setting holds the letter's character code as a number: 82 is 'R'. Other values give the
// default.
char ColourLetter(uint32_t v, char def) {
  return v == 'B' || v == 'R' || v == 'G' || v == 'O' ? static_cast<char>(v) : def;
}

// A value above hi becomes 0, not hi: 30 with a limit of 23 gives 0.
int Clamp(uint32_t v, int hi) { return v > static_cast<uint32_t>(hi) ? 0 : static_cast<int>(v); }

// code is set only on failure: 2 when the key does not exist, 1 for every other reason.
bool OpenKey(std::unique_ptr<korv::reg::Key>& k, int* code) {
  auto s = korv::reg::Key::Open(korv::dev::HklmPath(kKey), k);
  if (s == korv::reg::Status::Ok) return true;
  *code = s == korv::reg::Status::NotFound ? 2 : 1;
  return false;
}

// Values outside their range are replaced here, so the line attributes need no further check
// before they are packed into a record.
Defaults ReadDefaults(korv::reg::Key& k) {
  Defaults d;
  d.model = Dword(k, "BoardModel", 1);
  d.tcpPort = String(k, "TCPport", "korvanebord");
  d.errTimeout = Dword(k, "ErrTimeout", 2);
  for (int n = 0; n < 2; ++n) {
    auto name = [&](const char* base) { return std::string(base) + "#" + std::to_string(n + 1); };
    LineAttr& a = d.line[n];
    a.blink = Dword(k, name("DisplayMode1").c_str(), 0) != 0;
    uint32_t style = Dword(k, name("DisplayMode2").c_str(), 0);
    a.style = style <= 2 ? static_cast<int>(style) : 0;
    uint32_t zoom = Dword(k, name("ZoomRate").c_str(), 0);
    // Zoom 2 is excluded here just as in board::ApplyModeString; the two must agree.
    a.zoom = zoom <= 5 && zoom != 2 ? static_cast<int>(zoom) : 0;
    a.bg = ColourLetter(Dword(k, name("BgColor").c_str(), 'B'), 'B');
    a.fg = ColourLetter(Dword(k, name("FontColor").c_str(), 'G'), 'G');
    a.x = Clamp(Dword(k, name("X_Position").c_str(), 0), 23);
    a.y = Clamp(Dword(k, name("Y_Position").c_str(), n == 0 ? 0 : 2), 3);
    a.scroll = Dword(k, name("Scroll").c_str(), 0) != 0;
  }
  d.convType = Dword(k, "ConvType", 1);
  d.comPort = String(k, "COMport", "COM1");
  return d;
}

// ---- options ----------------------------------------------------------------

struct Options {
  // An empty text is still a text: it counts as given, and the line is written with it rather than
  // left alone.
  std::optional<std::string> text[2];  // CP932
  std::optional<std::string> mode[2];
  // -1 means not given. 0 is a real choice and stands for no channel selection.
  int channel = -1;
  std::string host, portText;
  bool tcp = false, com = false;
  std::string comName;
  int clear = 0;
  int offSeconds[2] = {0, 0};
  bool autoOff = false;
  int convType = -1;
  int model = -1;
};

// The limit is checked after each digit, so v cannot overflow however long the string is. Signs
// and blanks are refused, and out is written only on success.
bool Decimal(const char* s, long long lo, long long hi, long long& out) {
  if (!s || !*s) return false;
  long long v = 0;
  for (const char* p = s; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    if (v > hi) return false;
  }
  if (v < lo) return false;
  out = v;
  return true;
}

// line comes in with the defaults and leaves with the mode strings applied. On false it may be
// partly changed, so the caller must give up the run.
bool ParseOptions(int argc, char** argv, Options& o, LineAttr line[2]) {
  ::opterr = 0;
  ::optind = 1;
  int c;
  long long v = 0;
  // The leading '+' ends the scan at the first argument that is not an option.
  while ((c = ::getopt(argc, argv, "+a:b:c:d:e:i:l:p:t:y:z:")) != -1) {
    switch (c) {
      case 'a':
      case 'b': {
        std::string t = korv::codec::TextToCp932(optarg);
        // The limit counts CP932 bytes of the text as typed, before its escapes are expanded.
        if (t.size() > 400) return false;
        o.text[c - 'a'] = t;
        break;
      }
      case 'c':
      case 'd': o.mode[c - 'c'] = optarg; break;
      case 'e':
        if (!Decimal(optarg, 0, 8, v)) return false;
        o.channel = static_cast<int>(v);
        break;
      case 'i': {
        // The first of -i and -l decides the kind of target, and a later option of the other kind
        // is ignored. Repeating the same option replaces its value.
        if (o.com) break;
        std::string t = optarg;
        size_t colon = t.find(':');
        o.host = t.substr(0, colon);
        // "host" and "host:" both give an empty port, for which RunCommand uses the default one.
        o.portText = colon == std::string::npos ? std::string() : t.substr(colon + 1);
        if (o.host.empty() || o.host.size() > 256) return false;
        o.tcp = true;
        break;
      }
      case 'l':
        if (o.tcp) break;
        if (!*optarg) return false;
        o.comName = optarg;
        o.com = true;
        break;
      case 'p':
        if (!Decimal(optarg, 1, 3, v)) return false;
        o.clear = static_cast<int>(v);
        break;
      case 't': {
        std::string t = optarg;
        if (t.size() < 3 || t[0] < '1' || t[0] > '3' || t[1] != ':') return false;
        if (!Decimal(t.c_str() + 2, 0, 86400, v)) return false;
        int which = t[0] - '0';
        if (which & 1) o.offSeconds[0] = static_cast<int>(v);
        if (which & 2) o.offSeconds[1] = static_cast<int>(v);
        o.autoOff = true;
        break;
      }
      case 'y':
        if (!Decimal(optarg, 0, 2, v)) return false;
        o.convType = static_cast<int>(v);
        break;
      case 'z':
        if (!Decimal(optarg, 1, 2, v)) return false;
        o.model = static_cast<int>(v);
        break;
      default: return false;
    }
  }
  // Applied after the scan, so only the last -c and the last -d count and their place among the
  // options does not matter.
  for (int n = 0; n < 2; ++n)
    if (o.mode[n] && !board::ApplyModeString(*o.mode[n], line[n])) return false;
  return true;
}

// ---- target -----------------------------------------------------------------

struct Target {
  bool tcp = false;
  std::string host, portText;  // portText as given (may be empty)
  std::string comName;
  int convType = 1;
  int model = 1;
  int channel = 0;
  // True when the target is the one remembered from an earlier successful run; model and channel
  // may then be taken over from it.
  bool same = false;

  std::string Label() const {
    if (!tcp) return comName;
    return portText.empty() ? host : host + ":" + portText;
  }
};

// The target is the one given by option, else the remembered IP address, else the remembered COM
// port, else the default COM port. False means that the settings key could not be opened.
bool ChooseTarget(const Options& o, const Defaults& d, Target& t) {
  std::unique_ptr<korv::reg::Key> k;
  int code = 0;
  if (!OpenKey(k, &code)) {
    Dbg("Registry(current) load error. Code=[%d]", code);
    return false;
  }
  std::string curIp = String(*k, "CurrentIPaddress", ""), curPort = String(*k, "CurrentTCPport", "");
  std::string curCom = String(*k, "CurrentCOMport", "");
  uint32_t curConv = Dword(*k, "CurrentConvType", 0);
  uint32_t curModel = Dword(*k, "CurrentBoardModel", d.model);
  uint32_t curChannel = Dword(*k, "CurrentChannel", 0);
  if (o.tcp) {
    t.tcp = true;
    t.host = o.host;
    t.portText = o.portText;
    // Only the host text is compared: another port still counts as the same board, while another
    // name for the same address does not.
    t.same = o.host == curIp;
  } else if (o.com) {
    t.comName = o.comName;
    t.same = o.comName == curCom;
  } else if (!curIp.empty()) {
    t.tcp = true;
    t.host = curIp;
    t.portText = curPort;
    t.same = true;
  } else if (!curCom.empty()) {
    t.comName = curCom;
    t.same = true;
  } else {
    t.comName = d.comPort;
  }
  // An explicit 0 asks for the remembered converter type, or the default if none is stored.
  // Without the option the default applies, even for a remembered target.
  if (o.convType > 0) t.convType = o.convType;
  else if (o.convType == 0) t.convType = curConv != 0 ? static_cast<int>(curConv) : static_cast<int>(d.convType);
  else t.convType = static_cast<int>(d.convType);
  t.model = o.model > 0 ? o.model : static_cast<int>(t.same ? curModel : d.model);
  if (t.model != 1 && t.model != 2) t.model = 1;
  // A given channel wins, including 0. The remembered one is used only for the same target and
  // only if it lies within 0 to 8.
  t.channel = o.channel >= 0 ? o.channel : t.same && curChannel <= 8 ? static_cast<int>(curChannel) : 0;
  return true;
}

// ---- transport --------------------------------------------------------------

// Collects one reply: bytes before the first STX, ACK or NAK are dropped;
// ACK and NAK are whole replies, STX runs to ETX.
struct ReplyParser {
  // Stays empty when nothing but noise arrived. Callers see this as a reply that is neither ACK
  // nor NAK.
  std::string reply;
  bool started = false, done = false;
  // Bytes after a finished reply are ignored, so the rest of a frame can be fed without harm.
  // Noise followed by 0x06 gives just the ACK.
  void Feed(char c) {
    if (done) return;
    if (!started) {
      if (c == '\x06' || c == '\x15') {
        reply = c;
        done = true;
      } else if (c == '\x02') {
        reply = c;
        started = true;
      }
      return;
    }
    reply += c;
    if (c == '\x03') done = true;
  }
};

class Link {
 public:
  // Needed because Board deletes its link through a pointer to this base class.
  virtual ~Link() = default;
  virtual bool Send(const std::string& bytes) = 0;
  // False on a failure that ends the exchange; a time-out leaves what came.
  virtual bool Receive(ReplyParser& p) = 0;
};

class TcpLink : public Link {
 public:
  // Takes over the socket, which the destructor closes.
  TcpLink(int fd, bool framed, int timeoutSec) : fd_(fd), framed_(framed), timeoutMs_(timeoutSec * 1000LL) {}
  ~TcpLink() override {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
  }

  // Succeeds only when every byte was handed to the socket. A framed request has to fit into one
  // frame, as it is not split.
  bool Send(const std::string& data) override {
    if (framed_ && data.size() > kMaxFrameData) {
      Dbg("send data length(%d) over. max-length=%d", static_cast<int>(data.size()), static_cast<int>(kMaxFrameData));
      return false;
    }
    std::string wire = framed_ ? korv::dev::EncodeFrame(data) : data;
    size_t off = 0;
    // The time-out runs from the last progress, not from the start, so a slow but moving transfer
    // may take longer in total.
    long long last = MonoMs();
    while (off < wire.size()) {
      pollfd p{fd_, POLLOUT, 0};
      // Short slices let the loop look at its own time-out at least every tenth of a second.
      int r = ::poll(&p, 1, 100);
      if (r > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error code; without it the signal SIGPIPE would
        // end the process.
        ssize_t n = ::send(fd_, wire.data() + off, wire.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
          off += static_cast<size_t>(n);
          last = MonoMs();
          continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
          Dbg("send() error. code=%d", errno);
          return false;
        }
      } else if (r < 0 && errno != EINTR) {
        Dbg("send() error. code=%d", errno);
        return false;
      }
      if (MonoMs() - last > timeoutMs_) {
        Dbg("send() timeout.");
        return false;
      }
    }
    return true;
  }

  // The parser keeps its state between frames, so a reply may be spread over several of them. On a
  // time-out the method returns true, and the caller has to judge whether the reply is complete.
  bool Receive(ReplyParser& p) override {
    if (!framed_) {
      // Reads byte by byte so that nothing after the end of the reply is taken from the socket.
      while (!p.done) {
        char c;
        int n = Read(&c, 1);
        if (n == 0) return true;  // time-out: what came is the reply
        if (n < 0) return false;
        p.Feed(c);
      }
      return true;
    }
    while (!p.done) {
      uint8_t h[6];
      int n = Read(reinterpret_cast<char*>(h), 6);
      if (n == 0) return true;
      if (n < 0) return false;
      auto head = korv::dev::DecodeFrameHeader(h);
      switch (head.Kind()) {
        // The continue belongs to the while loop and fetches the next header, whereas the break of
        // the data case only leaves the switch.
        case korv::dev::FrameKind::Filler: continue;
        case korv::dev::FrameKind::Control: return true;
        case korv::dev::FrameKind::OtherEmpty: Dbg("Sequence Error!"); return false;
        case korv::dev::FrameKind::Data: break;
      }
      // Checked before the buffer is made, so a wrong header cannot ask for more than the limit.
      if (head.length > kMaxFrameData) {
        Dbg("recv data length(%d) over. max-length=%d", head.length, static_cast<int>(kMaxFrameData));
        return false;
      }
      std::string data(head.length, '\0');
      n = Read(data.data(), data.size());
      // A frame that is cut off by the time-out is dropped whole; none of its bytes reach the
      // parser.
      if (n == 0) return true;
      if (n < 0) return false;
      for (char c : data) p.Feed(c);
    }
    return true;
  }

 private:
  // Reads exactly want bytes, each read waiting up to the time-out: want,
  // 0 on time-out ("recv timeout") and -1 on error or when the peer closed.
  int Read(char* buf, size_t want) {
    size_t got = 0;
    while (got < want) {
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(timeoutMs_));
      if (r < 0) {
        if (errno == EINTR) continue;
        Dbg("recv() error. code=%d", errno);
        return -1;
      }
      if (r == 0) {
        Dbg("recv timeout");
        return 0;
      }
      ssize_t n = ::recv(fd_, buf + got, want - got, MSG_DONTWAIT);
      // A result of 0 means that the peer has closed, since at least one byte was asked for.
      if (n == 0) {
        Dbg("recv() connection closed.");
        return -1;
      }
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        Dbg("recv() error. code=%d", errno);
        return -1;
      }
      got += static_cast<size_t>(n);
    }
    return static_cast<int>(got);
  }

  int fd_;
  bool framed_;
  long long timeoutMs_;
};

class ComLink : public Link {
 public:
  explicit ComLink(std::unique_ptr<korv::SerialPort> port) : port_(std::move(port)) {}
  bool Send(const std::string& data) override {
    // The limit grows with the request: the 14 bytes that write one word give 10 x 14 + 10 = 150.
    uint32_t limit = static_cast<uint32_t>(10 * data.size() + 10);
    ssize_t n = port_->Write(data, limit);
    // A short write counts as failure and is logged as a time-out, since the port then has no
    // error of its own.
    if (n == static_cast<ssize_t>(data.size())) return true;
    Dbg("WriteFile() error. code=%d", n < 0 ? port_->LastError() : ETIMEDOUT);
    return false;
  }
  bool Receive(ReplyParser& p) override {
    while (!p.done) {
      uint8_t b = 0;
      // The limit applies to each byte and is fixed; the ErrTimeout setting has no effect on a COM
      // port.
      ssize_t n = port_->Read(std::span<uint8_t>(&b, 1), 10000);
      if (n == 0) {
        Dbg("recv timeout.");
        // Drops what is still queued in both directions. The incomplete reply is then turned down
        // by Board::Write or Board::Read.
        port_->PurgeRx();
        port_->PurgeTx();
        return true;
      }
      if (n < 0) {
        Dbg("ReadFile() error. code=%d", port_->LastError());
        return false;
      }
      p.Feed(static_cast<char>(b));
    }
    return true;
  }

 private:
  std::unique_ptr<korv::SerialPort> port_;
};

// ---- the board ----------------------------------------------------------------

class Board {
 public:
  // The time-out must be positive: in the socket option that Connect sets, 0 would mean waiting
  // without limit.
  Board(const Target& t, int timeoutSec, std::string portText)
      : t_(t), timeoutSec_(timeoutSec > 0 ? timeoutSec : 2), port_(std::move(portText)) {}

  // Locks before it connects or opens the port, so two runs do not talk to one board at once. Must
  // succeed before Read or Write is called, as they use link_ unchecked.
  bool Open() {
    if (t_.tcp) {
      Dbg("TARGET[IP=%s] TCPPORT[%s] ConvType[%d]", t_.host.c_str(), port_.c_str(), t_.convType);
      // Comes before the lock because the lock is named after the numeric address; two names of
      // one board thus share a lock.
      if (!ResolveTcp()) return false;
      if (!Lock("netlampdrv_IP" + address_ + ".lock")) return false;
      if (!Connect()) return false;
    } else {
      Dbg("TARGET[COM=%s]", t_.comName.c_str());
      if (!Lock("lampmanlib_" + t_.comName + ".lock")) return false;
      int err = 0;
      auto port = korv::SerialPort::Open(korv::ComDevicePath(t_.comName), true, &err);
      if (!port) {
        Dbg("COM=[%s] open error. code=%d", t_.comName.c_str(), err);
        return false;
      }
      Dbg("COM=[%s] opened.", t_.comName.c_str());
      if (!port->Configure(9600, 8, korv::Parity::None, 1, false)) {
        Dbg("SetCommState() error. code=%d", port->LastError());
        return false;
      }
      // The control lines are set once the port is configured and before the first byte is sent.
      if (!port->SetDtr(true) || !port->SetRts(false)) {
        Dbg("EscapeCommFunction() error. code=%d", port->LastError());
        return false;
      }
      link_ = std::make_unique<ComLink>(std::move(port));
    }
    return SelectChannel();
  }

  // Over TCP: a new connection to the same board (the lock stays held).
  bool Reopen() {
    if (!t_.tcp) return false;
    // Closes the old connection before the new one is made. If Connect then fails, link_ stays
    // empty and the board must not be used again.
    link_.reset();
    return Connect() && SelectChannel();
  }

  // Only a NAK is repeated. Three of them cost at least 3 x (50 + 500) ms = 1650 ms before the
  // write fails; a failed link or another reply, including none after a time-out, ends it at once.
  bool Write(int reg, const std::string& data) {
    std::string req = board::WriteRequest(reg, data);
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::this_thread::sleep_for(milliseconds(50));
      Dump("SEND Write request.", req);
      if (!link_->Send(req)) return false;
      ReplyParser p;
      if (!link_->Receive(p)) return false;
      Dump("RECV Write responce.", p.reply);
      LogReply(p.reply);
      if (p.reply == "\x06") return true;
      if (p.reply != "\x15") {
        Dbg("Write register(%d) error.", reg);
        return false;
      }
      std::this_thread::sleep_for(milliseconds(500));
    }
    Dbg("Write register(%d) NAK retry over.", reg);
    return false;
  }

  // High byte first, so 0x5004 goes out as the digits "5004".
  bool WriteWord(int reg, uint16_t w) {
    std::string d;
    d += static_cast<char>(w >> 8);
    d += static_cast<char>(w & 0xFF);
    return Write(reg, d);
  }

  // Repeats on NAK like Write. On success data holds the hex digits as text, not the decoded
  // words, and their number is left for the caller to check.
  bool Read(int reg, int words, std::string& data) {
    std::string req = board::ReadRequest(reg, words);
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::this_thread::sleep_for(milliseconds(50));
      Dump("SEND Read request.", req);
      if (!link_->Send(req)) return false;
      ReplyParser p;
      if (!link_->Receive(p)) return false;
      Dump("RECV Read responce.", p.reply);
      LogReply(p.reply);
      if (p.reply.size() >= 2 && p.reply.front() == '\x02' && p.reply.back() == '\x03') {
        data = board::ReadReplyData(p.reply, words);
        return true;
      }
      if (p.reply != "\x15") {
        Dbg("Read register(%d) error.", reg);
        return false;
      }
      std::this_thread::sleep_for(milliseconds(500));
    }
    Dbg("Read register(%d) NAK retry over.", reg);
    return false;
  }

 private:
  static void LogReply(const std::string& r) {
    const char* what = r == "\x06"                          ? "ACK"
                       : r == "\x15"                        ? "NAK"
                       : (!r.empty() && r[0] == '\x02')     ? "STX..."
                                                            : "Unknwon Data...";
    Dbg("Succeed in receiving [%s].", what);
  }

  bool ResolveTcp() {
    bool digits = !port_.empty() && port_.find_first_not_of("0123456789") == std::string::npos;
    if (digits) {
      // More than five digits cannot be a port; they become 0, which the range check below turns
      // down, and atoi never sees a number too large for it.
      portNum_ = port_.size() <= 5 ? std::atoi(port_.c_str()) : 0;
    } else {
      auto p = korv::ServicePort(port_, "tcp");
      if (!p) {
        Dbg("getservbyname(%s) error.", port_.c_str());
        return false;
      }
      portNum_ = *p;
    }
    if (portNum_ <= 0 || portNum_ > 65535) {
      Dbg("Invalid port number [%s].", port_.c_str());
      return false;
    }
    addrinfo hints{};
    // IPv4 only, as Connect builds an IPv4 address.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = ::getaddrinfo(t_.host.c_str(), nullptr, &hints, &res);
    if (rc != 0 || !res) {
      Dbg("gethostbyname(%s) error. code=%d", t_.host.c_str(), rc == EAI_NONAME ? 11001 : rc);
      // A name that gives no address is said as such, never as a board that does not answer.
      if (rc == EAI_NONAME || rc == EAI_AGAIN || rc == EAI_FAIL || rc == EAI_NODATA || rc == EAI_ADDRFAMILY) {
        const std::string why = "ホスト[" + t_.host + "]の" KORV_UNRESOLVED_TEXT "。";
        Dbg("%s", why.c_str());
        korv::front::Because(why);
      }
      return false;
    }
    char buf[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, buf, sizeof buf);
    ::freeaddrinfo(res);
    // Only the first address found is used; Reopen connects to it again without another lookup.
    address_ = buf;
    Dbg("hostname=[%s] -> ipaddr[%s] resolve.", t_.host.c_str(), address_.c_str());
    return true;
  }

  bool Lock(const std::string& name) {
    uint32_t err = 0;
    if (!lock_.Take(name, &err)) {
      Dbg("command exclusive error. Code=[%d]", static_cast<int>(err));
      return false;
    }
    return true;
  }

  bool Connect() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      Dbg("socket(AF_INET,SOCK_STREAM) error.code=%d", errno);
      return false;
    }
    Dbg("socket() completed. connect[%s:%d] start.", address_.c_str(), portNum_);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(portNum_));
    ::inet_pton(AF_INET, address_.c_str(), &sa.sin_addr);
    // The connect is bounded by the same time-out as the exchange.
    timeval tv{timeoutSec_, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      int err = errno;
      Dbg("connect(%s:%d) error.code=%d", address_.c_str(), portNum_, err == ECONNREFUSED ? 10061 : err);
      ::close(fd);
      return false;
    }
    // The link owns the socket from here on. Only converter type 1 uses frames; the others send
    // the plain bytes.
    link_ = std::make_unique<TcpLink>(fd, t_.convType == 1, timeoutSec_);
    return true;
  }

  // Options count channels from 1 and the command from 0, so channel 3 sends "$ICHNN2". No reply
  // is awaited, and channel 0 sends nothing. Reopen has to repeat this for the new connection.
  bool SelectChannel() {
    if (t_.channel <= 0) return true;
    std::string cmd = "$ICHNN" + std::to_string(t_.channel - 1);
    Dump("SEND Write request.", cmd);
    if (!link_->Send(cmd)) {
      Dbg("channel select(%d) error.", t_.channel);
      return false;
    }
    return true;
  }

  Target t_;
  int timeoutSec_;
  std::string port_;
  int portNum_ = 0;
  std::string address_;
  // Declared before link_ and therefore destroyed after it, so the connection is closed while the
  // lock object still exists. Keep this order.
  korv::dev::DeviceLock lock_;
  std::unique_ptr<Link> link_;
};

void LogFlags(const char* what, const Status& s) {
  Dbg("%s bBlock1=%d bScroll1=%d bBlock2=%d bScroll2=%d bOut1=%d bOut2=%d", what, s.block1, s.scroll1, s.block2,
      s.scroll2, s.out1, s.out2);
}

struct Job {
  // Points into strings owned by RunCommand, which must outlive the job. Null means that no text
  // was given.
  const std::string* text[2] = {nullptr, nullptr};  // expanded CP932 texts
  LineAttr line[2];
  int clear = 0;
  int off[2] = {0, 0};
  bool autoOff = false;
  int model = 1;
  bool Touched(int n) const { return text[n] || (clear & (n + 1)); }
};

// Changes only the local status; the board learns of it with the next write of register 1001.
void SetLine(Status& s, int n, bool block, bool out, bool scroll) {
  (n == 0 ? s.block1 : s.block2) = block;
  (n == 0 ? s.out1 : s.out2) = out;
  (n == 0 ? s.scroll1 : s.scroll2) = scroll;
}

int Register(int n) { return n == 0 ? 9000 : 9250; }

// Reads the status, takes the touched lines out of it, blanks them, and then writes the new texts
// and switches them on. Every failed step returns false at once and leaves the board as the steps
// before it made it.
bool Update(Board& b, const Job& j, bool tcp) {
  std::string data;
  if (!b.Read(1001, 1, data)) return false;
  // Exactly four hex digits are required, so stoul below can neither throw nor exceed 16 bits.
  if (data.size() != 4 || data.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    Dbg("Invalid status data [%s].", data.c_str());
    return false;
  }
  Status s = board::DecodeStatus(static_cast<uint16_t>(std::stoul(data, nullptr, 16)));
  LogFlags("Get", s);
  // A line the command does not touch keeps the flags just read, so what it shows is carried into
  // each later status write.
  for (int n = 0; n < 2; ++n)
    if (j.Touched(n)) SetLine(s, n, false, false, false);
  if (!b.WriteWord(1001, board::EncodeStatus(s)) || !b.WriteWord(1000, 0)) return false;
  for (int n = 0; n < 2; ++n)
    if (j.Touched(n) && !b.Write(Register(n), board::BlankRecord(j.line[n]))) return false;

  bool two = j.model == 2;
  if (j.text[0] || (two && j.text[1])) {
    if (!b.WriteWord(1000, 1)) return false;
    for (int n = 0; n < 2; ++n) {
      if (!j.text[n] || (n == 1 && !two)) continue;
      if (!b.Write(Register(n), board::MessageRecord(j.line[n], *j.text[n]))) return false;
      // A line is either block or scroll, never both, and its output is switched on with it.
      SetLine(s, n, !j.line[n].scroll, true, j.line[n].scroll);
    }
    if (!two) SetLine(s, 1, true, false, false);
    if (!b.WriteWord(1001, board::EncodeStatus(s))) return false;
    if (j.autoOff) {
      int wait = j.off[0] >= 1 ? j.off[0] : j.off[1];
      Dbg("AutoOff wait %d sec.", wait);
      std::this_thread::sleep_for(seconds(wait));
      bool offLine[2];
      for (int n = 0; n < 2; ++n) {
        // Only a line with both a text and a time above 0 goes off; the other keeps its flags.
        offLine[n] = j.text[n] && j.off[n] > 0;
        if (offLine[n]) SetLine(s, n, false, false, false);
      }
      if (!b.WriteWord(1001, board::EncodeStatus(s))) {
        // The connection has been idle for the whole wait and may be gone, so over TCP the first
        // write is tried once more on a new one. A COM port is not reopened.
        if (!tcp) return false;
        Dbg("AutoOff: reconnect and retry.");
        if (!b.Reopen() || !b.WriteWord(1001, board::EncodeStatus(s))) return false;
      }
      if (!b.WriteWord(1000, 0)) return false;
      for (int n = 0; n < 2; ++n) {
        if (!offLine[n]) continue;
        if (!b.Write(Register(n), board::BlankRecord(j.line[n]))) return false;
        // A line that has gone off ends in block mode without output, the same state that clearing
        // leaves.
        SetLine(s, n, true, false, false);
      }
      if (!b.WriteWord(1001, board::EncodeStatus(s)) || !b.WriteWord(1000, 1)) return false;
    }
  }
  // The registers of the cleared lines were blanked further up, so for a line without text only
  // the status is left to set.
  if (j.clear) {
    for (int n = 0; n < 2; ++n)
      if (j.clear & (n + 1)) SetLine(s, n, true, false, false);
    if (!b.WriteWord(1001, board::EncodeStatus(s)) || !b.WriteWord(1000, 1)) return false;
  }
  LogFlags("Put", s);
  return true;
}

// Called only after a successful run, so a board that failed is not remembered. If the key cannot
// be opened, the run still counts as successful.
void WriteBack(const Target& t) {
  std::unique_ptr<korv::reg::Key> k;
  int code = 0;
  if (!OpenKey(k, &code)) {
    Dbg("Registry(current) save error. Code=[%d]", code);
    return;
  }
  if (t.tcp) {
    k->SetString("CurrentIPaddress", t.host);
    // Stored as given, possibly empty; a later run then takes the default port of that time.
    k->SetString("CurrentTCPport", t.portText);
    k->SetDword("CurrentConvType", static_cast<uint32_t>(t.convType));
    // The other kind of target is deleted because ChooseTarget prefers a remembered IP address and
    // would never get to the COM port.
    k->DeleteValue("CurrentCOMport");
  } else {
    k->SetString("CurrentCOMport", t.comName);
    k->DeleteValue("CurrentIPaddress");
    k->DeleteValue("CurrentTCPport");
    k->DeleteValue("CurrentConvType");
  }
  k->SetDword("CurrentBoardModel", static_cast<uint32_t>(t.model));
  k->SetDword("CurrentChannel", static_cast<uint32_t>(t.channel));
}

// Writes one line for each touched line of the board: 1160 or 1162 on success, 1161 or 1163 on
// failure.
void PublicLines(const Target& t, const Job& j, const Options& o, bool ok) {
  std::string channel = t.channel > 0 ? std::to_string(t.channel) : "-";
  for (int n = 0; n < 2; ++n) {
    if (!j.Touched(n)) continue;
    const char* action = !o.text[n] ? "OFF" : j.off[n] > 0 ? "AutoOff" : "ON";
    // Shows the start of the text as typed, with escapes unexpanded. FirstBytes keeps the cut at
    // 10 bytes from splitting a character.
    std::string text = o.text[n] ? korv::codec::TextFromCp932(board::FirstBytes(*o.text[n], 10)) : "-";
    int number = (n == 0 ? 1160 : 1162) + (ok ? 0 : 1);
    PublicLine(korv::dev::FormatLogMessage(4095, number, g_pid, t.Label().c_str(), channel.c_str(), action,
                                           text.c_str()));
  }
}

}  // namespace

// Returns 1 without a public line when the settings, the options or the choice of target fail;
// after that the public lines are written whether the board was reached or not.
int board::RunCommand(int argc, char** argv) {
  g_pid = static_cast<int>(::getpid());
  std::string joined;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) joined += ' ';
    joined += argv[i];
  }
  Dbg("Command accept [%s]", korv::dev::CutUtf8(joined, 4095).c_str());

  std::unique_ptr<korv::reg::Key> key;
  int code = 0;
  if (!OpenKey(key, &code)) {
    Dbg("Registry load error. Code=[%d]", code);
    return 1;
  }
  Defaults d = ReadDefaults(*key);
  key.reset();

  LineAttr line[2] = {d.line[0], d.line[1]};
  Options o;
  if (!ParseOptions(argc, argv, o, line)) {
    Dbg("Invalid argument or option");
    std::fprintf(stderr, "boardcmd: Invalid argument or option (boardcmd --help)\n");
    korv::front::Told();
    return 1;
  }
  Target t;
  if (!ChooseTarget(o, d, t)) return 1;

  std::string expanded[2];
  Job j;
  for (int n = 0; n < 2; ++n) {
    j.line[n] = line[n];
    if (o.text[n]) {
      // Must follow the option scan, since the escapes build on the line's final attributes, mode
      // string included.
      expanded[n] = board::ExpandEscapes(*o.text[n], line[n]);
      j.text[n] = &expanded[n];
    }
    j.off[n] = o.offSeconds[n];
  }
  j.clear = o.clear;
  j.autoOff = o.autoOff;
  j.model = t.model;

  bool ok;
  {
    // The default port goes only to the Board; t.portText stays empty, so the label and the
    // remembered settings show what was given.
    Board b(t, static_cast<int>(d.errTimeout), t.portText.empty() ? d.tcpPort : t.portText);
    ok = b.Open() && Update(b, j, t.tcp);
    Dbg(ok ? "Successful access Display-board." : "Failed access Display-board.");
    // Done while the Board, and with it the device lock, still exists. The block then ends and
    // closes the link before the public lines are written.
    if (ok) WriteBack(t);
  }
  PublicLines(t, j, o, ok);
  return ok ? 0 : 1;
}
