/*
 * Builds ping runs behind an owning pointer and prepares the loopback for tests, reading /proc and
 * setting interface flags through a short-lived socket. Failures come back as false, leaving the
 * caller to skip or fail.
 */
#include "ping_support.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace pingtest {

PingPtr MakePing(const std::vector<const char*>& targets, int pauseRequestMs, int pausePassMs, int passes,
                 Replies* replies, const KS_PING_LOG* log) {
  return PingPtr(KS_Ping_Create(targets.data(), static_cast<int>(targets.size()), pauseRequestMs, pausePassMs, passes,
                                replies ? &Replies::Callback : nullptr, replies, log));
}

bool HaveIpv6Loopback() {
  std::ifstream f("/proc/net/if_inet6");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("00000000000000000000000000000001", 0) == 0) return true;
  return false;
}

bool BringLoopbackUp() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  if (ok) {
    // SIOCSIFFLAGS replaces the whole flag set, so the new bits are added to the flags just read.
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
    ok = ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  }
  ::close(fd);
  return ok;
}

bool WriteProcSys(const std::string& path, const std::string& value) {
  std::ofstream f(path);
  f << value;
  // The write is buffered; without the flush a value the kernel rejects would go unnoticed in the
  // result.
  f.flush();
  return static_cast<bool>(f);
}

}  // namespace pingtest
