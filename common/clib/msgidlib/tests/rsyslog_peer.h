// A real rsyslogd on a loopback UDP port for the syslog roads.
#pragma once

#include "msgid_fixture.h"

namespace {

void SendUdp(int port, const std::string& text) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::close(fd);
}

// rsyslogd with a private configuration: UDP on a loopback port, every
// message written to a file of the test's folder as "tag|pri|msg".
class Rsyslog {
 public:
  Rsyslog(const fs::path& dir) : dir_(dir), out_(dir / "syslog.out") {}
  bool Start() {
    const char* bin = "/usr/sbin/rsyslogd";
    if (!fs::exists(bin)) return false;
    port_ = korv::test::FreePort();
    fs::create_directories(dir_ / "work");
    std::ofstream conf(dir_ / "rsyslog.conf");
    conf << "global(workDirectory=\"" << (dir_ / "work").string() << "\")\n"
         << "module(load=\"imudp\")\n"
         << "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" << port_ << "\")\n"
         << "template(name=\"raw\" type=\"string\" string=\"%syslogtag%|%pri%|%msg%\\n\")\n"
         << "*.* action(type=\"omfile\" file=\"" << out_.string() << "\" template=\"raw\")\n";
    conf.close();
    korv::SpawnOptions opt;
    proc_ = korv::Process::Spawn({bin, "-n", "-f", (dir_ / "rsyslog.conf").string(), "-i",
                                  (dir_ / "rsyslog.pid").string()},
                                 opt);
    if (!proc_) return false;
    // Ready once a probe comes out the other end.
    return WaitFor([&] {
      SendUdp(port_, "<14>probe: ready");
      return Output().find("ready") != std::string::npos;
    }, std::chrono::seconds(15));
  }
  ~Rsyslog() {
    if (proc_) proc_->Terminate(3000, SIGTERM);
  }
  std::string Output() const { return fs::exists(out_) ? ReadFileBytes(out_) : std::string(); }
  int Port() const { return port_; }

 private:
  fs::path dir_, out_;
  int port_ = 0;
  std::unique_ptr<korv::Process> proc_;
};

}  // namespace
