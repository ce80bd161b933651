#include "korv/test/sipp.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "korv/test/fixture.h"

namespace korv::test {
namespace {

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void Put16(std::string& s, uint16_t v) { s.append(reinterpret_cast<const char*>(&v), 2); }
void Put32(std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }

}  // namespace

uint16_t FreeUdpPorts(int count) {
  // sipp binds media sockets above its media port (-mp port+2: audio, video
  // and their control ports up to port+5): keep a guard after the block.
  return FreePortBlock(count + 6);
}

SippPeer::SippPeer(const std::filesystem::path& work, const std::string& name, const std::string& scenarioXml,
                   uint16_t port, std::map<std::string, std::string> keys, std::vector<std::string> extra)
    : dir_(work), name_(name), port_(port) {
  std::filesystem::create_directories(dir_);
  const auto scen = dir_ / (name + ".xml");
  std::ofstream(scen) << scenarioXml;
  std::vector<std::string> argv = {"sipp", "-sf", scen.string(), "-i", "127.0.0.1", "-p", std::to_string(port),
                                   "-m", "1", "-nostdin", "-trace_msg", "-message_file",
                                   (dir_ / (name + ".msg")).string(), "-trace_err", "-error_file",
                                   (dir_ / (name + ".err")).string(), "-timeout", "60s", "-timeout_error",
                                   "-mp", std::to_string(port + 2), "-bind_local"};
  for (auto& [k, v] : keys) {
    argv.push_back("-key");
    argv.push_back(k);
    argv.push_back(v);
  }
  argv.insert(argv.end(), extra.begin(), extra.end());
  SpawnOptions opt;
  opt.workingDir = dir_;
  opt.stdoutSpec = StdioSpec::ToFile(dir_ / (name + ".out"));
  opt.stderrSpec = StdioSpec::ToFile(dir_ / (name + ".stderr"));
  opt.env.push_back({"TERM", "dumb"});
  proc_ = Process::Spawn(argv, opt);
  // Ready once its port is taken.
  WaitFor([&] { return PortBound(port); }, std::chrono::seconds(10));
}

SippPeer::~SippPeer() { Kill(); }

int SippPeer::Wait(std::chrono::milliseconds timeout) {
  if (!proc_) return -1;
  auto st = proc_->Wait(static_cast<uint32_t>(timeout.count()));
  if (!st) {
    proc_->Terminate(2000, SIGTERM);
    return -1;
  }
  return st->ShellCode();
}

void SippPeer::Kill() {
  if (proc_ && proc_->IsRunning()) proc_->Terminate(2000, SIGKILL);
}

std::string SippPeer::Trace() const { return ReadAll(dir_ / (name_ + ".msg")); }
std::string SippPeer::Errors() const {
  return ReadAll(dir_ / (name_ + ".err")) + ReadAll(dir_ / (name_ + ".stderr"));
}

std::vector<std::pair<double, std::string>> SippPeer::Received() const {
  // Entries begin with a line of dashes and a time stamp whose last field is
  // seconds since 1970 with microseconds.
  std::vector<std::pair<double, std::string>> out;
  const std::string t = Trace();
  const std::string mark = "----------------------------------------------- ";
  size_t pos = 0;
  double first = -1;
  while ((pos = t.find(mark, pos)) != std::string::npos) {
    size_t eol = t.find('\n', pos);
    const std::string head = t.substr(pos + mark.size(), eol - pos - mark.size());
    size_t next = t.find(mark, eol);
    std::string body = t.substr(eol + 1, next == std::string::npos ? std::string::npos : next - eol - 1);
    pos = eol;
    double ts = 0;
    // "yyyy-mm-dd hh:mm:ss.uuuuuu": seconds of the day are enough here.
    if (size_t sp = head.find(' '); sp != std::string::npos) {
      int h = 0, m = 0;
      double sec = 0;
      if (std::sscanf(head.c_str() + sp + 1, "%d:%d:%lf", &h, &m, &sec) == 3) ts = h * 3600 + m * 60 + sec;
    }
    if (body.find("message received") == std::string::npos) continue;
    size_t msg = body.find("\n\n");
    body = msg == std::string::npos ? body : body.substr(msg + 2);
    if (first < 0) first = ts;
    out.emplace_back(ts - first, body);
  }
  return out;
}

LossyLink::LossyLink(uint16_t peer, std::function<bool(const std::string&)> drop)
    : peer_(peer), drop_(std::move(drop)) {
  front_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  back_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < 50 && port_ == 0; ++i) {
    a.sin_port = htons(FreeUdpPorts(1));
    if (::bind(front_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) port_ = ntohs(a.sin_port);
  }
  a.sin_port = 0;
  ::bind(back_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  thread_ = std::thread([this] { Run(); });
}

LossyLink::~LossyLink() {
  stop_ = true;
  thread_.join();
  ::close(front_);
  ::close(back_);
}

void LossyLink::Run() {
  sockaddr_in client{}, peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  peer.sin_port = htons(peer_);
  char buf[65536];
  while (!stop_) {
    pollfd fds[2] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}};
    if (::poll(fds, 2, 100) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      socklen_t len = sizeof client;
      ssize_t n = ::recvfrom(front_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&client), &len);
      if (n > 0) {
        if (drop_(std::string(buf, static_cast<size_t>(n)))) ++dropped_;
        else ::sendto(back_, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
      }
    }
    if (fds[1].revents & POLLIN) {
      ssize_t n = ::recv(back_, buf, sizeof buf, 0);
      if (n > 0 && client.sin_port)
        ::sendto(front_, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&client), sizeof client);
    }
  }
}

