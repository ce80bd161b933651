/*
 * Drives a borrowed serial descriptor in non-blocking mode and turns its byte stream into modem
 * result lines and DLE-framed data. Open takes the descriptor lent by SetHandle, saves its state
 * and sets the line up; Release puts everything back and forgets the descriptor. Output goes
 * through Write and then WaitWrite; input goes through Refill, whose buffer both ReadLine and
 * ReceiveFrameData consume, so a frame can begin in the same read as the answer before it. Both
 * waiting loops call CheckCommError, which also clears the last error, so callers copy an error
 * before doing further line work.
 */
#include "faxline.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <thread>
#include <vector>

#include "korv/serial.h"
#include "korv/text.h"

using namespace korv::fax;

namespace {

constexpr uint8_t kDle = 0x10, kEtx = 0x03;
constexpr uint32_t kBufReserve = 1024 * 1024;
constexpr size_t kMaxLine = 1023;

using Clock = std::chrono::steady_clock;

int ElapsedMs(Clock::time_point since) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

speed_t BaudOf(uint32_t speed) {
  switch (speed) {
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B19200;
  }
}

// Only the start of the line is compared, so "BUSY 1" still counts as busy. FCERROR may also stand
// behind one leading character, as in "+FCERROR"; the size test keeps the compare position inside
// the string. Anything else becomes kFaxBadResponse, which PhaseC in the session answers by
// reading one more line.
uint32_t Classify(const std::string& line) {
  auto starts = [&](const char* p, size_t at = 0) { return line.compare(at, std::strlen(p), p) == 0; };
  if (starts("NO CARRIER")) return kFaxNoCarrier;
  if (starts("ERROR")) return kFaxError;
  if (starts("DELAYED")) return kFaxDelayed;
  if (starts("NO DIALTONE")) return kFaxNoDialtone;
  if (starts("BUSY")) return kFaxBusy;
  if (starts("NO ANSWER")) return kFaxNoAnswer;
  if (starts("HAND SET IN USE")) return kFaxHandSet;
  if (starts("FCERROR") || (line.size() > 1 && starts("FCERROR", 1))) return kFaxFcError;
  return kFaxBadResponse;
}

}  // namespace

CFaxLine::CFaxLine() {
  for (CFaxBuffer* b : {&readBuf_, &respBuf_, &badBuf_}) b->SetMaxAllocSize(kBufReserve);
}

CFaxLine::~CFaxLine() { Term(); }

void CFaxLine::Trace(const char* format, ...) {
  if (!trace_) return;
  std::vector<char> buf(2048);
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf.data(), buf.size(), format, ap);
  va_end(ap);
  if (n >= static_cast<int>(buf.size())) {
    buf.resize(static_cast<size_t>(n) + 1);
    va_start(ap, format);
    std::vsnprintf(buf.data(), buf.size(), format, ap);
    va_end(ap);
  }
  trace_->Put(buf.data());
}

bool CFaxLine::Prepare() {
  prepared_ = true;
  return true;
}

// Makes consumed_ equal to respBytes_, so the next reader has to call Refill; bytes already read
// from the driver but not used are dropped.
void CFaxLine::ClearReceiveState() {
  respBytes_ = 0;
  consumed_ = 0;
  frameIncomplete_ = false;
  dlePending_ = false;
}

bool CFaxLine::Open(uint32_t speed) {
  speed_ = speed;
  fd_ = pendingFd_;
  if (fd_ < 0) {
    SetLastError(kFaxNoComHandle, nullptr);
    return false;
  }
  savedFlags_ = ::fcntl(fd_, F_GETFL);
  // Reads and writes must return at once, because the waiting is done by poll in slices; a
  // blocking write could stall past the checks for a switched-off modem.
  if (savedFlags_ < 0 || ::fcntl(fd_, F_SETFL, savedFlags_ | O_NONBLOCK) < 0) {
    SetLastError(errno, "fcntl");
    savedFlags_ = -1;
    Release();
    return false;
  }
  ::tcflush(fd_, TCIFLUSH);
  ClearReceiveState();
  SetLastError(0, nullptr);
  haveCounts_ = false;
  if (!CheckCommError() || !InitCommState()) {
    // Release may itself set an error while restoring the settings, so the reason for the failure
    // is kept aside and copied back.
    const CFaxObject keep = *this;
    Release();
    CopyError(keep);
    return false;
  }
  // Time per byte in whole milliseconds, at least 1: 19200 gives 1000 / 2400 = 0 and so 1, 2400
  // gives 1000 / 300 = 3.
  const int perByte = std::max<int>(1, static_cast<int>(1000 / (speed_ / 8)));
  interval_ = -2;  // forces the first setting
  if (!SetCommTimeouts(2000, 50, perByte)) {
    const CFaxObject keep = *this;
    Release();
    CopyError(keep);
    return false;
  }
  return true;
}

