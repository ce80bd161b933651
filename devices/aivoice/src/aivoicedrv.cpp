// The AI voice driver: entry, device connection layer and TCP transport.
#include "aivoicedrv/aivoicedrv.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devcommon/devlock.h"
#include "devcommon/devlog.h"
#include "devcommon/dump.h"
#include "devcommon/frame.h"
#include "devcommon/regread.h"
#include "kobjlib.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "korv/serial.h"
#include "korv/sync.h"
#include "korv/sysroot.h"
#include "logcore.h"
#include "mediatext/mediatext.h"

namespace {

using namespace std::chrono;

// These codes are complete in themselves, unlike the bases below, to which a number is added.
constexpr uint32_t kBadArg = 0x20000001, kNak = 0x20000101, kBadReply = 0x20000102, kSendTimeout = 0x20000103,
                   kRecvTimeout = 0x20000104, kForceStop = 0x20000105, kTooLong = 0x20000111,
                   kSequence = 0x20000112, kFrameTooLong = 0x20000113;
// The low 24 bits carry the underlying error number. A refused connection, number 10061 or 0x274D,
// becomes 0x2100274D, and FailureWord splits it again by the top byte.
constexpr uint32_t kSock = 0x21000000, kSys = 0x22000000, kCrt = 0x24000000;
// The failure of the run; the log lines in between use the object library
// too, so its last error is set only once, at the end of the run.
thread_local uint32_t g_err = 0;
void SetErr(uint32_t e) { g_err = e; }

const char* const kDefaultText = "メッセージが指定されていません";

void Log(bool pub, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Public lines are written raw to the "AIVo" log, the others to aivodbg.log. The text is cut at
// 4095 bytes while it is formatted. Text from outside has to be passed as an argument to "%s",
// never as the format, since a percent sign in it would be taken as a conversion.
void Log(bool pub, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = korv::dev::VFormat(4095, format, args);
  va_end(args);
  if (pub) {
    korv::dev::LineLog("AIVo", "", "KorvaneKorvAIVoPublicLogMutex", 4095, false).PutRaw(text);
  } else {
    korv::dev::LineLog("System", "aivodbg.log", "KorvaneKorvAIVoPrivateLogMutex", 4095, false).Put(text);
  }
}

// Dumps go to a file of their own but name the same mutex as the debug log.
void Dump(const char* title, const std::string& bytes) {
  korv::dev::LineLog log("System", "aivoif.log", "KorvaneKorvAIVoPrivateLogMutex", 4095, false);
  for (auto& l : korv::dev::DumpLines(static_cast<int>(::getpid()), title, bytes.data(), bytes.size(), true))
    log.PutRaw(l);
}

// Bytes 0xA1 to 0xDF are left out because they are half-width katakana, which take one byte each.
bool Lead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEF); }

// The first n bytes at most, never cutting a double-byte character (CP932).
std::string FirstBytes(const std::string& cp932, size_t n) {
  size_t i = 0;
  while (i < cp932.size()) {
    // A lead byte at the very end counts as one byte, so the loop still moves on and stays inside
    // the string. With nine ASCII bytes, then a kanji and n = 10, the kanji would end at 11 and
    // the result is nine bytes.
    size_t len = Lead(static_cast<unsigned char>(cp932[i])) && i + 1 < cp932.size() ? 2 : 1;
    if (i + len > n) break;
    i += len;
  }
  return cp932.substr(0, i);
}

// One object serves one run. Open takes the device lock and connects, then each Send is followed
// by reading its replies before the next Send, because replies are matched to commands by order
// alone. Methods returning int give 1 for success and 0 for failure, with the reason left in
// g_err.
struct Device {
  int kind = 2;  // 1 TCP, 2 COM
  // For TCP this is "host:port:type", for a serial line the port name. Open takes it apart, and it
  // is also the device name in the public log.
  std::string text;
  std::string host, address;
  int port = 30000;
  // Type 1 wraps the TCP data in frames; with other values the bytes go over the socket as they
  // are. A serial line ignores it.
  int convType = 2;
  int fd = -1;
  std::unique_ptr<korv::SerialPort> com;
  int timeoutSec = 10;
  korv::dev::DeviceLock lock;
  std::unique_ptr<korv::NamedEvent> stopEvent;
  // The four characters in front of the last ACK or NAK; FailureWord shows them when the device
  // refuses.
  std::string lastStatus;
  std::string lastText;  // CP932, at most 10 bytes
  std::string pending;   // bytes received and not yet used
  // On just while the reply to a spoken piece is awaited, so a forced run can interrupt speech but
  // not the commands around it.
  bool watchStop = false;

  // The body runs before the members are destroyed, so the socket is closed while the lock object
  // still exists.
  ~Device() {
    if (fd >= 0) {
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
      Log(false, "shutdown the socket complete.");
    }
  }

