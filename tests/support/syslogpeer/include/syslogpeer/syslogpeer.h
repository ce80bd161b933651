// A private rsyslogd for tests: imudp and imtcp on free loopback ports, each
// received message written to a file of the test's folder as one line
// "<input>|<pri>|<tag>|<hostname>|<msg>|<rawmsg>" (input "udp" or "tcp").
#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace korv {
class Process;
}

namespace korv::test {

class SyslogPeer {
 public:
  explicit SyslogPeer(const std::filesystem::path& dir);
  ~SyslogPeer();
  SyslogPeer(const SyslogPeer&) = delete;
  SyslogPeer& operator=(const SyslogPeer&) = delete;

  // Starts rsyslogd and waits until a probe over each input came through.
  // False when rsyslogd is missing or did not come up.
  bool Start();
  int UdpPort() const { return udp_; }
  int TcpPort() const { return tcp_; }
  // The received lines without the probes, in arrival order.
  std::vector<std::string> Lines() const;
  // Waits until at least n lines are there; the lines.
  std::vector<std::string> WaitLines(size_t n, int seconds = 15) const;

 private:
  std::filesystem::path dir_, out_;
  int udp_ = 0, tcp_ = 0;
  std::unique_ptr<korv::Process> proc_;
};


}  // namespace korv::test