bool CFaxLine::InitCommState() {
  Trace("InitCommState Start - PortSpeed(%u)", speed_);
  termios t{};
  if (::tcgetattr(fd_, &t) != 0) {
    SetLastError(errno, "GetCommState");
    Trace("InitCommState Error - %s", ErrorText().c_str());
    return false;
  }
  saved_ = t;
  ::cfmakeraw(&t);
  ::cfsetispeed(&t, BaudOf(speed_));
  ::cfsetospeed(&t, BaudOf(speed_));
  t.c_cflag &= ~(CSIZE | PARENB | CSTOPB);
  // CLOCAL lets the line work without a carrier, which a modem does not have before it is
  // connected; CRTSCTS lets the modem hold back page data by CTS.
  t.c_cflag |= CS8 | CREAD | CLOCAL | CRTSCTS;
  // Software flow control must stay off: the frame control octet 0x13 has the value of XOFF and
  // would be taken out of the data.
  t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | ISTRIP);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (::tcsetattr(fd_, TCSANOW, &t) != 0) {
    SetLastError(errno, "SetCommState");
    Trace("InitCommState Error - %s", ErrorText().c_str());
    return false;
  }
  int dtr = TIOCM_DTR;
  if (::ioctl(fd_, TIOCMBIS, &dtr) != 0 && !korv::IsNoModemControlError(errno)) {
    SetLastError(errno, "SetCommState");
    Trace("InitCommState Error - %s", ErrorText().c_str());
    return false;
  }
  Trace("InitCommState End");
  return true;
}

// Can be called repeatedly: without an open descriptor it only resets the fields. The descriptor
// is left open for its owner, and unread input is flushed. A failed restore replaces the last
// error.
void CFaxLine::Release() {
  if (fd_ >= 0) {
    if (saved_ && ::tcsetattr(fd_, TCSANOW, &*saved_) != 0) {
      SetLastError(errno, "SetCommState");
      Trace("SetCommState Error - %s", ErrorText().c_str());
    }
    if (savedFlags_ >= 0) ::fcntl(fd_, F_SETFL, savedFlags_);
    ::tcflush(fd_, TCIFLUSH);
  }
  saved_.reset();
  savedFlags_ = -1;
  pendingData_ = nullptr;
  pendingLen_ = 0;
  ClearReceiveState();
  fd_ = -1;
  pendingFd_ = -1;  // lent for one send only
}

void CFaxLine::Term() {
  Release();
  prepared_ = false;
}

// Nothing here reaches the driver; the values are only kept for the session and for the loops in
// Refill and WaitWrite. Unchanged values succeed even without an open line, which is why Open
// first puts -2 into interval_.
bool CFaxLine::SetCommTimeouts(int wait, int interval, int perByte) {
  const int w = wait == -1 ? wait_ : wait;
  const int i = interval == -1 ? interval_ : interval;
  const int b = perByte == -1 ? perByte_ : perByte;
  if (w == wait_ && i == interval_ && b == perByte_) return true;
  if (fd_ < 0) {
    SetLastError(kFaxNoComHandle, "SetCommTimeouts");
    Trace("SetCommTimeouts Error - %s", ErrorText().c_str());
    return false;
  }
  wait_ = w;
  interval_ = i;
  perByte_ = b;
  Trace("SetCommTimeouts  - Wait(%d) Interval(%d) Byte(%d)", wait_, interval_, perByte_);
  return true;
}

int CFaxLine::GetWait(int* interval, int* perByte) const {
  if (interval) *interval = interval_;
  if (perByte && interval_ != 0) *perByte = perByte_;
  return wait_;
}

void CFaxLine::SetResponseBuffSize(uint32_t size) {
  ClearReceiveState();
  readBuf_.Release();
  respBuf_.Release();
  readBuf_.Create(size);
  respBuf_.Create(size);
  Trace("SetBufferSize    - %u", size);
}

bool CFaxLine::Purge() {
  ClearReceiveState();
  badBuf_.Release();
  Trace("PurgeComm Start");
  if (fd_ < 0 || ::tcflush(fd_, TCIFLUSH) != 0) {
    SetLastError(fd_ < 0 ? EBADF : errno, "PurgeComm");
    Trace("PurgeComm Error - %s", ErrorText().c_str());
    return false;
  }
  Trace("PurgeComm End");
  return true;
}

