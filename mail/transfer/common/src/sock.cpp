#include "mailxfer/sock.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace korv::mxfer {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for the socket to be ready for events. 1 ready, -1 time-out or
// abort, 0 the wait itself failed.
int WaitReady(SocketBlock& b, short events, Clock::time_point deadline, const char* me) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      LogPrintf(b.log, "%s :WSAWaitForMultipleEvents() TimeOut. [%d ms]", me, b.ioTimeoutMs);
      return -1;
    }
    pollfd p[2] = {{b.fd, events, 0}, {b.abort ? b.abort->Fd() : -1, POLLIN, 0}};
    int n = ::poll(p, b.abort ? 2 : 1, static_cast<int>(std::min<int64_t>(left, 1 << 30)));
    if (n < 0) {
      if (errno == EINTR) continue;
      LogPrintf(b.log, "%s :WSAWaitForMultipleEvents() Failed. ErrCode=%d.", me, errno);
      return 0;
    }
    if (b.abort && (p[1].revents & POLLIN)) {
      LogPrintf(b.log, "%s :Cancelled. [%s]", me, b.peerAddr.c_str());
      return -1;
    }
    if (n > 0 && p[0].revents != 0) return 1;
  }
}

}  // namespace

std::unique_ptr<SocketBlock> SOCK_Initialize() { return std::make_unique<SocketBlock>(); }

void SOCK_Shutdown(SocketBlock& block) {
  if (block.fd < 0) return;
  ::shutdown(block.fd, SHUT_RDWR);
  ::close(block.fd);
  block.fd = -1;
  LogPrintf(block.log, "%s :Closed. [%s:%d]", "SOCK_Shutdown", block.peerAddr.c_str(), block.port);
}

int SOCK_SendData(SocketBlock& block, const char* data, size_t length, size_t& sent) {
  static const char* const kMe = "SOCK_SendData";
  sent = 0;
  if (block.fd < 0) return -1;
  const auto deadline = Clock::now() + std::chrono::milliseconds(block.ioTimeoutMs);
  while (sent < length) {
    ssize_t n = ::send(block.fd, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int w = WaitReady(block, POLLOUT, deadline, kMe);
      if (w != 1) return w;
      continue;
    }
    LogPrintf(block.log, "%s :WSASend() Failed. ErrCode=%d.", kMe, errno);
    return -1;
  }
  return 1;
}

int SOCK_RecvData(SocketBlock& block, char* buffer, size_t size, size_t& received) {
  static const char* const kMe = "SOCK_RecvData";
  received = 0;
  if (block.fd < 0) return -1;
  const auto deadline = Clock::now() + std::chrono::milliseconds(block.ioTimeoutMs);
  for (;;) {
    ssize_t n = ::recv(block.fd, buffer, size, MSG_DONTWAIT);
    if (n >= 0) {
      received = static_cast<size_t>(n);
      return 1;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      int w = WaitReady(block, POLLIN, deadline, kMe);
      if (w != 1) return w;
      continue;
    }
    LogPrintf(block.log, "%s :WSARecv() Failed. ErrCode=%d.", kMe, errno);
    return -1;
  }
}

int KorSmtp_Sock_ReceiveLine(SocketBlock& b, std::string& line, size_t size) {
  line.clear();
  if (b.bufPos >= b.buffer.size()) {
    b.buffer.resize(kSockReadChunk + 1);
    b.bufPos = 0;
    size_t got = 0;
    if (SOCK_RecvData(b, b.buffer.data(), kSockReadChunk, got) != 1 || got == 0) {
      b.buffer.clear();
      return -1;
    }
    b.buffer.resize(got);
    if (b.buffer.back() == '\r') {
      // take the line feed with its carriage return
      char one = 0;
      size_t more = 0;
      if (SOCK_RecvData(b, &one, 1, more) != 1 || more == 0) {
        b.buffer.clear();
        return -1;
      }
      b.buffer += one;
    }
  }
  const size_t from = b.bufPos;
  size_t end = b.buffer.find_first_of("\r\n", from);
  if (end == std::string::npos) {
    line.assign(b.buffer, from, std::min(size, b.buffer.size() - from));
    b.buffer.clear();
    b.bufPos = 0;
    return 0;
  }
  line.assign(b.buffer, from, std::min(size, end - from));
  size_t next = end + 1;
  if (b.buffer[end] == '\r' && next < b.buffer.size() && b.buffer[next] == '\n') ++next;
  b.bufPos = next;
  return 1;
}

}  // namespace korv::mxfer
