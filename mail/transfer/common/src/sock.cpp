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
      b.timedOut = true;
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
  if (!block.door) ::close(block.fd);
  block.fd = -1;
  LogPrintf(block.log, "%s :Closed. [%s:%d]", "SOCK_Shutdown", block.peerAddr.c_str(), block.port);
}

int SOCK_SendData(SocketBlock& block, const char* data, size_t length, size_t& sent) {
  static const char* const kMe = "SOCK_SendData";
  sent = 0;
  block.timedOut = false;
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
  // An answer sent: the peer's turn.
  if (block.door) block.door->Asked();
  return 1;
}

int SOCK_RecvData(SocketBlock& block, char* buffer, size_t size, size_t& received) {
  static const char* const kMe = "SOCK_RecvData";
  received = 0;
  block.timedOut = false;
  if (block.fd < 0) return -1;
  const auto deadline = Clock::now() + std::chrono::milliseconds(block.ioTimeoutMs);
  for (;;) {
    ssize_t n = ::recv(block.fd, buffer, size, MSG_DONTWAIT);
    if (n >= 0) {
      received = static_cast<size_t>(n);
      if (block.door) block.door->Received(received);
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
  if (size == 0) size = 1;
  for (;;) {
    size_t end = b.buffer.find('\n', b.bufPos);
    if (end != std::string::npos && end - b.bufPos <= size + 1) {
      size_t len = end - b.bufPos;
      const bool crlf = len > 0 && b.buffer[end - 1] == '\r';
      if (crlf) --len;
      if (len <= size) {
        line.assign(b.buffer, b.bufPos, len);
        b.lineEndCrLf = crlf;
        b.bufPos = end + 1;
        return 1;
      }
    }
    if (b.buffer.size() - b.bufPos > size) {
      // a line longer than the caller's buffer: hand out a chunk, never
      // parting a carriage return from its line feed
      size_t len = size;
      if (b.buffer[b.bufPos + len - 1] == '\r' && len > 1) --len;
      line.assign(b.buffer, b.bufPos, len);
      b.bufPos += len;
      return 0;
    }
    // an incomplete line stays in the buffer and the read goes on
    if (b.bufPos > 0) {
      b.buffer.erase(0, b.bufPos);
      b.bufPos = 0;
    }
    const size_t have = b.buffer.size();
    b.buffer.resize(have + kSockReadChunk);
    size_t got = 0;
    if (SOCK_RecvData(b, b.buffer.data() + have, kSockReadChunk, got) != 1 || got == 0) {
      b.buffer.clear();
      return -1;
    }
    b.buffer.resize(have + got);
  }
}

}  // namespace korv::mxfer
