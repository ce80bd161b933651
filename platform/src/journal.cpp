#include "korv/journal.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace korv::journal {

namespace {

constexpr char kSocket[] = "/run/systemd/journal/socket";
constexpr int kSendBoundMs = 50;

// Where no journal listens (no socket there, or nobody bound to it), every
// line would try it in vain: the absence is noted and the socket tried
// again only after kAbsentRetry. Monotonic milliseconds; 0: not noted.
std::atomic<int64_t> g_absentUntilMs{0};

int64_t NowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool NoListener(int error) { return error == ENOENT || error == ECONNREFUSED || error == ENOTDIR; }

int Socket() {
  // One per process, kept; a forked child shares it, which a datagram allows.
  static std::mutex mu;
  static int fd = -1;
  std::lock_guard lock(mu);
  if (fd < 0) fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  return fd;
}

void Append(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  if (value.find('\n') == std::string_view::npos) {
    out += '=';
    out.append(value);
  } else {
    // The binary-safe form: the name, a line end, the length (64 bits,
    // little-endian), the value.
    out += '\n';
    uint64_t n = value.size();
    for (int i = 0; i < 8; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
    out.append(value);
  }
  out += '\n';
}

}  // namespace

bool Send(const std::vector<Field>& fields) {
  std::string payload;
  bool named = false;
  for (const auto& [name, value] : fields) {
    if (name.empty()) continue;
    if (name == "SYSLOG_IDENTIFIER") named = true;
    Append(payload, name, value);
  }
  if (!named) Append(payload, "SYSLOG_IDENTIFIER", program_invocation_short_name);
  const int64_t absentUntil = g_absentUntilMs.load(std::memory_order_relaxed);
  if (absentUntil != 0 && NowMs() < absentUntil) return false;
  const int fd = Socket();
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, kSocket, sizeof kSocket);
  for (int round = 0; round < 2; ++round) {
    const ssize_t n = ::sendto(fd, payload.data(), payload.size(), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    if (n >= 0) {
      if (absentUntil != 0) g_absentUntilMs.store(0, std::memory_order_relaxed);
      return true;
    }
    if (NoListener(errno)) {
      const auto retry = std::chrono::duration_cast<std::chrono::milliseconds>(kAbsentRetry).count();
      g_absentUntilMs.store(NowMs() + retry, std::memory_order_relaxed);
      return false;
    }
    if (errno != EAGAIN && errno != EINTR) return false;
    // A journal behind on its socket: a short wait, never the caller's whole line.
    pollfd p{fd, POLLOUT, 0};
    (void)::poll(&p, 1, kSendBoundMs);
  }
  return false;
}

}  // namespace korv::journal
