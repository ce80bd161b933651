/*
 * Drives a serial line through a non-blocking descriptor: each transfer tries the system call and
 * waits in poll against one absolute deadline. A COM name is first turned into a device path, Open
 * locks that device and puts it in raw mode, and Configure then sets speed and framing. Failing
 * calls on an open port leave the call's name and error number in the port, which Reset takes care
 * to preserve. The pseudo-terminal pair at the end uses the same raw mode and deadlines, with its
 * master side read and written here.
 */
#include "korv/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <thread>

#include "korv/registry.h"

namespace korv {

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kNoLimit = 0xFFFFFFFFu;
// The kernel's "ioctl not supported by this driver", seen by some drivers' callers.
constexpr int kENOIOCTLCMD = 515;

// The deadline is a fixed point in time, so a transfer made of several waits shares one allowance
// instead of starting afresh at each wait. No value means wait without end.
std::optional<Clock::time_point> DeadlineAfter(uint32_t timeoutMs) {
  if (timeoutMs == kNoLimit) return std::nullopt;
  return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

// Turns the deadline into poll's argument: -1 without one, 0 once it has passed. Less than a
// millisecond left is cut to 0 and so counts as passed.
int PollTimeout(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 1000000 ? 1000000 : static_cast<int>(left);
}

// Waits for events on fd until the deadline. >0 ready, 0 time-out, -1 error.
int PollFor(int fd, short events, const std::optional<Clock::time_point>& deadline, short* revents) {
  for (;;) {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, PollTimeout(deadline));
    // A signal does not lengthen the wait, since the time left is worked out again from the
    // deadline on each turn.
    if (r < 0 && errno == EINTR) continue;
    if (revents) *revents = p.revents;
    return r;
  }
}

// Termios takes named constants, not plain numbers. A rate outside this table gives no value,
// which Configure reports as EINVAL.
std::optional<speed_t> BaudConstant(uint32_t baud) {
  switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1152000: return B1152000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    default: return std::nullopt;
  }
}

void MakeRaw(termios& t) {
  ::cfmakeraw(&t);
  // CLOCAL makes the line usable without a carrier signal and CREAD turns the receiver on. With
  // software flow control off, the bytes 0x11 and 0x13 pass as data.
  t.c_cflag |= CLOCAL | CREAD;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

}  // namespace

// "\\.\com3" loses its prefix, gives n = 3, and is looked up as "COM3"; without a configured
// device it becomes /dev/ttyS2. A name not of the COM form comes back unchanged, so a device path
// can be passed as well.
std::string ComDevicePath(std::string_view portName) {
  std::string_view name = portName;
  if (name.size() > 4 && name.substr(0, 4) == "\\\\.\\") name.remove_prefix(4);
  auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
  if (name.size() < 4 || lower(name[0]) != 'c' || lower(name[1]) != 'o' || lower(name[2]) != 'm')
    return std::string(portName);
  unsigned n = 0;
  for (char c : name.substr(3)) {
    // The limit is tested before the next digit is added, so n stays at 99999 or below and cannot
    // overflow.
    if (c < '0' || c > '9' || n > 9999) return std::string(portName);
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  // COM0 has no counterpart: n - 1 would wrap round, n being unsigned.
  if (n == 0) return std::string(portName);
  const std::string valueName = "COM" + std::to_string(n);
  std::unique_ptr<reg::Key> key;
  if (reg::Key::Open(std::string(reg::kProductRoot) + "\\SerialDevice", key) == reg::Status::Ok) {
    std::string dev;
    if (key->GetString(valueName, dev) == reg::Status::Ok && !dev.empty()) return dev;
  }
  return "/dev/ttyS" + std::to_string(n - 1);
}

bool IsNoModemControlError(int err) { return err == ENOTTY || err == EINVAL || err == kENOIOCTLCMD; }

std::unique_ptr<SerialPort> SerialPort::Open(const std::string& devicePath, bool exclusive, int* error) {
  auto fail = [&](int e) -> std::unique_ptr<SerialPort> {
    if (error) *error = e;
    return nullptr;
  };
  if (devicePath.empty()) return fail(EINVAL);
  // O_NONBLOCK keeps the open from waiting for a carrier and lets Read and Write keep their
  // deadlines; O_NOCTTY keeps the line from becoming the process's controlling terminal.
  int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  std::unique_ptr<SerialPort> port(new SerialPort());
  // From here the port owns the descriptor, so each failing return below closes it through the
  // destructor. The error number is copied into fail's argument before that happens.
  port->fd_ = fd;
  port->path_ = devicePath;
  port->exclusive_ = exclusive;
  if (!::isatty(fd)) return fail(ENOTTY);
  // TIOCEXCL does not hold against root, the lock does: shared for a
  // non-exclusive open, so that an exclusive one excludes everybody.
  if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0)
    return fail(errno == EWOULDBLOCK ? EBUSY : errno);
  if (exclusive && ::ioctl(fd, TIOCEXCL) != 0) return fail(errno);
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return fail(errno);
  MakeRaw(t);
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return fail(errno);
  if (error) *error = 0;
  return port;
}

