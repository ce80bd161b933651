/*
 * Moves messages over TCP sockets for the door: it opens the listening socket, reads one message
 * per connection and ends connections that are turned away. A message has no length field; the
 * peer's end of sending closes it, so reading goes on until recv gives 0, a bound is passed or a
 * call fails. The password helpers then work on the whole text in memory and cut the matching line
 * out of it. Nothing here keeps state between calls; the caller owns each fd until Refuse or
 * RefuseWith closes it.
 */
#include "netrecv/wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace korv::netrecv {

// A length of 0 stands for the peer's end and completes the message, even an empty one. Done and
// TooLarge are final: later bytes are ignored. A message of exactly max_ bytes still fits.
Framer::State Framer::Feed(const char* data, size_t n) {
  if (state_ != State::More) return state_;
  if (n == 0) return state_ = State::Done;
  if (msg_.size() + n > max_) {
    msg_.clear();
    return state_ = State::TooLarge;
  }
  msg_.append(data, n);
  return state_;
}

RecvResult ReceiveMessage(int fd, std::string& out, size_t max, int timeoutMs) {
  return ReceiveMessage(fd, out, RecvBounds{max, -1, timeoutMs}, nullptr);
}

// Out is written only on Ok, and is empty when the peer ended without sending. On Error the
// failing call's errno is left for the caller, which Door::Run reads straight after.
RecvResult ReceiveMessage(int fd, std::string& out, const RecvBounds& b, std::atomic<bool>* spoke) {
  Framer f(b.max);
  const auto start = std::chrono::steady_clock::now();
  const auto until = start + std::chrono::milliseconds(b.wholeMs);
  // The first-byte bound can only shorten the wait. With 5000 and 30000 ms, silence ends at 5 s,
  // while a byte at 4 s moves the deadline to 30 s from the start, not from that byte.
  const auto firstBy = b.firstBytesMs < 0 ? until : std::min(until, start + std::chrono::milliseconds(b.firstBytesMs));
  bool any = false;
  char buf[65536];
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>((any ? until : firstBy) - now).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0) return any ? RecvResult::TimedOut : RecvResult::Silent;
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return RecvResult::Error;
    if (r == 0) continue;  // the deadline is looked at above
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Readiness can prove empty by the time of the read; going round again keeps the deadline in
    // force.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return RecvResult::Error;
    if (n > 0 && !any) {
      any = true;
      if (spoke) spoke->store(true);
    }
    switch (f.Feed(buf, static_cast<size_t>(n))) {
      case Framer::State::More:
        break;
      case Framer::State::TooLarge:
        return RecvResult::TooLarge;
      case Framer::State::Done:
        out = std::move(f.Message());
        return RecvResult::Ok;
    }
  }
}

namespace {
// Constant time over the password's length.
bool BeginsWith(std::string_view line, std::string_view pw) {
  if (line.size() < pw.size()) return false;
  unsigned char diff = 0;
  // Differences are gathered rather than stopping at the first, so the time does not tell how many
  // characters matched. An empty pw would match any line, hence the callers' check.
  for (size_t i = 0; i < pw.size(); ++i) diff |= static_cast<unsigned char>(line[i] ^ pw[i]);
  return diff == 0;
}
}  // namespace

namespace {
// The line [begin, end) less its LF or CR LF is exactly pw.
bool LineIs(std::string_view msg, size_t begin, size_t end, std::string_view pw) {
  if (end > begin && msg[end - 1] == '\n') --end;
  if (end > begin && msg[end - 1] == '\r') --end;
  // The lengths must agree too, or a longer line starting with pw would pass.
  return end - begin == pw.size() && BeginsWith(msg.substr(begin, end - begin), pw);
}
size_t LineEnd(std::string_view msg, size_t begin) {
  const size_t lf = msg.find('\n', begin);
  return lf == std::string_view::npos ? msg.size() : lf + 1;
}
}  // namespace

