/*
 * Carries bytes to and from contact units over TCP and serial lines. Both links wait through
 * PollWithStop, which watches the stop descriptor beside the link's own, so a stop ends a wait
 * early. Over TCP, received data passes from ReadSome through RecvExact and RecvFramed to Recv,
 * and sent data from SendAll to WriteAll. Callers read a result above zero as a byte count and
 * anything else as a link code, with details in lastError_. Time-outs and framing are state of the
 * link and have to be set before the calls that depend on them.
 */
#include "korvcontact/link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "commiolib.h"
#include "korv/serial.h"

namespace korv::contact {

namespace {

// Steady clock, so that setting the system time neither stretches nor cuts a wait.
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Waits for events on fd, or the stop: 1 ready, kLinkTimeout, kLinkStopped
// or kLinkError (errno in *err). timeoutMs < 0: no limit.
int PollWithStop(int fd, short events, int stopFd, int timeoutMs, int* err) {
  pollfd p[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
  // Without a stop descriptor only the first entry is given to poll.
  const nfds_t n = stopFd >= 0 ? 2 : 1;
  // The end is fixed once, so interrupted waits do not start over: with 3000 ms and a signal after
  // 1200 ms, the next poll gets 1800.
  const int64_t end = timeoutMs < 0 ? 0 : NowMs() + timeoutMs;
  while (true) {
    int wait = -1;
    if (timeoutMs >= 0) {
      const int64_t left = end - NowMs();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    const int r = ::poll(p, n, wait);
    if (r < 0) {
      if (errno == EINTR) continue;
      *err = errno;
      return kLinkError;
    }
    if (r == 0) return kLinkTimeout;
    // Looked at before the link's own descriptor, so the stop wins when both are ready.
    if (n == 2 && (p[1].revents & POLLIN)) return kLinkStopped;
    // Hang-up and error flags count as ready too; the caller's next socket call then reports what
    // happened.
    if (p[0].revents) return 1;
  }
}

}  // namespace

// ---- TCP ----------------------------------------------------------------------

TcpLink::TcpLink(int stopFd) : stopFd_(stopFd) {}

TcpLink::~TcpLink() { Close(); }

// Takes over the descriptor, which the link closes when it is destroyed. The link is marked
// blocking: its waits have no time limit and end with data, a closed connection, an error or the
// stop.
std::unique_ptr<TcpLink> TcpLink::FromAccepted(int fd, std::string peerAddress, int stopFd) {
  auto l = std::make_unique<TcpLink>(stopFd);
  l->fd_ = fd;
  l->blocking_ = true;
  // Units are known by address only: the peer's name is its address.
  l->peerName_ = peerAddress;
  l->peerAddress_ = std::move(peerAddress);
  return l;
}

bool TcpLink::Open() {
  Close();
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) {
    lastError_ = errno;
    return false;
  }
  return true;
}

void TcpLink::Close() {
  // Setting fd_ to -1 afterwards makes a second Close harmless; the old number may belong to
  // another descriptor by then.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Connects within connectTimeoutMs, opening a socket first if there is none. On success the link
// is non-blocking, so later waits are bound by timeoutSec_. A failure leaves its reason in
// lastError_ as an errno value.
bool TcpLink::Connect(const std::string& address, int port, int connectTimeoutMs) {
  if (fd_ < 0 && !Open()) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  // Takes a numeric IPv4 address only; a host name ends here with EINVAL.
  if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
    lastError_ = EINVAL;
    return false;
  }
  peerAddress_ = address;
  peerName_ = address;
  // The descriptor is always non-blocking underneath; "blocking" only says
  // how long the link's receives wait.
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    if (errno != EINPROGRESS) {
      lastError_ = errno;
      return false;
    }
    int err = 0;
    const int r = PollWithStop(fd_, POLLOUT, stopFd_, connectTimeoutMs, &err);
    if (r != 1) {
      // The wait's own results are turned into errno values, so callers see one kind of code.
      lastError_ = r == kLinkTimeout ? ETIMEDOUT : r == kLinkStopped ? ECANCELED : err;
      return false;
    }
    socklen_t len = sizeof err;
    // Becoming writable only says that the attempt has ended; SO_ERROR tells whether it succeeded.
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) {
      lastError_ = err;
      return false;
    }
  }
  blocking_ = false;
  return true;
}

// After 60 idle seconds the system probes the peer every second. A link that waits without limit
// would otherwise not notice a peer that vanished without closing.
bool TcpLink::SetKeepAlive() {
  int on = 1, idle = 60, intvl = 1;
  if (::setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
      ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
      ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof intvl) != 0) {
    lastError_ = errno;
    return false;
  }
  return true;
}

