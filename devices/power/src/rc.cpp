// powerlib: remote power controllers over TCP (password log-in) or a COM
// port (38400 7N1, no log-in); outlets switched one after the other.
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devcommon/devlock.h"
#include "internal.h"
#include "iplib.h"
#include "korv/serial.h"
#include "powerlib/powerlib.h"

using powerlib::Dbg;
using powerlib::DbgErr;
using powerlib::S;

namespace {

constexpr size_t kBuffer = 4096;
constexpr size_t kMaxLine = 1023;
constexpr const char* kMask = "********";

long long MonoMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The line took 38400 no parity 1 stop but kept 8 data bits (a pseudo-
// terminal does; the C library then reports EINVAL for the request).
bool KeptEightBits(int fd) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return false;
  return (t.c_cflag & CSIZE) == CS8 && !(t.c_cflag & (PARENB | CSTOPB)) && ::cfgetispeed(&t) == B38400 &&
         ::cfgetospeed(&t) == B38400;
}

class Connection {
 public:
  ~Connection() { Close(); }

  int Open(const char* host, int port, int com) {
    timeout_ = S().ioTimeoutMs;
    if (host) {
      host_ = host;
      std::string name = "netlampdrv_IP" + host_ + ".lock";
      if (int rc = powerlib::NameCheck(host_)) return rc;
      if (int rc = Lock(name, true)) return rc;
      KorvIpLogTarget quiet{};
      quiet.logFile = "";
      int fd = -1;
      char addr[KORVIP_ADDR_MAX] = "";
      if (KorvIP_SOCK_Connect(&fd, KORVIP_PROTO_TCP, host, port, timeout_, addr, &quiet) != 1) {
        int err = static_cast<int>(KorvGetLastError());
        Dbg("KorvIP_SOCK_Connect failed. (LE:%d)", err);
        DbgErr(err);
        return err ? err : 9000;
      }
      fd_ = fd;
      Dbg("connected to '%s'.", host);
    } else {
      com_ = com;
      std::string name = "lampmanlib_COM" + std::to_string(com) + ".lock";
      if (int rc = Lock(name, false)) return rc;
      int err = 0;
      std::string dev = korv::ComDevicePath("COM" + std::to_string(com));
      port_ = korv::SerialPort::Open(dev, true, &err);
      if (!port_) {
        Dbg("CreateFile failed on opening serial port #%d.", com);
        DbgErr(err);
        return 1009;
      }
      // 7 data bits are asked of the line; where it keeps 8, the framing is
      // done here (Send and ReadMore drop the eighth bit either way).
      if (!port_->Configure(38400, 7, korv::Parity::None, 1, false) &&
          !(port_->LastError() == EINVAL && KeptEightBits(port_->Fd()))) {
        Dbg("SetCommState failed.");
        DbgErr(port_->LastError());
        return 1009;
      }
      if (!port_->SetDtr(true) || !port_->SetRts(true)) {
        Dbg("SetCommState failed.");
        DbgErr(port_->LastError());
        return 1009;
      }
      if (!port_->PurgeRx() || !port_->PurgeTx()) {
        Dbg("PurgeComm failed.");
        DbgErr(port_->LastError());
        return 1009;
      }
      if (!Dsr()) {
        Dbg("no device detected.");
        return 2005;
      }
      Dbg("connected through COM%d.", com);
    }
    connected_ = true;
    return 0;
  }

  void Close() {
    if (connected_) Send("Q");
    connected_ = false;
    if (fd_ >= 0) {
      ::shutdown(fd_, SHUT_RDWR);
      ::close(fd_);
    }
    fd_ = -1;
    bool had = port_ != nullptr || lock_.Held();
    port_.reset();
    lock_.Release();
    if (had) Dbg("disconnected.");
  }

  // Hides the password in every line that shows it.
  void SetSecret(const std::string& s) { secret_ = s; }

  int Send(const std::string& text, bool secret = false) {
    std::string shown = secret ? kMask : Masked(text);
    std::string wire = text + "\r\n";
    if (port_) {
      if (!Dsr()) {
        Dbg("S{%s} (device disconnected).", shown.c_str());
        return 2005;
      }
      // A 7-bit line never carries an eighth bit.
      for (char& ch : wire) ch = static_cast<char>(ch & 0x7F);
      ssize_t n = port_->Write(wire, static_cast<uint32_t>(timeout_ + 25));
      if (n != static_cast<ssize_t>(wire.size())) {
        Dbg("WriteFile failed.");
        DbgErr(n < 0 ? port_->LastError() : ETIMEDOUT);
        return 1009;
      }
      Dbg("S{%s}", shown.c_str());
      return 0;
    }
    size_t off = 0;
    long long end = MonoMs() + timeout_;
    while (off < wire.size()) {
      long long left = end - MonoMs();
      if (left <= 0) {
        Dbg("failed to send message. (LE:%d)", ETIMEDOUT);
        return 1006;
      }
      pollfd p{fd_, POLLOUT, 0};
      int r = ::poll(&p, 1, static_cast<int>(left));
      if (r < 0 && errno != EINTR) {
        Dbg("failed to send message. (LE:%d)", errno);
        return 1000;
      }
      if (r <= 0) continue;
      ssize_t n = ::send(fd_, wire.data() + off, wire.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        Dbg("failed to send message. (LE:%d)", errno);
        DbgErr(errno);
        return 1009;
      }
      if (n > 0) off += static_cast<size_t>(n);
    }
    Dbg("S{%s}", shown.c_str());
    return 0;
  }

