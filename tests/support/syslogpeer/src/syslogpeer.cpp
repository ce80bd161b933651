/*
 * Runs rsyslogd on two ports and gives tests what it received. Start writes a configuration that
 * sends both inputs to one output file, spawns the daemon and sends probes until each input has
 * delivered one. That file is the only way back from the daemon: Lines and WaitLines read it
 * afresh at each call and keep nothing in memory.
 */
#include "syslogpeer/syslogpeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "korv/process.h"
#include "korv/test/fixture.h"

namespace fs = std::filesystem;

namespace korv::test {
namespace {

void SendProbe(bool tcp, int port, const std::string& text) {
  int fd = ::socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
  if (fd < 0) return;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (tcp) {
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
      // TCP is a byte stream, so the newline marks where the message ends; a UDP datagram is a
      // message by itself.
      std::string framed = text + "\n";
      (void)!::write(fd, framed.data(), framed.size());
    }
  } else {
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  ::close(fd);
}

}  // namespace

SyslogPeer::SyslogPeer(const fs::path& dir) : dir_(dir), out_(dir / "syslog.out") {}

SyslogPeer::~SyslogPeer() {
  if (proc_) proc_->Terminate(3000, SIGTERM);
}

bool SyslogPeer::Start() {
  const char* bin = "/usr/sbin/rsyslogd";
  if (!fs::exists(bin)) return false;
  udp_ = FreePort();
  tcp_ = FreePort();
  fs::create_directories(dir_ / "work");
  {
    std::ofstream conf(dir_ / "rsyslog.conf");
    conf << "global(workDirectory=\"" << (dir_ / "work").string() << "\")\n"
         << "module(load=\"imudp\")\nmodule(load=\"imtcp\")\n"
         << "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" << udp_ << "\" ruleset=\"udp\")\n"
         << "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" << tcp_ << "\" ruleset=\"tcp\")\n"
         << "template(name=\"udp\" type=\"string\" string=\"udp|%pri%|%syslogtag%|%hostname%|%msg%|%rawmsg%\\n\")\n"
         << "template(name=\"tcp\" type=\"string\" string=\"tcp|%pri%|%syslogtag%|%hostname%|%msg%|%rawmsg%\\n\")\n"
         << "ruleset(name=\"udp\") { action(type=\"omfile\" file=\"" << out_.string() << "\" template=\"udp\") }\n"
         << "ruleset(name=\"tcp\") { action(type=\"omfile\" file=\"" << out_.string() << "\" template=\"tcp\") }\n";
  }
  korv::SpawnOptions opt;
  // With -n rsyslogd stays in the foreground, so proc_ is the daemon itself and not a parent that
  // has already exited.
  proc_ = korv::Process::Spawn({bin, "-n", "-f", (dir_ / "rsyslog.conf").string(), "-i",
                                (dir_ / "rsyslog.pid").string()},
                               opt);
  if (!proc_) return false;
  auto has = [&](const char* what) {
    std::string o = fs::exists(out_) ? ReadFileBytes(out_) : std::string();
    return o.find(what) != std::string::npos;
  };
  // A probe every 100 ms until one comes out the other end.
  int tick = 0;
  auto ready = [&](bool tcp, const char* text, const char* mark) {
    tick = 0;
    return WaitFor([&] {
      // The output is checked on each call, but a probe goes out only on calls 0, 20, 40 and so
      // on. Repeats are needed because one sent before the input listens is lost.
      if (tick++ % 20 == 0) SendProbe(tcp, tcp ? tcp_ : udp_, text);
      return has(mark);
    }, std::chrono::seconds(20));
  };
  return ready(false, "<14>probe: udp-ready", "udp-ready") && ready(true, "<14>probe: tcp-ready", "tcp-ready");
}

std::vector<std::string> SyslogPeer::Lines() const {
  std::vector<std::string> out;
  if (!fs::exists(out_)) return out;
  std::istringstream in(ReadFileBytes(out_));
  std::string line;
  // A probe is written as "udp|14|probe:|...", so its tag field drops it here. Probes that arrive
  // after Start has returned are dropped the same way.
  while (std::getline(in, line))
    if (line.find("|probe:|") == std::string::npos) out.push_back(line);
  return out;
}

std::vector<std::string> SyslogPeer::WaitLines(size_t n, int seconds) const {
  // The result of the wait is ignored: after a timeout the caller gets fewer than n lines and has
  // to check the size.
  WaitFor([&] { return Lines().size() >= n; }, std::chrono::seconds(seconds));
  return Lines();
}

}  // namespace korv::test
