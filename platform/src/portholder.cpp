#include "korv/portholder.h"

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace korv {

namespace {

// The socket inodes /proc/net/<table> lists on the port (TCP: listening only).
std::set<unsigned long> SocketsOn(const char* table, int port, bool listening) {
  std::set<unsigned long> out;
  std::ifstream in(std::string("/proc/net/") + table);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state, queues, timer, retr, uid, timeout;
    unsigned long inode = 0;
    if (!(f >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode)) continue;
    const size_t colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    if (std::strtol(local.c_str() + colon + 1, nullptr, 16) != port) continue;
    if (listening && state != "0A") continue;
    if (inode != 0) out.insert(inode);
  }
  return out;
}

}  // namespace

std::string PortHolders(int port, PortKind kind) {
  std::set<unsigned long> inodes;
  const bool tcp = kind == PortKind::Tcp;
  static constexpr const char* kTcp[] = {"tcp", "tcp6"};
  static constexpr const char* kUdp[] = {"udp", "udp6"};
  for (const char* t : tcp ? kTcp : kUdp)
    for (unsigned long i : SocketsOn(t, port, tcp)) inodes.insert(i);
  if (inodes.empty()) return {};
  std::string out;
  std::set<long> seen;
  DIR* proc = ::opendir("/proc");
  if (!proc) return {};
  while (dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (!end || *end != '\0' || pid <= 0) continue;
    const std::string fdDir = "/proc/" + std::string(e->d_name) + "/fd";
    DIR* fds = ::opendir(fdDir.c_str());
    if (!fds) continue;
    bool holds = false;
    while (dirent* f = ::readdir(fds)) {
      char target[64] = {};
      const std::string link = fdDir + "/" + f->d_name;
      const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 8) continue;
      const std::string t(target, static_cast<size_t>(n));
      if (t.rfind("socket:[", 0) != 0) continue;
      if (inodes.count(std::strtoul(t.c_str() + 8, nullptr, 10))) {
        holds = true;
        break;
      }
    }
    ::closedir(fds);
    if (!holds || !seen.insert(pid).second) continue;
    std::string comm;
    std::ifstream c("/proc/" + std::string(e->d_name) + "/comm");
    std::getline(c, comm);
    if (!out.empty()) out += ", ";
    out += "pid " + std::to_string(pid) + (comm.empty() ? std::string() : " (" + comm + ")");
  }
  ::closedir(proc);
  return out;
}

}  // namespace korv
