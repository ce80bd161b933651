#include "korv/test/ports.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace korv::test {
namespace {

// Local ports of every socket in the kernel's tables, listeners, connections
// and TIME_WAIT alike.
std::set<uint16_t> PortsInUse() {
  std::set<uint16_t> used;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6", "/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // column names
    while (std::getline(in, line)) {
      std::istringstream row(line);
      std::string slot, local;
      if (!(row >> slot >> local)) continue;
      const size_t colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      used.insert(static_cast<uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16)));
    }
  }
  return used;
}

// The folder of the port locks: the one the run made for all its tests
// (KORV_TEST_PORTS_DIR: scripts/test and scripts/fuzz make it under the
// run's own scratch and remove it), else one in the test's TMPDIR. Never a
// fixed /tmp path: nothing a test makes outlives its scratch.
std::string LockFolder() {
  if (const char* run = std::getenv("KORV_TEST_PORTS_DIR"); run && *run) return run;
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/korvtest-ports";
}

// Tests running side by side draw from one range and bind a while after the
// draw: each port drawn is held for this process by a lock on a file of its
// own (released when the process ends), so no other test of the run takes
// it. Runs side by side are kept apart by their network namespaces
// (scripts/test gives each run one of its own).
int Reserve(uint16_t port) {
  static const std::string dir = LockFolder();
  if (::mkdir(dir.c_str(), 01777) == 0) ::chmod(dir.c_str(), 01777);  // the umask would keep other users out
  const std::string name = dir + "/" + std::to_string(port);
  const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return -2;  // no lock folder: the table check alone
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

uint16_t FreePortBlock(int count) {
  static std::mt19937 rng(static_cast<uint32_t>(::getpid()) * 2654435761u ^
                          static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  // From 20000 up to the kernel's range, the whole block below it.
  static const uint32_t top = [] {
    uint32_t low = 0, high = 0;
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    if (in >> low >> high && low > 25000 && low <= 65535) return low;
    return 50000u;
  }();
  static std::mutex mu;
  static std::vector<int> held;  // released when the process ends
  std::lock_guard lk(mu);
  if (count < 1 || 20000u + static_cast<uint32_t>(count) >= top) return 0;
  const uint32_t span = top - 20000 - static_cast<uint32_t>(count);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const uint16_t base = static_cast<uint16_t>(20000 + rng() % span);
    // Locks first, then the tables: a port locked by another test may be
    // between its draw and its bind.
    std::vector<int> locks;
    bool all = true;
    for (int i = 0; i < count && all; ++i) {
      const int fd = Reserve(static_cast<uint16_t>(base + i));
      if (fd == -1) all = false;
      else if (fd >= 0) locks.push_back(fd);
    }
    if (all) {
      const std::set<uint16_t> used = PortsInUse();
      for (int i = 0; i < count && all; ++i) all = used.count(static_cast<uint16_t>(base + i)) == 0;
    }
    if (!all) {
      for (int fd : locks) ::close(fd);
      continue;
    }
    held.insert(held.end(), locks.begin(), locks.end());
    return base;
  }
  return 0;
}

int FreePort() { return FreePortBlock(1); }

bool PortBound(uint16_t port) { return PortsInUse().count(port) != 0; }

}  // namespace korv::test