  // Built from the resolved address, so two host names for one device share a lock. Open therefore
  // has to fill the address before it calls Lock.
  std::string LockName() const {
    return kind == 1 ? "netlampdrv_IP" + address + ".lock" : "lampmanlib_" + text + ".lock";
  }
  // Uses the same key as the lock, so a forced run that finds the lock taken signals exactly the
  // run that holds it.
  std::string EventName() const {
    return kind == 1 ? "koraivo_forcestop_IP" + address + "_event" : "koraivo_forcestop_" + text + "_event";
  }

  // On success the lock is held and the stop event exists in the unsignalled state. If the event
  // cannot be made, the lock is given back before returning.
  bool Lock(bool force) {
    uint32_t err = 0;
    if (!lock.Create(LockName(), &err)) {
      Log(false, "KorvXPCreateMutex(%s) error. code=%d", LockName().c_str(), static_cast<int>(err));
      SetErr(kSys + err);
      return false;
    }
    if (!force) {
      uint32_t w = lock.Wait();
      // An abandoned lock counts as taken: its holder ended without releasing it, and the device
      // is free.
      if (w != KORV_WAIT_OBJECT_0 && w != KORV_WAIT_ABANDONED) {
        Log(false, "Lock Wait error. code=%d", static_cast<int>(KorvGetLastError()));
        SetErr(kSys + KorvGetLastError());
        return false;
      }
    } else {
      // The signal is repeated every half second because the holder looks at its event just while
      // it waits for the reply to a spoken piece; at other moments it does not react at once.
      // There is no upper limit: the loop ends when the lock is taken.
      while (!lock.TryTake()) {
        auto ev = korv::NamedEvent::Create(EventName(), false, false);
        if (ev) ev->Set();
        Log(false, "STOP signal sended.");
        std::this_thread::sleep_for(milliseconds(500));
      }
    }
    stopEvent = korv::NamedEvent::Create(EventName(), false, false);
    if (!stopEvent) {
      Log(false, "CreateEvent(%s) error. code=%d", EventName().c_str(), errno);
      SetErr(kSys + static_cast<uint32_t>(errno));
      lock.Release();
      return false;
    }
    // The last signal sent in the loop above may still be standing. Without the reset, this run
    // would take it for its own stop order at the first piece it speaks.
    stopEvent->Reset();
    Log(false, "Create stop event.");
    return true;
  }