  int Receive(std::string& out, const std::string& delim = "\r\n", bool secret = false) {
    out.clear();
    long long end = MonoMs() + timeout_;
    for (;;) {
      size_t at = buf_.find(delim);
      if (at != std::string::npos) {
        if (at > kMaxLine) {
          Dbg("acceptable line length is %d but actually %u.", static_cast<int>(kMaxLine), static_cast<unsigned>(at));
          buf_.erase(0, at + delim.size());
          return 1002;
        }
        out = buf_.substr(0, at);
        buf_.erase(0, at + delim.size());
        Dbg("R{%s}", secret && !out.empty() ? kMask : Masked(out).c_str());
        return 0;
      }
      long long left = end - MonoMs();
      if (left <= 0) {
        Dbg("receive operation timed out.");
        return 1006;
      }
      if (int rc = ReadMore(left)) {
        Dbg("failed on reading stream. (code:%d)", rc);
        Dbg("failed to receive data. (code:%d)", rc);
        buf_.clear();
        return rc;
      }
    }
  }

  int Login(const std::string& password) {
    std::string line;
    int rc;
    if ((rc = Receive(line))) {
      Dbg("failed to receive hello message. (code:%d)", rc);
      return Step(rc);
    }
    if ((rc = Send(""))) {
      Dbg("failed to send dummy input to RC. (code:%d)", rc);
      return Step(rc);
    }
    if ((rc = Receive(line, ":"))) {
      Dbg("failed to receive password prompt. (code:%d)", rc);
      return Step(rc);
    }
    if ((rc = Send(password, true))) {
      Dbg("failed to send log-in password to RC. (code:%d)", rc);
      return Step(rc);
    }
    if ((rc = Receive(line, "\r\n", true))) {
      Dbg("failed to receive dummy CR+LF. (code:%d)", rc);
      return Step(rc);
    }
    if ((rc = Receive(line))) {
      Dbg("log-in authorization refused. (code:%d)", rc);
      return Step(rc);
    }
    if (line != "OK") {
      Dbg("log-in authorization refused.");
      return 2004;
    }
    if ((rc = Send("PROMPT=0"))) {
      Dbg("failed to change prompt mode. (code:%d)", rc);
      return Step(rc);
    }
    if ((rc = Receive(line))) {
      Dbg("failed to purge buffer. (code:%d)", rc);
      return Step(rc);
    }
    return 0;
  }

  bool OverCom() const { return port_ != nullptr; }

 private:
  static int Step(int rc) { return rc == 1002 || rc == 2008 ? 1000 : rc; }

  std::string Masked(const std::string& text) const {
    if (secret_.empty()) return text;
    std::string out = text;
    for (size_t at; (at = out.find(secret_)) != std::string::npos;) out.replace(at, secret_.size(), kMask);
    return out;
  }

  // A device without modem lines (a pseudo-terminal) counts as present.
  bool Dsr() {
    auto lines = port_->GetModemLines();
    return !lines || lines->dsr;
  }

  int Lock(const std::string& name, bool tcp) {
    uint32_t err = 0;
    if (!lock_.Create(name, &err)) {
      Dbg("CreateMutex failed. (name:'%s')", name.c_str());
      DbgErr(static_cast<int>(err));
      return tcp && err == ENOENT ? 1013 : 1000;
    }
    int wait = S().lockWaitMs;
    uint32_t w = lock_.Wait(wait < 0 ? KORV_INFINITE : static_cast<uint32_t>(wait));
    if (w == KORV_WAIT_OBJECT_0 || w == KORV_WAIT_ABANDONED) return 0;
    if (tcp) Dbg("WaitForSingleObject failed. (name:'%s')", name.c_str());
    else Dbg("WaitForSingleObject failed. (name:'%s', rc:%u)", name.c_str(), w);
    return w == KORV_WAIT_TIMEOUT ? 2009 : 1000;
  }

