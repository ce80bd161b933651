// Transports of the patrol-lamp drivers: TCP to a relay converter (framed
// or raw) and the COM port.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "devcommon/frame.h"
#include "transport.h"

namespace lampdrv {

namespace {

long long MonoMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string CutCrLf(const std::string& s) {
  std::string o;
  for (char c : s)
    if (c != '\r' && c != '\n') o += c;
  return o;
}

}  // namespace

// ---- network --------------------------------------------------------------

int NetResolve(Run& run) {
  in_addr a{};
  if (::inet_pton(AF_INET, run.host.c_str(), &a) == 1) {
    run.address = run.host;
    run.Dbg("名前解決終了[%s/%s]", run.host.c_str(), run.address.c_str());
    return 0;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(run.host.c_str(), nullptr, &hints, &res);
  if (rc != 0 || !res) {
    run.DbgMsg(501, run.host.c_str(), rc == EAI_NONAME ? 11001 : rc);
    return 4;
  }
  char text[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, text, sizeof text);
  ::freeaddrinfo(res);
  run.address = text;
  run.Dbg("名前解決終了[%s/%s]", run.host.c_str(), run.address.c_str());
  return 0;
}

int NetConnect(Run& run) {
  auto& t = *run.net;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    run.DbgMsg(502, errno);
    return 4;
  }
  run.DbgMsg(503);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(run.port));
  ::inet_pton(AF_INET, run.address.c_str(), &sa.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    int err = errno;
    run.DbgMsg(504, err == ECONNREFUSED ? 10061 : err);
    ::close(fd);
    return 4;
  }
  t.fd = fd;
  t.connected = true;
  run.DbgMsg(208, run.host.c_str(), run.port);
  return 0;
}

void NetShutdown(Run& run) {
  if (!run.net || run.net->fd < 0) return;
  auto& t = *run.net;
  if (t.connected) {
    ::shutdown(t.fd, SHUT_WR);
    // Read what is left until the peer is done (bounded).
    char buf[2048];
    long long end = MonoMs() + 1000;
    for (;;) {
      pollfd p{t.fd, POLLIN, 0};
      long long left = end - MonoMs();
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      if (::read(t.fd, buf, sizeof buf) <= 0) break;
    }
    run.DbgMsg(721);
  }
  ::close(t.fd);
  run.Dbg("%s: Closed Socket.", "SOCK_Shutdown");
  bool was = t.connected;
  t.fd = -1;
  t.connected = false;
  if (was && run.converter == 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

int NetTransport::DataSend(Run& run, const std::string& bytes) {
  size_t off = 0;
  long long last = MonoMs();
  while (off < bytes.size()) {
    pollfd p{fd, POLLOUT, 0};
    int r = ::poll(&p, 1, 100);
    if (r > 0) {
      ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        off += static_cast<size_t>(n);
        last = MonoMs();
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        run.DbgMsg(505, errno);
        return -11;
      }
    } else if (r < 0 && errno != EINTR) {
      run.DbgMsg(505, errno);
      return -11;
    }
    if (MonoMs() - last > static_cast<long long>(run.recvTimeout) * 1000) {
      run.DbgMsg(712);
      return -12;
    }
  }
  return static_cast<int>(bytes.size());
}

int NetTransport::Send(Run& run, const std::string& text) {
  if (text.size() > 1454) {
    run.DbgMsg(711, static_cast<int>(text.size()));
    return -22;
  }
  std::string wire = run.converter == 2 ? text : korv::dev::EncodeFrame(text);
  int rc = DataSend(run, wire);
  if (rc < 0) return rc;
  if (run.converter == 2)
    run.Dbg("[%c][0x%02x]の送信に成功", text.empty() ? ' ' : text[0],
            text.size() > 1 ? static_cast<unsigned char>(text[1]) : 0);
  else
    run.DbgMsg(701, text.c_str());
  return static_cast<int>(text.size());
}

// Reads exactly want bytes before the deadline: the count read (fewer when
// the peer closed), -12 when the deadline passed first, -11 on error.
int NetTransport::ReadFull(Run& run, char* buf, size_t want, long long deadline) {
  size_t got = 0;
  while (got < want) {
    long long left = deadline - MonoMs();
    if (left <= 0) {
      run.DbgMsg(712);
      return -12;
    }
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0) {
      if (errno == EINTR) continue;
      run.DbgMsg(718, errno);
      return -11;
    }
    if (r == 0) continue;
    ssize_t n = ::recv(fd, buf + got, want - got, MSG_DONTWAIT);
    if (n == 0) return static_cast<int>(got);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      run.DbgMsg(717, errno);
      return -11;
    }
    got += static_cast<size_t>(n);
  }
  return static_cast<int>(got);
}

int NetTransport::Receive(Run& run, std::string& out) {
  out.clear();
  long long deadline = MonoMs() + static_cast<long long>(run.recvTimeout) * 1000;
  for (;;) {
    uint8_t h[6];
    int n = ReadFull(run, reinterpret_cast<char*>(h), 6, deadline);
    run.Dbg("%s: Request = %d, Received = %d, RecvData[%02x%02x%02x%02x%04x]", "SOCK_Receive", 6, n, h[0], h[1],
            h[2], h[3], n >= 6 ? (h[4] << 8 | h[5]) : 0);
    if (n < 6) return n < 0 ? n : 0;
    auto head = korv::dev::DecodeFrameHeader(h);
    if (head.length >= 1455) return -21;
    switch (head.Kind()) {
      case korv::dev::FrameKind::Filler: continue;
      case korv::dev::FrameKind::Control: return -5;
      case korv::dev::FrameKind::OtherEmpty: return 0;
      case korv::dev::FrameKind::Data: break;
    }
    std::string data(head.length, '\0');
    n = ReadFull(run, data.data(), head.length, deadline);
    run.Dbg("%s: Request = %d, Received = %d", "SOCK_Receive", static_cast<int>(head.length), n);
    if (n < static_cast<int>(head.length)) return n < 0 ? n : 0;
    if (!data.empty() && data[0] == '\x06') run.DbgMsg(702, "ACK");
    else if (!data.empty() && data[0] == '\x15') run.DbgMsg(702, "NACK");
    else run.DbgMsg(702, CutCrLf(data).c_str());
    out = data;
    return static_cast<int>(data.size());
  }
}