  // The order is fixed: the host is resolved first, since the lock name needs the address, and the
  // device is touched only under the lock. A failure after locking releases the lock here.
  bool Open(bool force) {
    Log(false, "Open Device=[%s] Force=[%d]", text.c_str(), force ? 1 : 0);
    if (kind == 1) {
      std::string t = text;
      // "voice:8000:1" gives host "voice", port 8000 and type 1. An empty field keeps the default,
      // so "voice::1" stays on port 30000.
      size_t c1 = t.find(':');
      host = t.substr(0, c1);
      if (c1 != std::string::npos) {
        std::string rest = t.substr(c1 + 1);
        size_t c2 = rest.find(':');
        if (!rest.substr(0, c2).empty()) port = std::atoi(rest.substr(0, c2).c_str());
        if (c2 != std::string::npos && !rest.substr(c2 + 1).empty()) convType = std::atoi(rest.substr(c2 + 1).c_str());
      }
      in_addr a{};
      // A numeric address is used as it stands and the resolver is not asked.
      if (::inet_pton(AF_INET, host.c_str(), &a) == 1) {
        address = host;
      } else {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        addrinfo* res = nullptr;
        int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
        if (rc != 0 || !res) {
          // The number is the Winsock code for an unknown host, reported whatever the resolver
          // returned.
          Log(false, "gethostbyname(%s) error. code=%d", host.c_str(), 11001);
          SetErr(kSock + 11001);
          return false;
        }
        char buf[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, buf, sizeof buf);
        ::freeaddrinfo(res);
        address = buf;
        Log(false, "hostname=[%s] -> ipaddr[%s] resolve.", host.c_str(), address.c_str());
      }
      if (!Lock(force)) return false;
      // Three attempts with a second between them, the lock being held throughout. Each failure
      // overwrites the error, so the caller sees the reason of the last attempt.
      for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt) std::this_thread::sleep_for(seconds(1));
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
          Log(false, "socket(AF_INET,SOCK_STREAM) error.code=%d", errno);
          SetErr(kSock + static_cast<uint32_t>(errno));
          continue;
        }
        Log(false, "socket() completed. connect[%s:%d] start.", address.c_str(), port);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return true;
        // A refused connection is reported under its Winsock number; other errors keep the
        // system's own.
        int err = errno == ECONNREFUSED ? 10061 : errno;
        Log(false, "connect(%s:%d) error.code=%d", address.c_str(), port, err);
        SetErr(kSock + static_cast<uint32_t>(err));
        ::close(fd);
        // Marks the socket as closed, so that after the last attempt the destructor does not close
        // the same number again.
        fd = -1;
      }
      lock.Release();
      return false;
    }
    if (!Lock(force)) return false;
    int err = 0;
    com = korv::SerialPort::Open(korv::ComDevicePath(text), true, &err);
    if (!com) {
      Log(false, "COM=[%s] open error. code=%d", text.c_str(), err);
      SetErr(kSys + static_cast<uint32_t>(err));
      lock.Release();
      return false;
    }
    Log(false, "COM=[%s] opened.", text.c_str());
    Log(false, "COM=[%s] state initialize start.", text.c_str());
    if (!com->Configure(19200, 8, korv::Parity::None, 1, true)) {
      Log(false, "SetCommState error. code=%d", com->LastError());
      SetErr(kSys + static_cast<uint32_t>(com->LastError()));
      lock.Release();
      return false;
    }
    com->SetDtr(true);
    return true;
  }

  // The data must end with its NUL terminator: the log lines drop the last byte, so an empty
  // string is not allowed here. Returning true means that the data has been handed over, not that
  // the device accepted it; that comes with the status reply.
  bool Send(const std::string& bytes) {
    if (!bytes.empty() && bytes[0] == '\x1b')
      Log(false, "Send[<ESC>%s]", bytes.substr(1, bytes.size() - 2).c_str());
    else
      Log(false, "Send[%s]", korv::codec::TextFromCp932(bytes.substr(0, bytes.size() - 1)).c_str());
    Dump("SEND", bytes);
    if (kind == 2) {
      // Leftover input is dropped before writing, so a late reply to an earlier command is not
      // taken for the answer to this one.
      com->PurgeRx();
      // The time limit grows with the length: 100 bytes give 1000 + 10 + 1000 = 2010.
      ssize_t n = com->Write(bytes, static_cast<uint32_t>(10 * bytes.size() + 10 + 1000));
      if (n != static_cast<ssize_t>(bytes.size())) {
        Log(false, "WriteFile(COM) error. WriteLen=%d", static_cast<int>(n));
        // A negative result is a system error, while a short write means that the time ran out.
        SetErr(n < 0 ? kSys + static_cast<uint32_t>(com->LastError()) : kSendTimeout);
        return false;
      }
      return true;
    }
    std::string wire = bytes;
    if (convType == 1) {
      // Checked before anything is sent, so an overlong command leaves no partial frame on the
      // line. Spoken pieces stay far below this, at 256 bytes with their terminator.
      if (bytes.size() > 1494) {
        Log(false, "send data length(%d) over. max-length=%d", static_cast<int>(bytes.size()), 1494);
        SetErr(kTooLong);
        return false;
      }
      wire = korv::dev::EncodeFrame(bytes);
    }
    size_t off = 0;
    // The clock restarts whenever bytes go out, so the limit applies to a stall and not to the
    // whole transfer.
    auto last = steady_clock::now();
    while (off < wire.size()) {
      // MSG_NOSIGNAL turns a connection closed by the other side into an error code; otherwise
      // SIGPIPE could end the process.
      ssize_t n = ::send(fd, wire.data() + off, wire.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        off += static_cast<size_t>(n);
        last = steady_clock::now();
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        Log(false, "send() error. code=%d", errno);
        SetErr(kSock + static_cast<uint32_t>(errno));
        return false;
      }
      if (steady_clock::now() - last > seconds(timeoutSec)) {
        Log(false, "send() timeout.");
        SetErr(kSendTimeout);
        return false;
      }
      // Waits for room in the send buffer instead of spinning, but at most 100 ms, so the time-out
      // above is checked regularly.
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
    }
    return true;
  }

  // Waits for bytes (and the force-stop event while speaking): 1 data came,
  // 0 and the last error set otherwise.
  int ReadSome(std::string& into) {
    int dataFd = kind == 1 ? fd : com->Fd();
    korv::FdWaitable data(dataFd);
    // The data source goes in first, so index 1 can only mean the stop event.
    std::vector<korv::Waitable*> objs{&data};
    if (watchStop && stopEvent) objs.push_back(stopEvent.get());
    size_t index = 0;
    // A negative time-out waits without limit; 10 seconds become 10000 ms.
    uint32_t ms = timeoutSec < 0 ? korv::kInfinite : static_cast<uint32_t>(timeoutSec) * 1000;
    auto w = korv::WaitAny(objs, ms, &index);
    if (w == korv::WaitResult::Timeout) {
      Log(false, kind == 1 ? "recv timeout" : "recv timeout.");
      // On a serial line both directions are emptied, so that a reply arriving late does not mix
      // with the next command.
      if (kind == 2) {
        com->PurgeRx();
        com->PurgeTx();
      }
      SetErr(kRecvTimeout);
      return 0;
    }
    if (w == korv::WaitResult::Failed) {
      Log(false, "wait(%d sec) error. code=%d", timeoutSec, errno);
      SetErr(kSys + static_cast<uint32_t>(errno));
      return 0;
    }
    if (index == 1) {
      Log(false, "ForceStop Event recevied.");
      if (kind == 2) {
        com->PurgeRx();
        com->PurgeTx();
      }
      SetErr(kForceStop);
      return 0;
    }
    char buf[2048];
    // The wait has already reported data, so the read itself must not block.
    ssize_t n = kind == 1 ? ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)
                          : com->Read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(buf), sizeof buf), 0);
    if (n <= 0) {
      // Zero bytes after a successful wait means that the other side has closed; it is reported as
      // the Winsock number for a reset connection.
      Log(false, "recv() error. code=%d", n == 0 ? 10054 : errno);
      SetErr(kSock + (n == 0 ? 10054u : static_cast<uint32_t>(errno)));
      return 0;
    }
    into.append(buf, static_cast<size_t>(n));
    return 1;
  }

  // Next data byte of the stream (frames unpacked for type 1): 1 or 0.
  int NextByte(char& c) {
    while (true) {
      if (kind == 1 && convType == 1) {
        // Entered at a frame boundary. With a length of 5, the next five calls each take one byte
        // and the sixth comes back here for a new header.
        while (frameLeft_ == 0) {
          // TCP may split the six header bytes over several reads, so they are gathered before
          // decoding.
          while (raw_.size() < 6)
            if (!ReadSome(raw_)) return 0;
          auto h = korv::dev::DecodeFrameHeader(reinterpret_cast<const uint8_t*>(raw_.data()));
          raw_.erase(0, 6);
          if (h.length > 1494) {
            SetErr(kFrameTooLong);
            return 0;
          }
          if (h.length == 0) {
            // An empty filler frame carries nothing and is skipped. Other frames without data end
            // the read with a sequence error.
            if (h.Kind() == korv::dev::FrameKind::Filler) continue;
            if (h.Kind() != korv::dev::FrameKind::Control) Log(false, "Sequence Error!");
            SetErr(kSequence);
            return 0;
          }
          frameLeft_ = h.length;
        }
        while (raw_.empty())
          if (!ReadSome(raw_)) return 0;
        c = raw_[0];
        raw_.erase(0, 1);
        --frameLeft_;
        return 1;
      }
      // Unframed TCP and the serial line share this path: buffered bytes first, then another read.
      if (!raw_.empty()) {
        c = raw_[0];
        raw_.erase(0, 1);
        return 1;
      }
      if (!ReadSome(raw_)) return 0;
    }
  }

  // One reply: ends at ACK/NAK, or at LF after another character. 1 with
  // the text up to the first CR or LF (ACK/NAK kept), 0 on failure.
  int Reply(std::string& out) {
    std::string r;
    for (;;) {
      char c;
      if (!NextByte(c)) return 0;
      if (c == '\x06' || c == '\x15') {
        r += c;
        break;
      }
      if (c == '\n') {
        // An LF with nothing but line ends before it does not finish the reply, so blank lines
        // ahead of the text do not count as answers.
        bool content = false;
        for (char x : r) content = content || (x != '\r' && x != '\n');
        if (content) break;
      }
      r += c;
      int counted = 0;
      for (char x : r) counted += x != '\r' && x != '\n';
      // CR and LF are not counted. The 1493rd counted character discards what has been collected,
      // and reading goes on with an empty reply instead of failing.
      if (counted > 1492) {
        Log(false, "Recv[%s]", r.c_str());
        Log(false, "max length over.");
        Dump("RECV", r);
        r.clear();
      }
    }
    Dump("RECV", r);
    size_t cut = r.find_first_of("\r\n");
    out = cut == std::string::npos ? r : r.substr(0, cut);
    return 1;
  }

  // A text reply (the version) or a status reply.
  int ReadText(std::string& text) {
    for (;;) {
      if (!Reply(text)) return 0;
      if (text.empty()) {
        Log(false, "recv data null");
        continue;
      }
      Log(false, "Recv[%s]", text.c_str());
      return 1;
    }
  }
  // Replies in another form are logged and skipped, and each further wait has the full time-out
  // again.
  int ReadStatus() {
    for (;;) {
      std::string r;
      if (!Reply(r)) return 0;
      if (r.size() <= 4 || (r.back() != '\x06' && r.back() != '\x15')) {
        Log(false, "Invalid responce format.");
        continue;
      }
      // Takes the four characters before the closing byte: with seven bytes, "xx0000" and ACK, it
      // starts at position 2 and gives "0000". The length check above guarantees at least five
      // bytes.
      lastStatus = r.substr(r.size() - 5, 4);
      bool ack = r.back() == '\x06';
      Log(false, "Recv[%s<%s>]", lastStatus.c_str(), ack ? "ACK" : "NAK");
      if (!ack) {
        SetErr(kNak);
        return 0;
      }
      return 1;
    }
  }

  // Frames the command with ESC in front and NUL behind. The NUL is added as a counted string
  // because a C literal would end at it. The count must match the replies the device gives, since
  // one left unread would be taken as the answer to the next command.
  int Command(const std::string& cmd, int statusReplies = 1) {
    if (!Send("\x1b" + cmd + std::string(1, '\0'))) return 0;
    for (int i = 0; i < statusReplies; ++i)
      if (!ReadStatus()) return 0;
    return 1;
  }

  // The event is not watched while the stop command waits for its answer, so a repeated signal
  // cannot cut it short. The earlier setting comes back on failure too.
  int Stop() {
    bool was = watchStop;
    watchStop = false;
    int rc = Command("+OE");
    watchStop = was;
    return rc;
  }

  // Sends the text in pieces and waits for the status of one before sending the next. Text that is
  // empty after conversion sends nothing and counts as success.
  int SpeakText(const std::string& utf8) {
    // The device speaks CP932: a character it lacks is left out of the
    // voice (a mark read aloud is noise, and the device refuses some).
    size_t left = 0;
    const std::string spoken = korv::mediatext::ForVoice(utf8, -1, {}, &left);
    if (left) Log(false, "left out %zu characters the device cannot say.", left);
    std::string text = korv::codec::TextToCp932(spoken);
    size_t i = 0;
    while (i < text.size()) {
      size_t end = i;
      while (end < text.size()) {
        size_t len = Lead(static_cast<unsigned char>(text[end])) && end + 1 < text.size() ? 2 : 1;
        // A piece holds at most 255 bytes and ends between characters. 300 kanji, 600 bytes, go
        // out as 254, 254 and 92 bytes.
        if (end + len - i > 255) break;
        end += len;
      }
      std::string chunk = text.substr(i, end - i);
      // Kept before sending, so that after a refusal the public line can show the piece concerned.
      lastText = FirstBytes(chunk, 10);
      if (!Send(chunk + std::string(1, '\0'))) return 0;
      watchStop = true;
      int ok = ReadStatus();
      watchStop = false;
      if (!ok) {
        if (g_err == kForceStop) {
          // Stop can fail and overwrite the error. Setting it again keeps the forced stop as the
          // reported reason.
          uint32_t keep = kForceStop;
          Stop();
          SetErr(keep);
        }
        return 0;
      }
      i = end;
    }
    return 1;
  }

 private:
  // Bytes received and not yet handed out; with type 1 they still include frame headers.
  std::string raw_;
  // Data bytes of the current frame still to come; zero means that a header is next.
  size_t frameLeft_ = 0;
};