int TcpLink::WaitFor(short events, int timeoutMs) {
  int err = 0;
  const int r = PollWithStop(fd_, events, stopFd_, timeoutMs, &err);
  if (r == kLinkError) lastError_ = err;
  return r;
}

// Returns as soon as some bytes are there, possibly fewer than max.
int TcpLink::ReadSome(uint8_t* buf, size_t max) {
  if (fd_ < 0) {
    lastError_ = EBADF;
    return kLinkError;
  }
  while (true) {
    const int w = WaitFor(POLLIN, blocking_ ? -1 : timeoutSec_ * 1000);
    if (w != 1) return w;
    const ssize_t n = ::recv(fd_, buf, max, 0);
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return kLinkClosed;
    // The wake-up brought no data, so wait again, with the full time-out.
    if (errno == EAGAIN || errno == EINTR) continue;
    // A reset by the peer is treated like an orderly close.
    if (errno == ECONNRESET) return kLinkClosed;
    lastError_ = errno;
    return kLinkError;
  }
}

// Sends first and waits only when the socket takes nothing more. Each wait has the full time-out,
// so a slow peer that keeps reading is not cut off.
int TcpLink::WriteAll(const uint8_t* data, size_t n) {
  if (fd_ < 0) {
    lastError_ = EBADF;
    return kLinkSendFailed;
  }
  size_t done = 0;
  while (done < n) {
    // With MSG_NOSIGNAL a closed peer gives an error here instead of a SIGPIPE that could end the
    // program.
    const ssize_t w = ::send(fd_, data + done, n - done, MSG_NOSIGNAL);
    if (w > 0) {
      done += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno != EAGAIN && errno != EINTR) {
      lastError_ = errno;
      return kLinkSendFailed;
    }
    // Nothing more could go: wait (a non-blocking link gives up after its
    // time-out without progress).
    const int r = WaitFor(POLLOUT, blocking_ ? -1 : timeoutSec_ * 1000);
    if (r == kLinkTimeout) return kLinkTimeout;
    if (r != 1) return r == kLinkStopped ? kLinkStopped : kLinkSendFailed;
  }
  return static_cast<int>(n);
}

