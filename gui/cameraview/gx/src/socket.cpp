/*
 * Opens TCP connections and moves whole messages over a non-blocking socket, with poll doing the
 * waiting so that time limits hold. GxNet frames each message as a fixed header followed by as
 * many payload bytes as the header announces. Another thread may call Abort at any time: the send
 * and receive loops look at fd_ and aborted_ again on each turn.
 */
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "korv/camgx/net.h"

namespace korv::camgx {

namespace {
using Clock = std::chrono::steady_clock;
int MsSince(Clock::time_point t) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// One non-blocking connect to one address, waiting at most ms.
int TryConnect(const addrinfo* ai, int ms) {
  // Returns the descriptor, or the negated errno on failure. The socket stays non-blocking
  // afterwards, which the send and receive loops rely on.
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
  if (fd < 0) return -errno;
  if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) return fd;
  if (errno != EINPROGRESS) {
    // Saved first, because close may overwrite errno.
    const int e = errno;
    ::close(fd);
    return -e;
  }
  pollfd p{fd, POLLOUT, 0};
  // A negative time would make poll wait for ever, so it becomes 0.
  const int r = ::poll(&p, 1, ms < 0 ? 0 : ms);
  int err = ETIMEDOUT;
  if (r > 0) {
    socklen_t len = sizeof err;
    // Being writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err == 0) return fd;
  }
  ::close(fd);
  return -err;
}
}  // namespace

// Goes through the address list again and again until one answers or timeoutMs has passed. The
// name lookup is neither retried nor counted in that time, since the clock starts after it.
bool GxSocket::Connect(const std::string& name, int timeoutMs) {
  Disconnect();
  aborted_ = false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string host = name.empty() ? "localhost" : name;
  const std::string port = std::to_string(port_);
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list); rc != 0) {
    // errno means something here only when getaddrinfo returns EAI_SYSTEM.
    SetError(rc == EAI_SYSTEM ? SysCode(errno) : NameCode(rc), "GxSocket::Connect");
    return false;
  }
  const auto start = Clock::now();
  int last = ETIMEDOUT;
  for (;;) {
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
      const int left = timeoutMs - MsSince(start);
      // No address gets more than a second, so a silent first one leaves time for the next: with
      // 5000 ms, two silent addresses are each tried more than once.
      const int fd = TryConnect(ai, left > 1000 ? 1000 : left);
      if (fd >= 0) {
        ::freeaddrinfo(list);
        fd_ = fd;
        ClearError();
        return true;
      }
      last = -fd;
    }
    // Stops when another pause would pass the limit: at 2950 of 3000 ms, 3050 is too late. The
    // error reported is that of the last address tried.
    if (aborted_ || MsSince(start) + 100 > timeoutMs) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::freeaddrinfo(list);
  SetError(SysCode(last), "GxSocket::Connect");
  return false;
}