// Returns false for a dead line or a newly counted line error, and sets the last error to 0 on
// success. One of CTS or DSR is enough to count as switched on. Devices without modem control
// lines are let through to the hangup test.
bool CFaxLine::CheckCommError() {
  if (fd_ < 0) {
    SetLastError(kFaxNoComHandle, nullptr);
    return false;
  }
  int st = 0;
  if (::ioctl(fd_, TIOCMGET, &st) == 0) {
    if (!(st & (TIOCM_CTS | TIOCM_DSR))) {
      SetLastError(kFaxPowerOff, nullptr);
      Trace("CheckCommError Error - %s", ErrorText().c_str());
      return false;
    }
  } else if (errno == EIO) {
    SetLastError(kFaxPowerOff, nullptr);  // the device has gone
    Trace("CheckCommError Error - %s", ErrorText().c_str());
    return false;
  } else if (!korv::IsNoModemControlError(errno)) {
    SetLastError(errno, "GetCommModemStatus");
    Trace("CheckCommError Error - %s", ErrorText().c_str());
    return false;
  }
  // A line without modem lines (a pseudo-terminal) is off when its other
  // side has gone.
  pollfd p{fd_, 0, 0};
  if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR))) {
    SetLastError(kFaxPowerOff, nullptr);
    Trace("CheckCommError Error - %s", ErrorText().c_str());
    return false;
  }
  serial_icounter_struct ic{};
  if (::ioctl(fd_, TIOCGICOUNT, &ic) == 0) {
    uint32_t code = 0;
    if (haveCounts_) {
      if (ic.brk != brk_) code = kFaxBreak;
      else if (ic.frame != frame_) code = kFaxFraming;
      else if (ic.buf_overrun != bufOverrun_) code = kFaxRxOverflow;
      else if (ic.overrun != overrun_) code = kFaxOverrun;
      else if (ic.parity != parity_) code = kFaxParity;
    }
    // The new counts are stored before the error is returned, so one event is reported once; if
    // several counters moved, the break comes first, then framing.
    haveCounts_ = true;
    brk_ = ic.brk;
    frame_ = ic.frame;
    overrun_ = ic.overrun;
    parity_ = ic.parity;
    bufOverrun_ = ic.buf_overrun;
    if (code) {
      SetLastError(code, "ClearCommError");
      Trace("CheckCommError Error - %s", ErrorText().c_str());
      return false;
    }
  }
  SetLastError(0, nullptr);
  return true;
}

// Hands over as much as the driver takes now and leaves the rest pending; a full driver buffer is
// success here, not failure. Only one block can be pending, as a second call overwrites the
// pointer and counts of the first.
bool CFaxLine::Write(const uint8_t* data, int count) {
  if (!CheckCommError()) return false;
  const uint32_t n = count < 0 ? static_cast<uint32_t>(std::strlen(reinterpret_cast<const char*>(data)))
                               : static_cast<uint32_t>(count);
  pendingData_ = data;
  pendingLen_ = n;
  toWrite_ = n;
  written_ = 0;
  while (pendingLen_ > 0) {
    const ssize_t w = ::write(fd_, pendingData_, pendingLen_);
    if (w > 0) {
      pendingData_ += w;
      pendingLen_ -= static_cast<uint32_t>(w);
      written_ += static_cast<uint32_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;  // the rest waits for WaitWrite
    SetLastError(errno == EIO ? kFaxPowerOff : static_cast<uint32_t>(errno), "Write To Com");
    pendingLen_ = 0;
    return false;
  }
  return true;
}

bool CFaxLine::WaitWrite() {
  const auto start = Clock::now();
  // 3000 bytes at 5 ms each give 3000 * 5 + 1000 = 16000 ms. The limit is looked at only after a
  // round that wrote nothing, since progress goes back to the loop head at once.
  const long limit = static_cast<long>(perByte_) * toWrite_ + 1000;
  while (pendingLen_ > 0) {
    pollfd p{fd_, POLLOUT, 0};
    const int r = ::poll(&p, 1, 1000);
    if (r < 0 && errno != EINTR) {
      SetLastError(errno, "Write To Com");
      pendingLen_ = 0;
      return false;
    }
    if (r > 0 && (p.revents & POLLOUT)) {
      const ssize_t w = ::write(fd_, pendingData_, pendingLen_);
      if (w > 0) {
        pendingData_ += w;
        pendingLen_ -= static_cast<uint32_t>(w);
        written_ += static_cast<uint32_t>(w);
        continue;
      }
      if (w < 0 && errno != EAGAIN && errno != EINTR) {
        SetLastError(errno == EIO ? kFaxPowerOff : static_cast<uint32_t>(errno), "Write To Com");
        pendingLen_ = 0;
        return false;
      }
    }
    if (!CheckCommError()) {
      pendingLen_ = 0;
      return false;
    }
    if (ElapsedMs(start) > limit) {
      SetLastError(ETIMEDOUT, "Write To Com");
      pendingLen_ = 0;
      return false;
    }
  }
  return true;
}

bool CFaxLine::Refill(int wait, const char* detail) {
  if (respBuf_.GetSize() == 0) SetResponseBuffSize(4096);
  const int total = wait < 0 ? wait_ : wait;
  const auto start = Clock::now();
  for (;;) {
    const int left = total - ElapsedMs(start);
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, std::clamp(left, 10, 1000));
    if (r < 0 && errno != EINTR) {
      SetLastError(errno, detail);
      return false;
    }
    if (r > 0 && (p.revents & POLLIN)) {
      errno = 0;
      const ssize_t n = ::read(fd_, respBuf_.Bytes(), respBuf_.GetSize());
      if (n > 0) {
        respBytes_ = static_cast<uint32_t>(n);
        consumed_ = 0;
        ++ioCount_;
        return true;
      }
      if (n == 0) {
        // End of file on a terminal: its other side hung up.
        SetLastError((p.revents & POLLHUP) ? kFaxPowerOff : kFaxNoData, detail);
        return false;
      }
      if (errno != EAGAIN && errno != EINTR) {
        SetLastError(errno == EIO ? kFaxPowerOff : static_cast<uint32_t>(errno), detail);
        return false;
      }
    }
    if (!CheckCommError()) return false;
    // Gives up once less than a second is left instead of polling out the rest: with 2500 ms the
    // silent slices end near 1000 and 2000 ms, and the second is the timeout.
    if (total - ElapsedMs(start) < 1000) {
      SetLastError(kFaxTimeout, "Read Data From Com");
      return false;
    }
  }
}