// With framing on, the returned count covers the whole frame, not just the data. BinaryExchange
// expects exactly 3 and therefore needs framing off.
int TcpLink::SendAll(std::string_view data) {
  std::string framed;
  if (framed_) {
    auto f = MakeFrame(data);
    if (!f) return kLinkSendTooLong;
    framed = std::move(*f);
    // data now points into framed, which is declared outside the block so that it lives until
    // WriteAll is done.
    data = framed;
  }
  return WriteAll(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

// Returns n or the code that stopped it. The time-out applies to each piece, and bytes read before
// a failure are not reported.
int TcpLink::RecvExact(uint8_t* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    const int r = ReadSome(buf + got, n - got);
    if (r <= 0) return r;
    got += static_cast<size_t>(r);
  }
  return static_cast<int>(n);
}

int TcpLink::RecvFramed(std::string& out) {
  while (true) {
    uint8_t h[kFrameHeader];
    const int r = RecvExact(h, sizeof h);
    if (r <= 0) return r;
    const FrameHeader fh = ParseFrameHeader(std::span<const uint8_t, kFrameHeader>(h, kFrameHeader));
    switch (fh.kind) {
      case FrameHeader::kEmpty:
        // An empty frame carries nothing for the caller; the loop goes on to the next header.
        continue;
      case FrameHeader::kClose:
        return kLinkCloseFrame;
      case FrameHeader::kBad:
        return kLinkBadHeader;
      case FrameHeader::kTooLong:
        return kLinkRecvTooLong;
      case FrameHeader::kData:
        break;
    }
    out.resize(fh.length);
    const int d = RecvExact(reinterpret_cast<uint8_t*>(out.data()), fh.length);
    if (d <= 0) {
      // A frame broken off midway is not handed out in part.
      out.clear();
      return d;
    }
    return d;
  }
}

// Framed links give one frame's data per call. Unframed ones give whatever has arrived, which can
// be part of a report or several, so the caller has to put the pieces together.
int TcpLink::Recv(std::string& out) {
  out.clear();
  if (framed_) return RecvFramed(out);
  uint8_t buf[kMaxFrameData];
  const int r = ReadSome(buf, sizeof buf);
  if (r > 0) out.assign(reinterpret_cast<char*>(buf), static_cast<size_t>(r));
  return r;
}

// Reads one binary answer: two head bytes, then the rest. Without sendRequest it waits for what
// the unit sends by itself.
int BinaryExchange(TcpLink& link, bool sendRequest, uint8_t out[3]) {
  if (sendRequest) {
    const int s = link.SendAll(std::string_view(reinterpret_cast<const char*>(kBinSwitchRequest), 3));
    if (s == kLinkStopped) return kLinkStopped;
    if (s != 3) return kBinShortSend;
  }
  auto mapShort = [](int rc) {
    if (rc == kLinkStopped) return static_cast<int>(kLinkStopped);
    if (rc == kLinkClosed) return static_cast<int>(kBinClosed);
    if (rc == kLinkTimeout) return static_cast<int>(kBinTimeout);
    return static_cast<int>(kBinShortSend);
  };
  int rc = link.RecvExact(out, 2);
  if (rc != 2) return mapShort(rc);
  // The second head byte serves as the length of the next read, so the head is checked before it
  // is used; out has room for one byte more.
  const BinResult head = CheckBinaryHead(out[0], out[1]);
  if (head != kBinOk) return head;
  rc = link.RecvExact(out + 2, out[1]);
  if (rc != out[1]) return mapShort(rc);
  return kBinOk;
}

// ---- serial -------------------------------------------------------------------

SerialLink::SerialLink(int stopFd) : stopFd_(stopFd) {}

SerialLink::~SerialLink() { Close(); }

bool SerialLink::Open(int comNumber) {
  Close();
  const std::string name = "COM" + std::to_string(comNumber);
  channel_ = KOROpenCOM(name.c_str(), 4096, KOR_LINE_SERIAL);
  if (channel_ < 0) {
    lastError_ = errno;
    return false;
  }
  port_ = KORGetSerialPort(channel_);
  bool ok = port_ && port_->Configure(9600, 8, korv::Parity::None, 1, false);
  // Lines a pseudo-terminal lacks are tolerated by the port.
  ok = ok && port_->SetDtr(true) && port_->SetRts(false);
  if (!ok) {
    // Read before Close, which clears port_.
    lastError_ = port_ ? port_->LastError() : EINVAL;
    Close();
    return false;
  }
  return true;
}

void SerialLink::Close() {
  if (channel_ >= 0) KORCloseCOM(channel_);
  channel_ = -1;
  // The port is reached through the channel and is not released by itself; only the pointer is
  // dropped.
  port_ = nullptr;
}

// Discards output still waiting, then writes the data. A partial write counts as a failure.
int SerialLink::Send(std::string_view data) {
  if (!port_) {
    lastError_ = EBADF;
    return kLinkSendFailed;
  }
  port_->PurgeTx();
  // The port's write time-out: 10 ms per byte and 10 ms.
  const uint32_t bound = static_cast<uint32_t>(10 * data.size() + 10) + 1000;
  const ssize_t w = port_->Write(data, bound);
  if (w != static_cast<ssize_t>(data.size())) {
    lastError_ = port_->LastError();
    return kLinkSendFailed;
  }
  return static_cast<int>(w);
}

// Needs an open port, which Read checks. A timeoutSec_ of 0 waits without limit.
int SerialLink::ReadByte(uint8_t& c) {
  while (true) {
    int err = 0;
    const int r = PollWithStop(port_->Fd(), POLLIN, stopFd_, timeoutSec_ > 0 ? timeoutSec_ * 1000 : -1, &err);
    if (r == kLinkTimeout) {
      // Bytes pending in either direction are dropped, so they do not mix with the next exchange.
      port_->PurgeRx();
      port_->PurgeTx();
      return kLinkTimeout;
    }
    if (r == kLinkError) {
      lastError_ = err;
      return kLinkWaitFailed;
    }
    if (r != 1) return r;
    const ssize_t n = port_->Read(std::span<uint8_t>(&c, 1), 0);
    if (n == 1) return 1;
    if (n < 0) {
      lastError_ = port_->LastError();
      return kLinkError;
    }
    // Woken without data: wait again.
  }
}

// Collects bytes until n are there or a line ends. The time-out applies to each byte, not to the
// whole line.
int SerialLink::Read(size_t n, std::string& out) {
  out.clear();
  if (!port_) {
    lastError_ = EBADF;
    return kLinkError;
  }
  if (n == 0) return kLinkError;
  while (true) {
    uint8_t c = 0;
    const int r = ReadByte(c);
    if (r != 1) return r;
    out += static_cast<char>(c);
    if (c == '\n' && out.size() >= 2 && out[out.size() - 2] == '\r') {
      // The line end stays with the line: the report scanner needs it.
      if (out.size() - 1 >= 3) return static_cast<int>(out.size());
      out.clear();
      continue;
    }
    if (out.size() >= n) return static_cast<int>(out.size());
  }
}

}  // namespace korv::contact
