#include "korv/journal.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

namespace korv::journal {

namespace {

constexpr char kSocket[] = "/run/systemd/journal/socket";
constexpr int kSendBoundMs = 50;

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
  const int fd = Socket();
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, kSocket, sizeof kSocket);
  for (int round = 0; round < 2; ++round) {
    const ssize_t n = ::sendto(fd, payload.data(), payload.size(), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    if (n >= 0) return true;
    if (errno != EAGAIN && errno != EINTR) return false;
    // A journal behind on its socket: a short wait, never the caller's whole line.
    pollfd p{fd, POLLOUT, 0};
    (void)::poll(&p, 1, kSendBoundMs);
  }
  return false;
}

}  // namespace korv::journal
