// Network messages: one TCP connection per text, delivered when the
// receiver has read everything and closed its side.
#include "netmessenger.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "korv/services.h"

namespace {

constexpr int kDefaultPort = 35001;
// Every wait gets a fresh 5000 ms, so a long text may take longer in all as long as each step
// makes progress.
constexpr int kStepMs = 5000;
constexpr size_t kMaxText = 1 << 20;

// True means the next call on the socket will not block, not that it will succeed: poll also
// returns for errors and hang-ups, which the following getsockopt, send or recv then reports. A
// time-out leaves errno untouched, so it is set here.
bool WaitFd(int fd, short ev, int ms) {
  pollfd p{fd, ev, 0};
  int n;
  do {
    n = ::poll(&p, 1, ms);
  } while (n < 0 && errno == EINTR);
  if (n == 0) errno = ETIMEDOUT;
  return n > 0;
}

int ConnectTo(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_family = AF_UNSPEC;
  addrinfo* res = nullptr;
  const std::string ps = std::to_string(port);
  if (::getaddrinfo(host.c_str(), ps.c_str(), &hints, &res) != 0 || !res) {
    errno = EHOSTUNREACH;
    return -1;
  }
  int fd = -1, err = ECONNREFUSED;
  for (addrinfo* a = res; a; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    // Writable only means the attempt has ended; SO_ERROR tells how. A refused port gives
    // ECONNREFUSED there, and the loop goes on to the next address.
    if (errno == EINPROGRESS && WaitFd(fd, POLLOUT, kStepMs)) {
      int so = 0;
      socklen_t len = sizeof so;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so, &len);
      if (so == 0) break;
      err = so;
    } else {
      err = errno;
    }
    ::close(fd);
    // Without this, a failure on the last address would return a closed descriptor.
    fd = -1;
  }
  ::freeaddrinfo(res);
  // Set last, because close and freeaddrinfo may change errno.
  if (fd < 0) errno = err;
  return fd;
}

}  // namespace

extern "C" int NetMsgSend(const char* destination, int kind, const char* data) {
  if (!destination || !*destination || !data || (kind != 0 && kind != 1)) {
    errno = EINVAL;
    return 0;
  }
  std::string text;
  if (kind == 1) {
    std::ifstream in(data, std::ios::binary);
    if (!in) return 0;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    text = data;
  }
  if (text.size() > kMaxText) {
    errno = EFBIG;
    return 0;
  }
  std::string dest(destination), host = dest;
  int port = 0;
  if (!dest.empty() && dest.front() == '[') {
    const size_t close = dest.find(']');
    if (close == std::string::npos) {
      errno = EINVAL;
      return 0;
    }
    // For "[::1]:4000", close is 4, the host is the 3 characters from index 1, and the port text
    // starts at index 6.
    host = dest.substr(1, close - 1);
    if (close + 1 < dest.size()) {
      if (dest[close + 1] != ':') {
        errno = EINVAL;
        return 0;
      }
      port = std::atoi(dest.c_str() + close + 2);
    }
  } else if (dest.find(':') != std::string::npos && dest.find(':') == dest.rfind(':')) {
    // Exactly one colon separates a port; a bare IPv6 address such as "::1" has more and stays
    // whole as the host.
    host = dest.substr(0, dest.find(':'));
    port = std::atoi(dest.c_str() + dest.find(':') + 1);
  }
  if (host.empty() || port < 0 || port > 65535) {
    errno = EINVAL;
    return 0;
  }
  if (port == 0) port = korv::ServicePort("korvanemsg").value_or(kDefaultPort);
  const int fd = ConnectTo(host, port);
  if (fd < 0) return 0;
  bool ok = true;
  size_t done = 0;
  while (ok && done < text.size()) {
    if (!WaitFd(fd, POLLOUT, kStepMs)) {
      ok = false;
      break;
    }
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE that could end
    // the process.
    const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  // Closing only the sending side marks the end of the text while the receiver's answer can still
  // be read.
  if (ok) ok = ::shutdown(fd, SHUT_WR) == 0;
  while (ok) {
    if (!WaitFd(fd, POLLIN, kStepMs)) {
      ok = false;
      break;
    }
    char buf[256];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero is the receiver's normal close; a reset arrives as -1 with ECONNRESET. Bytes received
    // before that are discarded.
    if (n == 0) break;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) ok = false;
  }
  const int e = errno;
  ::close(fd);
  if (!ok) errno = e ? e : EIO;
  return ok ? 1 : 0;
}
