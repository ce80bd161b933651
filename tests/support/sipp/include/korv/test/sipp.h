// SIP peers for the tests: sipp started on loopback with a scenario, free
// UDP ports, RTP pcap files for sipp's play_pcap_audio, and a small RTP
// receiver that records what a call sends.
#pragma once
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korv/process.h"

namespace korv::test {

// count consecutive UDP ports free on every address (IPv4 and IPv6), from a
// pseudo-random base; 0 when none were found.
uint16_t FreeUdpPorts(int count);

// sipp running one scenario on 127.0.0.1:port. Its message trace and its
// screen and error files lie in the work folder.
class SippPeer {
 public:
  // keys: -key name value pairs for the scenario. extra: further arguments.
  SippPeer(const std::filesystem::path& work, const std::string& name, const std::string& scenarioXml,
           uint16_t port, std::map<std::string, std::string> keys = {}, std::vector<std::string> extra = {});
  ~SippPeer();
  bool Started() const { return proc_ != nullptr; }
  uint16_t Port() const { return port_; }
  // Waits for sipp to end: its exit code (0 every call passed), -1 on time-out (then killed).
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  void Kill();
  // The messages sipp received or sent, from its trace file.
  std::string Trace() const;
  // Received messages only: (seconds since the first, text) in order.
  std::vector<std::pair<double, std::string>> Received() const;
  std::string Errors() const;

 private:
  std::filesystem::path dir_;
  std::string name_;
  uint16_t port_;
  std::unique_ptr<Process> proc_;
};

// A UDP relay on 127.0.0.1 between a program and sipp that drops the
// datagrams the test names (sipp takes a resent request for a retransmission
// of one it already read, so it cannot lose the first copy itself). Answers
// go back to the last sender.
class LossyLink {
 public:
  LossyLink(uint16_t peer, std::function<bool(const std::string&)> drop);
  ~LossyLink();
  uint16_t Port() const { return port_; }
  int Dropped() const { return dropped_; }

 private:
  void Run();
  int front_ = -1, back_ = -1;
  uint16_t port_ = 0, peer_;
  std::function<bool(const std::string&)> drop_;
  std::atomic<bool> stop_{false};
  std::atomic<int> dropped_{0};
  std::thread thread_;
};

// A pcap of RTP packets (Ethernet/IPv4/UDP) that sipp's play_pcap_audio plays.
class RtpPcapWriter {
 public:
  RtpPcapWriter();
  // 20 ms of mu-law (160 bytes) per packet, payload type 0.
  void Audio(const std::string& mulaw);
  // n ms of mu-law silence.
  void Silence(int ms);
  // An RFC 4733 event: duration ms of updates, then the end three times.
  void Event(int event, int ms);
  bool Save(const std::filesystem::path& file) const;

 private:
  void Packet(int pt, bool marker, uint32_t ts, const uint8_t* payload, size_t len, int64_t atUs);
  std::string data_;
  uint16_t seq_ = 1;
  uint32_t ts_ = 0;
  int64_t nowUs_ = 0;
};

// Receives RTP and RTCP of one call on two UDP ports of 127.0.0.1.
struct RtpRecord {
  int64_t atNs;  // arrival, monotonic
  std::string packet;
};
class RtpSink {
 public:
  RtpSink();  // binds two consecutive free ports
  ~RtpSink();
  uint16_t RtpPort() const { return port_; }
  // Collects until the time is up (or stop returns true).
  void Collect(std::chrono::milliseconds span);
  const std::vector<RtpRecord>& Rtp() const { return rtp_; }
  const std::vector<RtpRecord>& Rtcp() const { return rtcp_; }
  // Sends one datagram from the RTP port to 127.0.0.1:port (the callee's media).
  void SendTo(uint16_t port, const std::string& bytes);

 private:
  int rtpFd_ = -1, rtcpFd_ = -1;
  uint16_t port_ = 0;
  std::vector<RtpRecord> rtp_, rtcp_;
};

// A scenario file of tests/support/sipp/scenarios with every "@KEY@" of the
// map replaced by its value (sipp reads a pcap named in an action while it
// loads the file, so a path cannot be a -key).
std::string SippScenarioFile(const std::string& name, const std::map<std::string, std::string>& values = {});

// Moves the calling thread (and the processes and threads it starts from
// then on) into a network namespace of its own with its loopback up: its
// ports and its traffic are the test's alone. Needs root; false (why set)
// otherwise.
bool EnterOwnNetworkNamespace(std::string* why);

// tshark on the loopback, writing the UDP traffic of the given ports to a
// file of the work folder; Sip() stops it and reads the SIP messages back
// through tshark's own dissector (each port decoded as SIP).
class WireCapture {
 public:
  WireCapture(const std::filesystem::path& work, const std::vector<uint16_t>& ports);
  ~WireCapture();
  // False when tshark could not capture (no rights, not installed); why() says why.
  bool Started() const { return started_; }
  const std::string& Why() const { return why_; }
  struct Sip {
    double at;  // seconds since the capture began
    uint16_t from, to;
    std::string method, status, cseqMethod, callId, contentType;
    bool sdp;  // carries an SDP body with a media line
  };
  std::vector<Sip> Messages();

 private:
  void Stop();
  std::filesystem::path file_, log_;
  std::vector<uint16_t> ports_;
  std::unique_ptr<Process> proc_;
  bool started_ = false;
  std::string why_;
};

// mu-law bytes of a sox-made tone sequence (sox synth ... -e u-law), e.g.
// DtmfTones("123#", 100, 100): each key 100 ms, 100 ms quiet between.
std::string SoxDtmf(const std::string& keys, int toneMs, int gapMs);
// Runs a command (no shell) and gives its standard output, and its error output after it when asked.
std::string RunOutput(const std::vector<std::string>& argv, bool withStderr = false);

}  // namespace korv::test