  int ReadMore(long long leftMs) {
    if (buf_.size() >= kBuffer) {
      Dbg("internal buffer is already full!");
      return 2008;
    }
    char tmp[kBuffer];
    size_t room = kBuffer - buf_.size();
    if (port_) {
      if (!Dsr()) return 2005;
      ssize_t n = port_->Read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(tmp), room), 25);
      if (n < 0) {
        Dbg("ReadFile failed.");
        return 0;
      }
      // What a 7-bit UART delivers: the eighth bit (parity or noise) dropped.
      for (ssize_t i = 0; i < n; ++i) tmp[i] = static_cast<char>(tmp[i] & 0x7F);
      Append(tmp, static_cast<size_t>(n));
      return 0;
    }
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(leftMs));
    if (r < 0) {
      if (errno == EINTR) return 0;
      Dbg("failed on waiting end of transmission. (rc:%d)", errno);
      return 1000;
    }
    if (r == 0) return 0;
    ssize_t n = ::recv(fd_, tmp, room, MSG_DONTWAIT);
    if (n == 0) {
      Dbg("failed to get result of asynchronous read.");
      return 1009;
    }
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) return 0;
      Dbg("asynchronous ReadFile failed.");
      DbgErr(errno);
      return errno == ENOMEM ? 1001 : 1009;
    }
    Append(tmp, static_cast<size_t>(n));
    return 0;
  }

  void Append(const char* data, size_t n) {
    buf_.append(data, n);
    if (!buf_.empty() && buf_.back() == '\0') buf_.pop_back();
  }

  std::string host_;
  int com_ = 0;
  int fd_ = -1;
  int timeout_ = 0;
  bool connected_ = false;
  std::unique_ptr<korv::SerialPort> port_;
  korv::dev::DeviceLock lock_;
  std::string buf_;
  std::string secret_;
};

bool BadTarget(const char* host, int port, int com) {
  return host ? (port & 0xFFFF) == 0 : com <= 0;
}

// Connects (and logs in over TCP), then asks for the version.
int Start(Connection& c, const char* host, int port, int com, const char* password) {
  c.SetSecret(password);
  int rc = c.Open(host, port & 0xFFFF, com);
  if (rc == 0 && host) rc = c.Login(password);
  if (rc != 0) {
    Dbg("failed to connect to power unit. (code:%d)", rc);
    Dbg("failed to connect to RC. (code:%d)", rc);
    return rc;
  }
  std::string line;
  if ((rc = c.Send("VER"))) {
    Dbg("failed on requesting device version. (code:%d)", rc);
    return rc;
  }
  if ((rc = c.Receive(line))) {
    Dbg("failed on receiving device version. (code:%d)", rc);
    return rc;
  }
  return 0;
}

}  // namespace

extern "C" {

int Powerlib_RcShutdown(const char* host, int port, int com, const char* password, const int* outlets, int count,
                        int action) {
  if (!password || !outlets) return 9001;
  if (count == 0 || BadTarget(host, port, com)) return 9002;
  if (!S().initialised) return 9003;
  Connection c;
  if (int rc = Start(c, host, port, com, password)) return rc;
  const char* prefix = action == 1 ? "PON" : action == 3 ? "POR" : "POF";
  const char* word = action == 1 ? "power-up" : action == 3 ? "reboot" : "power-down";
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    int rc = c.Send(prefix + std::to_string(outlets[i]));
    if (rc) {
      Dbg("failed on sending command. (code:%d)", rc);
      return rc;
    }
    std::string reply;
    if ((rc = c.Receive(reply))) {
      Dbg("failed on receiving command result. (code:%d)", rc);
      return rc;
    }
    size_t sp = reply.size() >= 2 ? reply.find(' ', 2) : std::string::npos;
    if (sp == std::string::npos) {
      Dbg("failed to parse response message...");
      ++failed;
      continue;
    }
    int number = std::atoi(reply.c_str() + sp + 1);
    if (number == 220) {
      Dbg("succeeded to %s the outlet #%d.", word, outlets[i]);
    } else {
      Dbg("failed to %s the outlet #%d. (response:%d)", word, outlets[i], number);
      ++failed;
    }
  }
  return failed == 0 ? 0 : failed == count ? 2007 : 2006;
}

int Powerlib_RcGetPowerStatus(const char* host, int port, int com, const char* password, int* states, int* count) {
  if (!password || !states || !count) return 9001;
  if (*count <= 0 || BadTarget(host, port, com)) return 9002;
  if (!S().initialised) return 9003;
  Connection c;
  if (int rc = Start(c, host, port, com, password)) return rc;
  int rc = c.Send("POS");
  if (rc) {
    Dbg("failed on requesting power status list. (code:%d)", rc);
    return rc;
  }
  std::string reply;
  if ((rc = c.Receive(reply))) {
    Dbg("failed on receiving power status list. (code:%d)", rc);
    return rc;
  }
  if (reply.size() < 4) {
    Dbg("failed to parse response message.");
    return 1000;
  }
  int n = 0;
  for (size_t i = 4; i < reply.size() && n < *count; ++i) states[n++] = reply[i] == '0' ? 0 : 1;
  *count = n;
  return 0;
}

}  // extern "C"