RtpPcapWriter::RtpPcapWriter() {
  Put32(data_, 0xa1b2c3d4);
  Put16(data_, 2);
  Put16(data_, 4);
  Put32(data_, 0);
  Put32(data_, 0);
  Put32(data_, 65535);
  Put32(data_, 1);  // Ethernet
}

void RtpPcapWriter::Packet(int pt, bool marker, uint32_t ts, const uint8_t* payload, size_t len, int64_t atUs) {
  std::string rtp(12, '\0');
  rtp[0] = static_cast<char>(0x80);
  rtp[1] = static_cast<char>((marker ? 0x80 : 0) | pt);
  uint16_t seq = htons(seq_++);
  uint32_t nts = htonl(ts), ssrc = htonl(0x4b4f5256);
  std::memcpy(&rtp[2], &seq, 2);
  std::memcpy(&rtp[4], &nts, 4);
  std::memcpy(&rtp[8], &ssrc, 4);
  rtp.append(reinterpret_cast<const char*>(payload), len);
  std::string frame;
  frame.append(12, '\0');                   // MAC addresses
  frame += std::string("\x08\x00", 2);       // IPv4
  const uint16_t ipLen = static_cast<uint16_t>(20 + 8 + rtp.size());
  std::string ip = {0x45, 0};
  uint16_t v = htons(ipLen);
  ip.append(reinterpret_cast<const char*>(&v), 2);
  ip += std::string("\0\0\x40\0\x40\x11\0\0", 8);
  ip += std::string("\x7f\0\0\x01\x7f\0\0\x01", 8);
  // Header checksum.
  uint32_t sum = 0;
  for (size_t i = 0; i < 20; i += 2) sum += (static_cast<uint8_t>(ip[i]) << 8) | static_cast<uint8_t>(ip[i + 1]);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  uint16_t cs = htons(static_cast<uint16_t>(~sum));
  std::memcpy(&ip[10], &cs, 2);
  frame += ip;
  std::string udp;
  uint16_t sp = htons(6000), dp = htons(6000), ul = htons(static_cast<uint16_t>(8 + rtp.size())), zero = 0;
  udp.append(reinterpret_cast<const char*>(&sp), 2);
  udp.append(reinterpret_cast<const char*>(&dp), 2);
  udp.append(reinterpret_cast<const char*>(&ul), 2);
  udp.append(reinterpret_cast<const char*>(&zero), 2);
  frame += udp + rtp;
  Put32(data_, static_cast<uint32_t>(atUs / 1000000));
  Put32(data_, static_cast<uint32_t>(atUs % 1000000));
  Put32(data_, static_cast<uint32_t>(frame.size()));
  Put32(data_, static_cast<uint32_t>(frame.size()));
  data_ += frame;
}