// Word replacement: "[DeleteWord]" words are removed (a text starting with
// one becomes empty), "[ChangeWord]" lines give word and replacement.
int ApplyWordFile(const std::string& text, const std::string& wordFile, std::string& out) {
  out = text;
  std::string path = wordFile.empty() ? (korv::SystemDir() / "speechtalk.wrd").string() : wordFile;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Without a word file there is nothing to replace, and the text passes unchanged.
    if (errno == ENOENT) return 1;
    Log(false, "fopen(%s) error. errno=%d", path.c_str(), errno);
    SetErr(kCrt + static_cast<uint32_t>(errno));
    return 0;
  }
  // Lines ahead of the first heading are treated as delete words.
  bool change = false;
  std::string line;
  while (std::getline(in, line)) {
    line = korv::codec::TextFileToUtf8(line);
    std::vector<std::string> words;
    std::string w;
    for (char c : line) {
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        if (!w.empty()) words.push_back(w);
        w.clear();
      } else {
        w += c;
      }
    }
    if (!w.empty()) words.push_back(w);
    if (words.empty()) continue;
    if (words[0] == "[DeleteWord]") {
      change = false;
      continue;
    }
    if (words[0] == "[ChangeWord]") {
      change = true;
      continue;
    }
    const std::string& from = words[0];
    // A change line with a single word has no replacement and removes that word.
    std::string to = change && words.size() > 1 ? words[1] : "";
    // Leading blanks are ignored: with the delete word "TEST", the text "  TEST one" becomes empty
    // and the remaining rules are not applied. Further inside the text, only the word itself is
    // removed below.
    if (!change) {
      size_t s = out.find_first_not_of(' ');
      if (s != std::string::npos && out.compare(s, from.size(), from) == 0) {
        out.clear();
        return 1;
      }
    }
    std::string result;
    size_t pos = 0;
    // The search goes on behind the match in the old text, so a rule such as "a" to "aa" ends and
    // does not work on its own output.
    for (size_t f; (f = out.find(from, pos)) != std::string::npos; pos = f + from.size()) result += out.substr(pos, f - pos) + to;
    result += out.substr(pos);
    out = result;
  }
  return 1;
}