bool TakeAgentPasswordLine(std::string& msg, std::string_view pw) {
  if (pw.empty() || msg.empty()) return false;
  // A view into msg, stale once take erases; so each successful take returns at once.
  const std::string_view m(msg);
  auto take = [&](size_t begin, size_t end) {
    if (begin >= m.size() || !LineIs(m, begin, end, pw)) return false;
    msg.erase(begin, end - begin);
    return true;
  };
  // Behind the header, as agents relay a message.
  for (size_t pos = 0; pos < m.size();) {
    const size_t end = LineEnd(m, pos);
    const std::string_view line = m.substr(pos, end - pos);
    if (line == "\n" || line == "\r\n") {
      // Only the line right after the first blank one counts: "A: 1\n\npw\nbody" becomes "A:
      // 1\n\nbody". Later blank lines belong to the body.
      if (end < m.size() && take(end, LineEnd(m, end))) return true;
      break;
    }
    pos = end;
  }
  // Ahead of everything, as the line daemon and the file monitor write it.
  if (take(0, LineEnd(m, 0))) return true;
  // Last, as the alive checks append it.
  const size_t stop = m.size() - (m.back() == '\n' ? 1 : 0);
  size_t last = 0;
  if (stop > 0) {
    const size_t lf = m.rfind('\n', stop - 1);
    last = lf == std::string_view::npos ? 0 : lf + 1;
  }
  // A start of 0 means the message is a single line, already tried above.
  return last > 0 && take(last, m.size());
}

// Unlike TakeAgentPasswordLine, this looks at the last line only and insists on its LF.
// "x\npw\r\n" becomes "x\n"; a message that is nothing but the password line becomes empty.
bool StripTrailingPasswordLine(std::string& msg, std::string_view pw) {
  if (pw.empty() || msg.empty() || msg.back() != '\n') return false;
  size_t end = msg.size() - 1;
  if (end > 0 && msg[end - 1] == '\r') --end;
  // With end at 0, end - 1 would wrap round and the search would find the final LF itself, putting
  // begin past end.
  const size_t lf = end == 0 ? std::string::npos : msg.rfind('\n', end - 1);
  const size_t begin = lf == std::string::npos ? 0 : lf + 1;
  if (end - begin != pw.size() || !BeginsWith(std::string_view(msg.data() + begin, end - begin), pw)) return false;
  msg.erase(begin);
  return true;
}

std::string PeerAddress(const sockaddr_storage& a) {
  char buf[INET6_ADDRSTRLEN] = "?";
  if (a.ss_family == AF_INET) {
    auto* s = reinterpret_cast<const sockaddr_in*>(&a);
    ::inet_ntop(AF_INET, &s->sin_addr, buf, sizeof buf);
  } else if (a.ss_family == AF_INET6) {
    auto* s = reinterpret_cast<const sockaddr_in6*>(&a);
    // An IPv4 peer on the IPv6 socket is written as plain IPv4, from the last four of the 16
    // bytes, so the door counts its places under the same text either way.
    if (IN6_IS_ADDR_V4MAPPED(&s->sin6_addr)) ::inet_ntop(AF_INET, &s->sin6_addr.s6_addr[12], buf, sizeof buf);
    else ::inet_ntop(AF_INET6, &s->sin6_addr, buf, sizeof buf);
  }
  return buf;
}

std::string PeerText(const sockaddr_storage& a) {
  int port = 0;
  if (a.ss_family == AF_INET) port = ntohs(reinterpret_cast<const sockaddr_in*>(&a)->sin_port);
  else if (a.ss_family == AF_INET6) port = ntohs(reinterpret_cast<const sockaddr_in6*>(&a)->sin6_port);
  return PeerAddress(a) + ":" + std::to_string(port);
}

void Refuse(int fd) {
  // Linger on with zero time makes close send a reset and discard unsent data, so the peer cannot
  // take it for a normal end.
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

// Blocks the calling thread for up to about a second, and fd is closed on every path.
void RefuseWith(int fd, std::string_view reason) {
  const std::string line = std::string(kRefusalPrefix) + std::string(reason) + "\n";
  // A short line on an idle connection: sent at once, or not at all. The
  // sender closes once it has read it; one that does not read replies gets
  // the reset after a second, as from Refuse.
  if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(line.size())) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      pollfd p{fd, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      char buf[256];
      const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      // What the peer still sends is read and thrown away; its close or a real error ends the wait
      // early.
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
    }
  }
  Refuse(fd);
}

// Room for the connections a flood makes between two accepts, so that a
// polite peer's is never dropped before the door sees it.
constexpr int kBacklog = 512;

// One IPv6 socket with V6ONLY off serves both families; if any step of that fails, plain IPv4 is
// tried. Only a failure of the second try fills why and returns -1.
int Listen(int port, std::string& why) {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    int off = 0, on = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, kBacklog) == 0) return fd;
    ::close(fd);
  }
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    const int err = errno;
    why = "socket() Error.Code[" + std::to_string(err) + "]";
    errno = err;
    return -1;
  }
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, kBacklog) != 0) {
    // Saved first, as building the text and closing the socket may change errno, which the caller
    // gets back.
    const int err = errno;
    why = "bind() Error.Code[" + std::to_string(err) + "] Port[" + std::to_string(port) + "]";
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

}  // namespace korv::netrecv