void RtpPcapWriter::Audio(const std::string& mulaw) {
  for (size_t off = 0; off < mulaw.size(); off += 160) {
    std::string chunk = mulaw.substr(off, 160);
    chunk.resize(160, static_cast<char>(0xFF));
    Packet(0, false, ts_, reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(), nowUs_);
    ts_ += 160;
    nowUs_ += 20000;
  }
}

void RtpPcapWriter::Silence(int ms) { Audio(std::string(static_cast<size_t>(ms) * 8, static_cast<char>(0xFF))); }

void RtpPcapWriter::Event(int event, int ms) {
  const uint32_t start = ts_;
  uint8_t p[4];
  int dur = 0;
  for (int t = 0; t < ms; t += 20) {
    dur += 160;
    p[0] = static_cast<uint8_t>(event);
    p[1] = 10;  // volume
    p[2] = static_cast<uint8_t>(dur >> 8);
    p[3] = static_cast<uint8_t>(dur);
    Packet(98, t == 0, start, p, 4, nowUs_);
    nowUs_ += 20000;
  }
  for (int i = 0; i < 3; ++i) {
    p[1] = 0x80 | 10;
    Packet(98, false, start, p, 4, nowUs_);
  }
  nowUs_ += 20000;
  ts_ = start + static_cast<uint32_t>(dur) + 160;
}

bool RtpPcapWriter::Save(const std::filesystem::path& file) const {
  std::ofstream out(file, std::ios::binary);
  out << data_;
  return static_cast<bool>(out);
}

RtpSink::RtpSink() {
  for (int attempt = 0; attempt < 50 && rtpFd_ < 0; ++attempt) {
    uint16_t base = FreeUdpPorts(2);
    int a = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int b = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(base);
    sockaddr_in sb = sa;
    sb.sin_port = htons(static_cast<uint16_t>(base + 1));
    if (::bind(a, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
        ::bind(b, reinterpret_cast<sockaddr*>(&sb), sizeof sb) == 0) {
      rtpFd_ = a;
      rtcpFd_ = b;
      port_ = base;
      int big = 4 << 20;
      ::setsockopt(a, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    } else {
      ::close(a);
      ::close(b);
    }
  }
}

RtpSink::~RtpSink() {
  if (rtpFd_ >= 0) ::close(rtpFd_);
  if (rtcpFd_ >= 0) ::close(rtcpFd_);
}

void RtpSink::Collect(std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  char buf[2048];
  while (std::chrono::steady_clock::now() < end) {
    pollfd fds[2] = {{rtpFd_, POLLIN, 0}, {rtcpFd_, POLLIN, 0}};
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (::poll(fds, 2, left > 0 ? left : 0) <= 0) continue;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const int64_t at = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) (i == 0 ? rtp_ : rtcp_).push_back({at, std::string(buf, static_cast<size_t>(n))});
    }
  }
}

void RtpSink::SendTo(uint16_t port, const std::string& bytes) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(port);
  ::sendto(rtpFd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
}

std::string RunOutput(const std::vector<std::string>& argv, bool withStderr) {
  auto dir = std::filesystem::temp_directory_path() / ("korvrun_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto out = dir / "out";
  SpawnOptions opt;
  opt.stdoutSpec = StdioSpec::ToFile(out);
  opt.stderrSpec = StdioSpec::ToFile(dir / "err");
  auto p = Process::Spawn(argv, opt);
  if (!p) return {};
  p->Wait(60000);
  std::string s = ReadAll(out);
  if (withStderr) s += ReadAll(dir / "err");
  std::filesystem::remove_all(dir);
  return s;
}

std::string SippScenarioFile(const std::string& name, const std::map<std::string, std::string>& values) {
  std::string text = ReadAll(std::filesystem::path(KORV_SIPP_SCENARIOS) / name);
  for (const auto& [key, value] : values) {
    const std::string mark = "@" + key + "@";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
      text.replace(at, mark.size(), value);
  }
  return text;
}

bool EnterOwnNetworkNamespace(std::string* why) {
  if (::geteuid() != 0) {
    if (why) *why = "a network namespace of its own needs root";
    return false;
  }
  if (::unshare(CLONE_NEWNET) != 0) {
    if (why) *why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    return false;
  }
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "lo");
  const bool up = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags |= IFF_UP, true) &&
                  ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  if (s >= 0) ::close(s);
  if (!up && why) *why = std::string("loopback not up: ") + std::strerror(errno);
  return up;
}