int NetTransport::SendReceive(Run& run, const std::string& text, const std::string& expected, std::string* reply) {
  bool timedOut = false;
  for (int i = 0; i < run.retry; ++i) {
    if (Send(run, text) < 0) return 4;
    std::string got;
    int n;
    if (run.converter == 2) {
      got.assign(expected.size(), '\0');
      long long deadline = MonoMs() + static_cast<long long>(run.recvTimeout) * 1000;
      n = ReadFull(run, got.data(), expected.size(), deadline);
      if (n >= 0) got.resize(static_cast<size_t>(n));
    } else {
      n = Receive(run, got);
    }
    if (reply) *reply = got;
    if (n > 0) {
      if (got == expected || got[0] == '\x06') return 0;
      run.DbgMsg(703, CutCrLf(expected).c_str(), CutCrLf(got).c_str());
      return 1;
    }
    if (n == 0 || n == -12) {
      timedOut = n == -12;
      std::this_thread::sleep_for(std::chrono::milliseconds(run.putInterval));
      continue;
    }
    return 4;
  }
  return timedOut ? 3 : 4;
}

// ---- serial -----------------------------------------------------------------

int SerialOpen(Run& run, int* systemError) {
  auto& t = *run.serial;
  std::string dev = korv::ComDevicePath(run.comPort);
  int err = 0;
  t.port = korv::SerialPort::Open(dev, true, &err);
  if (!t.port) {
    t.lastError = err;
    *systemError = err;
    run.Dbg("%s: CreateFile( %s ) Error. Code[%d]", "pdev_open", dev.c_str(), err);
    return 4;
  }
  int baud = run.baud;
  if (baud != 2400 && baud != 9600 && baud != 19200 && baud != 38400) baud = 9600;
  if (!t.port->Configure(static_cast<uint32_t>(baud), 8, korv::Parity::None, 1, false)) {
    t.lastError = t.port->LastError();
    run.Dbg("%s: %s() Error. Code = %d [%s]", "pdev_open", t.port->LastErrorFunc().c_str(), t.lastError,
            dev.c_str());
    return 2;
  }
  return 0;
}

void SerialClose(Run& run) {
  if (!run.serial || !run.serial->port) return;
  run.Dbg("%s: start.", "pdev_close");
  run.serial->port->PurgeRx();
  run.serial->port->PurgeTx();
  run.serial->port.reset();
  run.Dbg("%s: ended.", "pdev_close");
}

int SerialTransport::Write(Run& run, const std::string& text) {
  run.Dbg("%s: Write[%s]", "pdev_write", text.c_str());
  ssize_t n = port->Write(text, static_cast<uint32_t>(2 * run.writeTimeout * 1000));
  if (n == static_cast<ssize_t>(text.size())) return 0;
  lastError = n < 0 ? port->LastError() : ETIMEDOUT;
  run.writeFailed = true;
  if (n >= 0)
    run.Dbg("%s: WaitForSingleObject() return timeout. Code = %d", "pdev_iostart", lastError);
  else
    run.Dbg("%s: I/O(%s) Error. Code = %d", "pdev_iostart", "Write", lastError);
  return 4;
}

int SerialTransport::Read(Run& run, size_t count, std::string& out) {
  out.clear();
  for (size_t i = 0; i < count; ++i) {
    uint8_t b = 0;
    ssize_t n = port->Read(std::span<uint8_t>(&b, 1), static_cast<uint32_t>(run.recvTimeout * 1000));
    if (n != 1) {
      lastError = n < 0 ? port->LastError() : ETIMEDOUT;
      run.Dbg("%s: I/O(%s) Error. Code = %d", "pdev_iostart", "Read", lastError);
      return 4;
    }
    if (i == 0 && b == 0x06) {
      run.Dbg("%s: [%s]", "pdev_read", "ACK");
      out.push_back(static_cast<char>(b));
      return 5;
    }
    if (i == 0 && b == 0x15) {
      run.Dbg("%s: [%s]", "pdev_read", "NACK");
      out.push_back(static_cast<char>(b));
      return 6;
    }
    out.push_back(static_cast<char>(b));
  }
  run.Dbg("[%s]", CutCrLf(out).c_str());
  return 0;
}

int SerialTransport::Exchange(Run& run, const std::string& text, const std::string& expected) {
  run.Dbg("%s: start. senddata is %s. expected  str is %s.", "pdev_writer", text.c_str(), CutCrLf(expected).c_str());
  if (run.retry == 0) return 0;
  if (int rc = Write(run, text)) return rc;
  std::string got;
  int rc = Read(run, expected.size(), got);
  if (rc == 0) {
    lastReply = got;
    if (got == expected) return 0;
    run.Dbg("%s: we received unexpect str(%s).", "pdev_writer", CutCrLf(got).c_str());
    return 1;
  }
  if (rc == 5) return 0;
  if (rc == 6) return 1;
  return 4;
}

}  // namespace lampdrv