// CR ends the line, and the LF behind it stays unread until the next call skips it as a leading
// character: "\r\nOK\r\n" yields "OK" and leaves one LF. The 1024th character without a CR fails
// with kFaxTooLong.
bool CFaxLine::ReadLine(std::string& line, int wait) {
  line.clear();
  bool started = false;
  for (;;) {
    if (consumed_ >= respBytes_ && !Refill(wait, "GetResponseData")) return false;
    const char c = static_cast<char>(respBuf_[consumed_++]);
    if (!started && (c == '\r' || c == '\n')) continue;
    started = true;
    if (c == '\r') return true;
    line += c;
    if (line.size() > kMaxLine) {
      SetLastError(kFaxTooLong, "GetResponseData");
      return false;
    }
  }
}

// Reads lines until one decides. Command echoes starting with "at" and lines without a printable
// character are passed over; the first other line either contains the expected characters in order
// or is the failure.
bool CFaxLine::GetResponseData(const char* expected, int wait, uint32_t overrideCode) {
  for (;;) {
    const std::string prevDetail = GetDetail();
    std::string line;
    if (!ReadLine(line, wait)) {
      if (overrideCode) SetLastError(overrideCode, prevDetail.c_str());
      Trace("Response Error - %s", ErrorText().c_str());
      return false;
    }
    Trace("GetResponseData  - DataSize(%zu) IOCount(%u) \"%s\"", line.size(), ioCount_, line.c_str());
    if (recording_) recorded_ = line;
    lastLine_ = line;
    if (line.size() >= 2 && korv::text::AsciiLower(line[0]) == 'a' && korv::text::AsciiLower(line[1]) == 't') continue;
    if (std::none_of(line.begin(), line.end(), [](char c) { return c > 0x20 && c != 0x7F; })) continue;
    // The expected characters in order; the others are bad data.
    const std::string want = expected ? expected : "";
    // With "OK" wanted, "O#K" passes and "#" goes to badBuf_; "CONNECT 9600" passes for "CONNECT"
    // with " 9600" as the surplus. "BUSY" leaves k at 0 and is classified.
    size_t k = 0;
    std::string bad;
    for (char c : line) {
      if (k < want.size() && c == want[k]) ++k;
      else bad += c;
    }
    if (k == want.size()) {
      if (!bad.empty()) {
        badBuf_.AddData(bad.data(), static_cast<uint32_t>(bad.size()));
        std::string hex;
        char h[4];
        for (unsigned char c : bad) {
          std::snprintf(h, sizeof h, "%02X ", c);
          hex += h;
        }
        Trace("********************");
        Trace("BAD Response Data - BADSize(%zu) %s", bad.size(), hex.c_str());
        Trace("********************");
      }
      SetLastError(0, nullptr);
      return true;
    }
    SetLastError(overrideCode ? overrideCode : Classify(line), line);
    Trace("Response Error - %s", ErrorText().c_str());
    return false;
  }
}