SerialPort::~SerialPort() {
  if (fd_ >= 0) {
    if (exclusive_) ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
  }
}

// Returns false so that a bool method can record and return in one step; Read and Write call it
// for the record alone and return their own value.
bool SerialPort::Fail(const char* func, int err) {
  lastFunc_ = func;
  lastError_ = err;
  errno = err;
  return false;
}

bool SerialPort::Configure(uint32_t baud, int dataBits, Parity parity, int stopBits, bool rtscts) {
  auto speed = BaudConstant(baud);
  if (!speed || dataBits < 5 || dataBits > 8 || (stopBits != 1 && stopBits != 2))
    return Fail("Configure", EINVAL);
  termios t{};
  if (::tcgetattr(fd_, &t) != 0) return Fail("tcgetattr", errno);
  MakeRaw(t);
  ::cfsetispeed(&t, *speed);
  ::cfsetospeed(&t, *speed);
  // Every framing bit is cleared before the wanted ones are set. Otherwise going from Mark to Even
  // would keep PARODD and CMSPAR, and the line would still send mark parity.
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  // The range check above keeps the index within 0 to 3: 7 data bits pick entry 2, CS7.
  t.c_cflag |= kSizes[dataBits - 5];
  switch (parity) {
    case Parity::None: break;
    case Parity::Odd: t.c_cflag |= PARENB | PARODD; break;
    case Parity::Even: t.c_cflag |= PARENB; break;
    // CMSPAR makes the parity bit constant: 1 together with PARODD, 0 without it.
    case Parity::Mark: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case Parity::Space: t.c_cflag |= PARENB | CMSPAR; break;
  }
  if (stopBits == 2) t.c_cflag |= CSTOPB;
  if (rtscts) t.c_cflag |= CRTSCTS;
  if (::tcsetattr(fd_, TCSANOW, &t) != 0) return Fail("tcsetattr", errno);
  return true;
}

// Returns what a single successful read yields, which may be less than the buffer holds. 0 means
// time-out or an empty buffer, -1 an error kept by Fail. A timeout of 0 still picks up bytes that
// are already waiting.
ssize_t SerialPort::Read(std::span<uint8_t> buf, uint32_t timeoutMs) {
  if (buf.empty()) return 0;
  auto deadline = DeadlineAfter(timeoutMs);
  for (;;) {
    short rev = 0;
    int r = PollFor(fd_, POLLIN, deadline, &rev);
    if (r < 0) {
      Fail("poll", errno);
      return -1;
    }
    if (r == 0) return 0;
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n > 0) return n;
    if (n == 0) {
      // A tty gives end of file only after a hang-up.
      Fail("read", EIO);
      return -1;
    }
    // Poll reported the line ready but the read got nothing: try again for as long as time is
    // left.
    if (errno == EAGAIN || errno == EINTR) {
      if (deadline && PollTimeout(deadline) == 0) return 0;
      continue;
    }
    Fail("read", errno);
    return -1;
  }
}

// Writes first and waits only when the driver takes no more. A count below data.size() means
// time-out, with ETIMEDOUT recorded: if 60 of 100 bytes went out, the result is 60. After an error
// the result is -1 and the count is lost.
ssize_t SerialPort::Write(std::span<const uint8_t> data, uint32_t timeoutMs) {
  auto deadline = DeadlineAfter(timeoutMs);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      Fail("write", errno);
      return -1;
    }
    if (n < 0 && errno == EINTR) continue;
    short rev = 0;
    int r = PollFor(fd_, POLLOUT, deadline, &rev);
    if (r < 0) {
      Fail("poll", errno);
      return -1;
    }
    if (r == 0) {
      Fail("write", ETIMEDOUT);
      return static_cast<ssize_t>(done);
    }
  }
  return static_cast<ssize_t>(done);
}

bool SerialPort::PurgeRx() {
  if (::tcflush(fd_, TCIFLUSH) != 0) return Fail("tcflush", errno);
  return true;
}

bool SerialPort::PurgeTx() {
  if (::tcflush(fd_, TCOFLUSH) != 0) return Fail("tcflush", errno);
  return true;
}

// Changes only the given line and leaves the others as they are. A driver without modem control
// counts as success, so callers who need to know must pass unsupported.
bool SerialPort::ModemBit(int bit, bool on, bool* unsupported) {
  if (unsupported) *unsupported = false;
  int bits = bit;
  if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) == 0) return true;
  int e = errno;
  if (IsNoModemControlError(e)) {
    if (unsupported) *unsupported = true;
    return true;
  }
  return Fail(on ? "TIOCMBIS" : "TIOCMBIC", e);
}