WireCapture::WireCapture(const std::filesystem::path& work, const std::vector<uint16_t>& ports)
    : file_(work / "wire.pcapng"), log_(work / "wire.log"), ports_(ports) {
  std::filesystem::create_directories(work);
  std::string filter;
  for (uint16_t p : ports) filter += (filter.empty() ? "" : " or ") + std::string("udp port ") + std::to_string(p);
  SpawnOptions opt;
  opt.stdoutSpec = StdioSpec::ToFile(log_);
  opt.stderrSpec = StdioSpec::ToFile(log_, true);
  SpawnError err;
  proc_ = Process::Spawn({"tshark", "-n", "-i", "lo", "-f", filter, "-w", file_.string()}, opt, &err);
  if (!proc_) {
    why_ = "tshark not started: " + err.Message();
    return;
  }
  // Ready once it says it captures; it ends at once when it may not.
  started_ = WaitFor([&] { return ReadAll(log_).find("Capturing on") != std::string::npos || !proc_->IsRunning(); },
                     std::chrono::seconds(20)) &&
             proc_->IsRunning();
  if (!started_) {
    why_ = "tshark does not capture: " + ReadAll(log_);
    Stop();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

WireCapture::~WireCapture() { Stop(); }

void WireCapture::Stop() {
  if (proc_ && proc_->IsRunning()) {
    // Packets still in the kernel's buffer are written before it ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    proc_->Kill(SIGINT);
    if (!proc_->Wait(10000)) proc_->Terminate(2000, SIGKILL);
  }
}

std::vector<WireCapture::Sip> WireCapture::Messages() {
  Stop();
  std::vector<std::string> argv = {"tshark", "-n", "-r", file_.string()};
  for (uint16_t p : ports_) {
    argv.push_back("-d");
    argv.push_back("udp.port==" + std::to_string(p) + ",sip");
  }
  for (const char* a : {"-Y", "sip", "-T", "fields", "-E", "separator=|", "-E", "occurrence=f", "-e",
                        "frame.time_relative", "-e", "udp.srcport", "-e", "udp.dstport", "-e", "sip.Method", "-e",
                        "sip.Status-Code", "-e", "sip.CSeq.method", "-e", "sip.Call-ID", "-e", "sip.Content-Type",
                        "-e", "sdp.media"})
    argv.push_back(a);
  std::vector<Sip> out;
  std::istringstream in(RunOutput(argv));
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    size_t b = 0;
    for (size_t e; (e = line.find('|', b)) != std::string::npos; b = e + 1) f.push_back(line.substr(b, e - b));
    f.push_back(line.substr(b));
    if (f.size() < 9) continue;
    Sip m;
    m.at = std::atof(f[0].c_str());
    m.from = static_cast<uint16_t>(std::atoi(f[1].c_str()));
    m.to = static_cast<uint16_t>(std::atoi(f[2].c_str()));
    m.method = f[3];
    m.status = f[4];
    m.cseqMethod = f[5];
    m.callId = f[6];
    m.contentType = f[7];
    m.sdp = !f[8].empty();
    out.push_back(m);
  }
  return out;
}

std::string SoxDtmf(const std::string& keys, int toneMs, int gapMs) {
  static const char layout[4][5] = {"123A", "456B", "789C", "*0#D"};
  static const int rows[] = {697, 770, 852, 941}, cols[] = {1209, 1336, 1477, 1633};
  std::string all;
  for (char k : keys) {
    int r = -1, c = -1;
    for (int a = 0; a < 4; ++a)
      for (int b = 0; b < 4; ++b)
        if (layout[a][b] == k) r = a, c = b;
    if (r < 0) continue;
    all += RunOutput({"sox", "-n", "-r", "8000", "-c", "1", "-e", "u-law", "-t", "raw", "-", "synth",
                      std::to_string(toneMs / 1000.0), "sine", std::to_string(rows[r]), "sine", std::to_string(cols[c]),
                      "remix", "1,2", "gain", "-4", "pad", "0", std::to_string(gapMs / 1000.0)});
  }
  return all;
}

}  // namespace korv::test