// The cur values are those stored by an earlier run that reached its device for speaking; the
// others are the configured ones.
struct Settings {
  std::string comPort, tcpPort = "30000", convType = "2", curIp, curTcpPort, curConv, curCom;
  uint32_t curType = 2, invalidCharSave = 0;
};

Settings ReadSettings() {
  Settings s;
  std::string key = std::string(korv::dev::kRootKey) + "\\Setting\\AIVoice";
  auto str = [&](const char* name, std::string& out, const std::string& def) {
    out = def;
    std::string x;
    // A failed read keeps the default.
    if (korv::dev::ReadRegistryString(key, name, x) == 0) out = x;
  };
  str("COMport", s.comPort, "");
  str("TCPport", s.tcpPort, "30000");
  str("ConvType", s.convType, "");
  // Catches a value that is missing as well as one stored empty.
  if (s.convType.empty()) s.convType = "2";
  korv::dev::ReadRegistryDword(key, "CurrentConnectType", s.curType);
  str("CurrentIPAddress", s.curIp, "");
  // The configured port and type serve as defaults for the last used ones, so they have to be read
  // first.
  str("CurrentTCPport", s.curTcpPort, s.tcpPort);
  str("CurrentConvType", s.curConv, s.convType);
  str("CurrentCOMport", s.curCom, "");
  korv::dev::ReadRegistryDword(key, "InvalidCharTextSaveOption", s.invalidCharSave);
  return s;
}