bool CFaxLine::SendATCommand(const char* text, const char* expected, int wait, uint32_t overrideCode,
                             bool addPrefix) {
  if (!text || !*text) return true;
  ClearReceiveState();
  std::string cmd = text;
  if (addPrefix) {
    if (!korv::text::StartsNoCase(cmd, "AT")) cmd = "AT" + cmd;
    Trace("SendATCommand    - \"%s\"", cmd.c_str());
    cmd += '\r';
  }
  if (!Write(reinterpret_cast<const uint8_t*>(cmd.data()), static_cast<int>(cmd.size())) || !WaitWrite()) {
    Trace("SendATCommand Error - %s", ErrorText().c_str());
    if (overrideCode) SetLastError(overrideCode, GetDetail().c_str());
    return false;
  }
  if (korv::text::StartsNoCase(cmd, "ATD")) {
    recording_ = true;
    recorded_.clear();
  }
  bool ok = true;
  if (expected) {
    ok = GetResponseData(expected, wait, overrideCode);
    if (!ok && GetLastError() == kFaxTimeout) {
      const std::string detail = GetDetail();
      // After a timeout the modem may still be busy with the command, and a character sent to it
      // makes it stop. Recording ends first so that the answer to the CR does not replace the dial
      // answer, and the timeout is set again because SendCR changes the last error.
      recording_ = false;
      SendCR();
      SetLastError(kFaxTimeout, detail.c_str());
    }
  }
  recording_ = false;
  return ok;
}

bool CFaxLine::SendCR() {
  ClearReceiveState();
  Trace("SendCR");
  static const uint8_t cr = '\r';
  if (!Write(&cr, 1) || !WaitWrite() || !GetResponseData("OK", wait_, 0)) {
    Trace("SendCR Error - %s", ErrorText().c_str());
    return false;
  }
  return true;
}

bool CFaxLine::SendFrameData(uint8_t control, uint8_t fcf, const uint8_t* info, int count, const char* expected,
                             int wait, uint32_t overrideCode) {
  // DLE ETX tells the modem that the frame ends; it adds the checksum itself. A DCN, for example,
  // goes out as FF 13 FB 10 03.
  std::vector<uint8_t> frame = {0xFF, control, fcf};
  if (info && count > 0) frame.insert(frame.end(), info, info + count);
  frame.push_back(kDle);
  frame.push_back(kEtx);
  if (!Write(frame.data(), static_cast<int>(frame.size())) || !WaitWrite() ||
      (expected && !GetResponseData(expected, wait, overrideCode))) {
    Trace("SendFrameData Error - %s", ErrorText().c_str());
    return false;
  }
  return true;
}

// Undoes the DLE framing: DLE DLE becomes one 0x10, and DLE ETX ends the frame but stays in the
// buffer. The length therefore counts the two checksum octets and these two bytes, which is why
// the session subtracts 4. Reaching maximum before the end still returns true, with complete
// false.
bool CFaxLine::ReceiveFrameData(uint8_t* buffer, int maximum, int* length, int wait, bool* complete) {
  int len = 0;
  bool started = false;
  bool done = false;
  frameIncomplete_ = false;
  dlePending_ = false;
  while (!done) {
    if (consumed_ >= respBytes_) {
      if (!Refill(wait, "PeekFrameData")) {
        if (length) *length = len;
        if (complete) *complete = false;
        return false;
      }
    }
    const uint8_t c = respBuf_[consumed_++];
    // The LF behind "CONNECT" is still unread when a frame follows, because ReadLine stops at the
    // CR.
    if (!started && (c == '\r' || c == '\n')) continue;
    started = true;
    if (dlePending_) {
      dlePending_ = false;
      if (c == kDle) {
        if (len < maximum) buffer[len++] = kDle;
      } else {
        if (len < maximum) buffer[len++] = kDle;
        if (len < maximum) buffer[len++] = c;
        if (c == kEtx) done = true;
      }
    } else if (c == kDle) {
      dlePending_ = true;
    } else if (len < maximum) {
      buffer[len++] = c;
    }
    if (!done && len >= maximum) {
      frameIncomplete_ = true;
      done = true;
    }
  }
  Trace("ReceiveFrameData - DataSize(%d) IOCount(%u)", len, ioCount_);
  if (length) *length = len;
  if (complete) *complete = !frameIncomplete_;
  SetLastError(0, nullptr);
  return true;
}