bool SerialPort::SetDtr(bool on, bool* unsupported) { return ModemBit(TIOCM_DTR, on, unsupported); }

bool SerialPort::SetRts(bool on, bool* unsupported) { return ModemBit(TIOCM_RTS, on, unsupported); }

// Unlike ModemBit, this treats a driver without modem lines as a failure: no value, and the error
// recorded.
std::optional<ModemLines> SerialPort::GetModemLines() {
  int bits = 0;
  if (::ioctl(fd_, TIOCMGET, &bits) != 0) {
    Fail("TIOCMGET", errno);
    return std::nullopt;
  }
  ModemLines m;
  m.cts = (bits & TIOCM_CTS) != 0;
  m.dsr = (bits & TIOCM_DSR) != 0;
  m.ri = (bits & TIOCM_RI) != 0;
  m.dcd = (bits & TIOCM_CD) != 0;
  return m;
}

bool SerialPort::Reset(std::chrono::milliseconds dropWait, std::chrono::milliseconds raiseWait,
                       bool* dtrUnsupported) {
  // The caller reports the failure that led here: keep it.
  const int savedErrno = errno;
  const int savedError = lastError_;
  const std::string savedFunc = lastFunc_;

  // A failed step is noted but does not end the sequence, so DTR is raised again even when an
  // earlier step failed.
  bool ok = true;
  // Clear the error state: end a break, resume output stopped by flow control.
  if (::ioctl(fd_, TIOCCBRK) != 0 && !IsNoModemControlError(errno)) ok = false;
  if (::tcflow(fd_, TCOON) != 0 && !IsNoModemControlError(errno)) ok = false;
  bool unsupported = false;
  if (!SetDtr(false, &unsupported)) ok = false;
  std::this_thread::sleep_for(dropWait);
  // A second flag is needed because ModemBit clears the one it is given, which would wipe the
  // answer of the first call.
  bool unsupported2 = false;
  if (!SetDtr(true, &unsupported2)) ok = false;
  std::this_thread::sleep_for(raiseWait);
  if (dtrUnsupported) *dtrUnsupported = unsupported || unsupported2;

  lastError_ = savedError;
  lastFunc_ = savedFunc;
  errno = savedErrno;
  return ok;
}

// ---- pseudo-terminal pair ----

std::unique_ptr<PtyPair> PtyPair::Create(bool holdSlave) {
  int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0) return nullptr;
  std::unique_ptr<PtyPair> pair(new PtyPair());
  pair->master_ = m;
  char name[128];
  if (::grantpt(m) != 0 || ::unlockpt(m) != 0 || ::ptsname_r(m, name, sizeof name) != 0) return nullptr;
  pair->slavePath_ = name;
  // Only the master is made non-blocking; MasterRead and MasterWrite rely on it to keep their
  // deadlines.
  int flags = ::fcntl(m, F_GETFL);
  ::fcntl(m, F_SETFL, flags | O_NONBLOCK);
  int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (s < 0) return nullptr;
  termios t{};
  if (::tcgetattr(s, &t) == 0) {
    MakeRaw(t);
    ::tcsetattr(s, TCSANOW, &t);
  }
  // A slave held open here keeps the master from seeing a hang-up while nobody else has the slave
  // open.
  if (holdSlave)
    pair->heldSlave_ = s;
  else
    ::close(s);
  return pair;
}

PtyPair::~PtyPair() {
  if (heldSlave_ >= 0) ::close(heldSlave_);
  if (master_ >= 0) ::close(master_);
}

void PtyPair::ReleaseSlave() {
  if (heldSlave_ >= 0) ::close(heldSlave_);
  // Marks it as closed, so that a second call or the destructor does not close a descriptor number
  // that may by then belong to something else.
  heldSlave_ = -1;
}

// False covers both error and time-out, and part of the data may already have been written.
bool PtyPair::MasterWrite(std::string_view data, uint32_t timeoutMs) {
  auto deadline = DeadlineAfter(timeoutMs);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(master_, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    if (PollFor(master_, POLLOUT, deadline, nullptr) <= 0) return false;
  }
  return true;
}

// Collects until want bytes are there, and returns fewer, possibly none, on time-out or a poll
// error.
std::string PtyPair::MasterRead(size_t want, uint32_t timeoutMs) {
  auto deadline = DeadlineAfter(timeoutMs);
  std::string out;
  char buf[4096];
  while (out.size() < want) {
    short rev = 0;
    int r = PollFor(master_, POLLIN, deadline, &rev);
    if (r <= 0) break;
    // Never takes more than was asked for, leaving the rest for the next call: a want of 5000
    // allows at most 4096 bytes, then 904.
    size_t room = std::min(sizeof buf, want - out.size());
    ssize_t n = ::read(master_, buf, room);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    // EIO: no slave open at the moment; wait for one rather than spin.
    if (deadline && PollTimeout(deadline) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return out;
}

}  // namespace korv