// The result may point into buf, so it is valid only while the caller keeps buf unchanged. Framing
// errors match no case and give an empty word.
const char* FailureWord(uint32_t code, const std::string& status, std::string& buf) {
  char b[64];
  switch (code) {
    case kBadArg: return "引数不正";
    case kNak:
      buf = "AIVoiceエラー(" + status + ")";
      return buf.c_str();
    case kBadReply: return "不正応答";
    case kSendTimeout: return "タイムアウト(送信)";
    case kRecvTimeout: return "タイムアウト(受信)";
    case kForceStop: return "停止指示";
  }
  // The top byte selects the wording and the low 24 bits are printed: 0x2100274D becomes
  // "Socketエラー(10061)".
  if ((code & 0xFF000000u) == kSock) std::snprintf(b, sizeof b, "Socketエラー(%u)", code & 0xFFFFFFu);
  else if ((code & 0xFF000000u) == kSys) std::snprintf(b, sizeof b, "API32エラー(%u)", code & 0xFFFFFFu);
  else if ((code & 0xFF000000u) == kCrt) std::snprintf(b, sizeof b, "APIエラー(%u)", code & 0xFFFFFFu);
  else b[0] = '\0';
  buf = b;
  return buf.c_str();
}

// The arguments must fit the chosen text: process number and device come first, 1700 to 1703 end
// with the spoken text, and the failure lines have the reason after the device. Even numbers are
// for the serial line, odd ones for TCP.
void LogMessage(int id, ...) {
  static const struct {
    int id;
    const char* text;
  } kTexts[] = {{1700, "1700-I [%d] ○,%s,%s"},
                {1701, "1701-I [%d] ○,%s,%s"},
                {1702, "1702-E [%d] ×,%s,%s,%s"},
                {1703, "1703-E [%d] ×,%s,%s,%s"},
                {1704, "1704-I [%d] ○,%s,再生を中止しました"},
                {1705, "1705-I [%d] ○,%s,再生を中止しました"},
                {1706, "1706-E [%d] ×,%s,%s,再生中止できません"},
                {1707, "1707-E [%d] ×,%s,%s,再生中止できません"}};
  const char* format = nullptr;
  for (auto& t : kTexts)
    if (t.id == id) format = t.text;
  if (!format) {
    Log(false, "LoadString error. code=%d", 1814);
    return;
  }
  va_list args;
  va_start(args, id);
  std::string text = korv::dev::VFormat(4095, format, args);
  va_end(args);
  // The finished text goes through "%s", because it contains spoken words and device names that
  // may hold a percent sign.
  Log(true, "%s", text.c_str());
  Log(false, "%s", text.c_str());
}

}  // namespace