void GxSocket::Disconnect() {
  // The exchange hands the descriptor to one caller only, so two threads cannot close it twice.
  const int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

void GxSocket::Abort() {
  // The flag is set before the shutdown, so a loop woken by it finds the flag. The descriptor is
  // not closed here, as its number could be reused while another thread still works with it. The
  // flag holds until the next Connect.
  aborted_ = true;
  const int fd = fd_.load();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

bool GxSocket::WaitForReceive(int ms) {
  // Without a connection the descriptor is -1, which poll ignores, so the wait simply times out.
  pollfd p{fd_.load(), POLLIN, 0};
  int r;
  do r = ::poll(&p, 1, ms);
  while (r < 0 && errno == EINTR);
  if (r < 0) {
    SetError(SysCode(errno), "GxSocket::WaitForReceive");
    return false;
  }
  if (r == 0) {
    SetError(kErrTimeout, "GxSocket::WaitForReceive");
    return false;
  }
  return true;
}

// True means that the system took every byte. After false a part may already be sent, so the
// message cannot just be repeated on the same connection.
bool GxSocket::SendBytes(const void* bytes, size_t count) {
  ClearError();
  const auto* p = static_cast<const uint8_t*>(bytes);
  auto progress = Clock::now();
  while (count > 0) {
    const int fd = fd_.load();
    if (fd < 0 || aborted_) {
      SetError(SysCode(EPIPE), "GxSocket::SendData");
      return false;
    }
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE, which would end the
    // process by default.
    const ssize_t n = ::send(fd, p, count, MSG_NOSIGNAL);
    if (n > 0) {
      p += n;
      count -= static_cast<size_t>(n);
      progress = Clock::now();
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      SetError(SysCode(errno), "GxSocket::SendData");
      return false;
    }
    // The limit runs from the last byte that moved, not from the start, so a slow but steady
    // transfer may take longer in total.
    const int left = noProgressMs - MsSince(progress);
    if (left <= 0) {
      SetError(kErrTimeout, "GxSocket::SendData");
      return false;
    }
    pollfd pf{fd, POLLOUT, 0};
    ::poll(&pf, 1, left);
  }
  return true;
}

bool GxSocket::ReceiveBytes(void* bytes, size_t count, int timeoutMs) {
  ClearError();
  // An empty payload must succeed without touching the socket.
  if (count == 0) return true;
  if (timeoutMs > 0 && !WaitForReceive(timeoutMs)) return false;
  auto* p = static_cast<uint8_t*>(bytes);
  // Without a time-out the first read does not wait; the no-progress limit
  // runs from here either way, so a peer that stalls is given up.
  auto progress = Clock::now();
  while (count > 0) {
    const int fd = fd_.load();
    if (fd < 0 || aborted_) {
      SetError(SysCode(ECONNABORTED), "GxSocket::ReceiveData");
      return false;
    }
    const ssize_t n = ::recv(fd, p, count, 0);
    if (n > 0) {
      p += n;
      count -= static_cast<size_t>(n);
      progress = Clock::now();
      continue;
    }
    if (n == 0) {
      // The peer closed: nothing more will come.
      SetError(kErrTimeout, "GxSocket::ReceiveData");
      return false;
    }
    if (errno != EAGAIN && errno != EINTR) {
      SetError(SysCode(errno), "GxSocket::ReceiveData");
      return false;
    }
    const int left = noProgressMs - MsSince(progress);
    if (left <= 0) {
      SetError(kErrTimeout, "GxSocket::ReceiveData");
      return false;
    }
    pollfd pf{fd, POLLIN, 0};
    ::poll(&pf, 1, left);
  }
  return true;
}

bool GxNet::SendMessage(const GxBuffer& buf) {
  std::vector<uint8_t> out(kHeaderSize + buf.Length());
  MsgHeader h = buf.header;
  // The length comes from the buffer, whatever the caller's header says; only the copy is changed.
  h.length = static_cast<int32_t>(buf.Length());
  EncodeHeader(h, out.data());
  if (buf.Length()) std::copy(buf.Data(), buf.Data() + buf.Length(), out.begin() + kHeaderSize);
  return SendBytes(out.data(), out.size());
}

bool GxNet::ReceiveMessage(GxBuffer& buf, int timeoutMs) {
  uint8_t raw[kHeaderSize];
  if (!ReceiveBytes(raw, sizeof raw, timeoutMs)) return false;
  const MsgHeader h = DecodeHeader(raw);
  // Checked before the length is used as a size, since it comes from the peer.
  if (!PayloadFits(h, buf.Room())) {
    SetError(LibCode(557), "GxNet::ReceiveData");
    // The unread payload would be taken for the next header, so the connection cannot go on.
    Disconnect();
    return false;
  }
  if (!buf.SetLength(static_cast<size_t>(h.length))) {
    TakeError(buf);
    SetError(ErrorCode(), "GxNet::ReceiveData");
    return false;
  }
  buf.header = h;
  // The header and length are already set here, so the buffer's content counts only when this
  // returns true.
  return ReceiveBytes(buf.Data(), buf.Length(), 0);
}

}  // namespace korv::camgx
