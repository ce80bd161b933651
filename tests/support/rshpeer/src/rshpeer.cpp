#include "rshpeer/rshpeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "korv/process.h"

namespace rshpeer {

namespace fs = std::filesystem;

namespace {

bool PortOpen() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(514);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

RshPeer::RshPeer(const fs::path& workDir, const std::string& unitBody, const std::vector<std::string>& accounts) {
  dir_ = workDir / "rshpeer";
  fs::create_directories(dir_ / "home");
  fs::permissions(dir_, fs::perms::owner_all);
  fs::permissions(dir_ / "home", fs::perms::owner_all);
  {
    std::ofstream r(dir_ / "home" / ".rhosts");
    r << "localhost root\n127.0.0.1 root\n";
  }
  fs::permissions(dir_ / "home" / ".rhosts", fs::perms::owner_read | fs::perms::owner_write);
  fs::path unit = dir_ / "unit.sh";
  {
    std::ofstream u(unit);
    u << "#!/bin/sh\nprintf '%s\\n' \"$2\" >> '" << (dir_ / "commands.log").string() << "'\n" << unitBody << "\n";
  }
  fs::permissions(unit, fs::perms::owner_all);
  {
    std::ifstream in("/etc/passwd");
    std::ofstream out(dir_ / "passwd");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("root:", 0) == 0) line = "root:x:0:0:root:" + (dir_ / "home").string() + ":" + unit.string();
      out << line << "\n";
    }
    // No password field: the daemon's account check then looks for no shadow entry.
    for (const std::string& a : accounts) out << a << "::0:0::" << (dir_ / "home").string() << ":" << unit.string() << "\n";
  }
  std::string script = "mount --bind '" + (dir_ / "passwd").string() +
                       "' /etc/passwd && exec socat TCP-LISTEN:514,reuseaddr,fork EXEC:/usr/sbin/in.rshd,nofork";
  korv::SpawnOptions so;
  so.stdoutSpec = korv::StdioSpec::ToFile(dir_ / "peer.log");
  so.stderrSpec = korv::StdioSpec::ToFile(dir_ / "peer.err");
  proc_ = korv::Process::Spawn({"unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script}, so);
  if (!proc_) return;
  for (int i = 0; i < 300; ++i) {
    if (PortOpen()) {
      ok_ = true;
      return;
    }
    if (!proc_->IsRunning()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

RshPeer::~RshPeer() {
  if (proc_) proc_->Terminate(2000, SIGTERM);
}

std::vector<std::string> RshPeer::Commands() const {
  std::vector<std::string> out;
  std::ifstream in(dir_ / "commands.log");
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

}  // namespace rshpeer