namespace {

// Arguments, settings and device name are worked out before the device is opened, and failures
// lead to the common end, so a rejected command line still gets its public line and honours the
// delete option.
int RunMain(int argc, char** argv) {
  // The variable belongs to the thread and would otherwise keep the failure of an earlier call.
  g_err = 0;
  Log(false, "-------------------- START --------------------");
  std::string joined;
  for (int i = 1; i < argc; ++i) joined += (i > 1 ? " " : "") + std::string(argv[i]);
  Log(false, "%s", joined.c_str());
  const char *host = nullptr, *com = nullptr, *port = nullptr, *ct = nullptr, *mode = "play", *text = nullptr,
             *file = nullptr, *wordFile = nullptr;
  bool deleteFile = false;
  int count = 1, ep = -1, esv = -1, ssc = -1, vol = -1;
  // Flags of their own, so that a negative number given on the command line is still passed to the
  // device.
  bool haveEp = false, haveSsc = false, haveVol = false;
  uint32_t err = 0;
  for (int i = 1; i < argc && !err; ++i) {
    std::string a = argv[i];
    // Arguments without a leading dash are skipped, not rejected.
    if (a.empty() || a[0] != '-') continue;
    static const char* const kValued[] = {"-i", "-l", "-p", "-ct", "-m", "-d", "-df", "-cf", "-c", "-ep", "-esv", "-ssc", "-vol"};
    bool valued = false;
    for (const char* v : kValued) valued = valued || a == v;
    if (a == "-dl") {
      deleteFile = true;
      continue;
    }
    if (!valued) {
      Log(false, "illegal option -- %s", a.c_str());
      err = kBadArg;
      break;
    }
    if (i + 1 >= argc) {
      Log(false, "option requires an argument -- %s", a.c_str());
      err = kBadArg;
      break;
    }
    // The next argument is consumed whatever it looks like, so "-vol -3" gives -3 and not an
    // unknown option.
    const char* v = argv[++i];
    // The first of -i and -l decides the device; later ones are checked for length and then
    // ignored.
    if (a == "-i") {
      if (std::strlen(v) >= 257) {
        Log(false, "-i Option Length Over.%d", static_cast<int>(std::strlen(v)));
        err = kBadArg;
      } else if (!host && !com) host = v;
    } else if (a == "-l") {
      if (std::strlen(v) >= 257) {
        Log(false, "-l Option Length Over.%d", static_cast<int>(std::strlen(v)));
        err = kBadArg;
      } else if (!host && !com) com = v;
    } else if (a == "-p") port = v;
    else if (a == "-ct") ct = v;
    else if (a == "-m") {
      if (strcasecmp(v, "play") && strcasecmp(v, "playforce") && strcasecmp(v, "keepalive") && strcasecmp(v, "stop")) {
        Log(false, "-m option argument is invalid.");
        err = kBadArg;
      }
      mode = v;
    } else if (a == "-d") {
      // The first of -d and -df wins in the same way.
      if (!text && !file) text = v;
    } else if (a == "-df") {
      if (!text && !file) file = v;
    } else if (a == "-cf") wordFile = v;
    else if (a == "-c") count = std::atoi(v);
    else if (a == "-ep") ep = std::atoi(v), haveEp = true;
    else if (a == "-esv") esv = std::atoi(v);
    else if (a == "-ssc") ssc = std::atoi(v), haveSsc = true;
    else if (a == "-vol") vol = std::atoi(v), haveVol = true;
  }
  Device dev;
  Settings s = ReadSettings();
  if (host) {
    dev.kind = 1;
    // The remembered port and type apply only if the host is the one used last; another host gets
    // the configured values. Explicit options come before both.
    std::string p = port ? port : (s.curIp == host ? s.curTcpPort : s.tcpPort);
    std::string c = ct ? ct : (s.curIp == host ? s.curConv : s.convType);
    dev.text = std::string(host) + ":" + p + ":" + c;
  } else if (com || s.curType != 1) {
    std::string name = com ? com : "";
    // "previous" and "default" stand for the remembered and the configured port. Without -l the
    // remembered one is tried first, then the configured one, and COM1 if both are empty.
    if (name == "previous") name = s.curCom;
    else if (name == "default") name = s.comPort;
    else if (!com) name = !s.curCom.empty() ? s.curCom : s.comPort;
    if (name.empty()) name = "COM1";
    dev.kind = 2;
    dev.text = name;
  } else {
    dev.kind = 1;
    // Neither device option was given and the last run used TCP, so that connection is repeated.
    std::string p = port ? port : s.curTcpPort;
    std::string c = ct ? ct : s.curConv;
    dev.text = s.curIp + ":" + p + ":" + c;
    host = nullptr;
  }
  bool tcp = dev.kind == 1;
  bool stop = !strcasecmp(mode, "stop"), keep = !strcasecmp(mode, "keepalive"), force = !strcasecmp(mode, "playforce");
  // The text shown in the public line (CP932, first piece of 10 bytes).
  std::string firstText;
  std::string fileText;
  if (file) {
    std::ifstream in(file, std::ios::binary);
    std::string l;
    // Just the first line with content is wanted here; the file is opened again for speaking.
    while (std::getline(in, l)) {
      size_t cut = l.find_first_of("\r\n");
      if (cut != std::string::npos) l.resize(cut);
      if (!l.empty()) {
        fileText = l;
        break;
      }
    }
    firstText = FirstBytes(fileText, 10);
  } else {
    firstText = FirstBytes(korv::codec::TextToCp932(text ? text : kDefaultText), 10);
  }
  if (err) SetErr(err);
  int ok = err ? 0 : 1;
  bool opened = false;
  if (ok) {
    // Stop and playforce take the device from a running holder; play and keepalive wait their
    // turn.
    ok = dev.Open(stop || force);
    opened = ok;
  }
  std::string version;
  if (ok) {
    dev.timeoutSec = 10;
    // The query is answered by a text and then a status. Both are read, or the status would be
    // taken as the reply to the next command.
    ok = dev.Send(std::string("\x1b#VER?") + '\0') && dev.ReadText(version) && dev.ReadStatus();
  }
  if (ok && stop) {
    ok = dev.Stop();
  } else if (ok && !keep) {
    // A forced run silences the device before it sends its own settings and text.
    if (force) ok = dev.Stop();
    if (ok) {
      // The connection is remembered only after the device has answered, and not for stop or
      // keepalive.
      std::string key = std::string(korv::dev::kRootKey) + "\\Setting\\AIVoice";
      korv::dev::WriteRegistryDword(key, "CurrentConnectType", static_cast<uint32_t>(dev.kind), true);
      if (tcp) {
        korv::dev::WriteRegistryString(key, "CurrentIPAddress", dev.host, true);
        korv::dev::WriteRegistryString(key, "CurrentTCPport", std::to_string(dev.port), true);
        korv::dev::WriteRegistryString(key, "CurrentConvType", std::to_string(dev.convType), true);
      } else {
        korv::dev::WriteRegistryString(key, "CurrentCOMport", dev.text, true);
      }
    }
    if (ok && haveEp) {
      // With -ep 3 and -esv 5 the command is "#ESV3=5+EP3", which holds two orders and gets two
      // status replies. Without -esv it is "+EP3" with one.
      std::string cmd = esv >= 0 ? "#ESV" + std::to_string(ep) + "=" + std::to_string(esv) + "+EP" + std::to_string(ep)
                                 : "+EP" + std::to_string(ep);
      ok = dev.Command(cmd, esv >= 0 ? 2 : 1);
    }
    if (ok && haveSsc) ok = dev.Command("#SSC=" + std::to_string(ssc));
    if (ok && haveVol) ok = dev.Command("#VOL=" + std::to_string(vol));
    // Speech gets a longer limit than the ten seconds used for the commands above.
    dev.timeoutSec = 60;
    // A count of zero or less speaks nothing and still ends as success.
    for (int n = 0; ok && n < count; ++n) {
      if (file) {
        // Opened anew in each round, so every repetition starts at the first line.
        std::ifstream in(file, std::ios::binary);
        if (!in) {
          // A file that does not exist is answered with the default text; other open errors end
          // the run.
          if (errno != ENOENT) {
            Log(false, "fopen(%s) error. errno=%d", file, errno);
            SetErr(kCrt + static_cast<uint32_t>(errno));
            ok = 0;
            break;
          }
          ok = dev.SpeakText(kDefaultText);
          continue;
        }
        bool spoke = false;
        std::string l;
        while (ok && std::getline(in, l)) {
          size_t cut = l.find_first_of("\r\n");
          if (cut != std::string::npos) l.resize(cut);
          std::string replaced;
          if (!ApplyWordFile(korv::codec::TextFileToUtf8(l), wordFile ? wordFile : "", replaced)) {
            ok = 0;
            break;
          }
          // Blank lines and lines emptied by the word rules are skipped without being counted as
          // spoken.
          if (replaced.empty()) continue;
          ok = dev.SpeakText(replaced);
          spoke = true;
        }
        // If no line was left to speak, the default text is spoken instead.
        if (ok && !spoke) ok = dev.SpeakText(kDefaultText);
      } else {
        std::string replaced;
        if (!ApplyWordFile(text ? text : kDefaultText, wordFile ? wordFile : "", replaced)) {
          ok = 0;
          break;
        }
        ok = dev.SpeakText(replaced.empty() ? kDefaultText : replaced);
      }
    }
  }
  uint32_t code = ok ? 0 : g_err;
  if (!ok && code == kNak) {
    // Shows the piece that was refused; if no piece had been sent yet, the first text stays.
    std::string shown = dev.lastText.empty() ? firstText : dev.lastText;
    firstText = shown;
    if (s.invalidCharSave == 1 && file) {
      bool invalid = false;
      for (size_t i = 0; i < shown.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(shown[i]);
        // A double-byte pair is passed over as a whole, so its second byte is not tested as a
        // character of its own.
        if (Lead(c) && i + 1 < shown.size()) {
          ++i;
          continue;
        }
        // Counts as invalid: control characters, 0x7F, and bytes from 0x80 up that are neither
        // part of a pair nor half-width katakana.
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && !(c >= 0xA1 && c <= 0xDF))) invalid = true;
      }
      if (invalid) {
        Log(false, "PlayText[%s] is invalid char. FileDelOpt[%d]->[FALSE]", korv::codec::TextFromCp932(shown).c_str(),
            deleteFile ? 1 : 0);
        // The refused file is kept for inspection even though -dl was given.
        deleteFile = false;
      }
    }
  }
  // A keepalive run writes no public line, whatever its result.
  if (!keep) {
    int pid = static_cast<int>(::getpid());
    std::string buf;
    std::string shownUtf8 = korv::codec::TextFromCp932(firstText);
    if (stop) {
      if (ok) LogMessage(tcp ? 1705 : 1704, pid, dev.text.c_str());
      else LogMessage(tcp ? 1707 : 1706, pid, dev.text.c_str(), FailureWord(code, dev.lastStatus, buf));
    } else if (ok) {
      LogMessage(tcp ? 1701 : 1700, pid, dev.text.c_str(), shownUtf8.c_str());
    } else {
      LogMessage(tcp ? 1703 : 1702, pid, dev.text.c_str(), FailureWord(code, dev.lastStatus, buf), shownUtf8.c_str());
    }
  }
  (void)opened;
  // Does not depend on success: with -dl the file also goes after a failed run, unless the check
  // above has withdrawn the option.
  if (file && deleteFile) ::unlink(file);
  Log(false, "-------------------- END --------------------");
  g_err = code;
  return ok ? 0 : 1;
}

}  // namespace

// The last error is set after the device is closed: closing logs, and every
// log line goes through the object library, which sets it too.
extern "C" int AIVoiceMain(int argc, char** argv) {
  int rc = RunMain(argc, argv);
  KorvSetLastError(g_err);
  return rc;
}
