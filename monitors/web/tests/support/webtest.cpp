#include "webtest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "devsim/devsim.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "logcore.h"

namespace korv::webmon::test {

namespace fs = std::filesystem;

bool EnterPrivateNetwork() { return ::geteuid() == 0 && devsim::EnterPrivateNetns(); }

namespace {

uint16_t Sum(const uint8_t* d, size_t n, uint32_t s = 0) {
  for (size_t i = 0; i + 1 < n; i += 2) s += static_cast<uint32_t>(d[i] << 8 | d[i + 1]);
  if (n & 1) s += static_cast<uint32_t>(d[n - 1] << 8);
  while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
  return static_cast<uint16_t>(~s);
}

}  // namespace

std::vector<uint8_t> BuildPacket(const Packet& p) {
  const size_t ihl = p.ipOptions ? 24 : 20;
  const size_t l4 = p.protocol == 6 ? 20 : 8;
  std::vector<uint8_t> b(ihl + l4 + p.payload.size(), 0);
  b[0] = static_cast<uint8_t>(0x40 | (ihl / 4));
  b[2] = static_cast<uint8_t>(b.size() >> 8);
  b[3] = static_cast<uint8_t>(b.size());
  b[8] = 64;
  b[9] = p.protocol;
  ::inet_pton(AF_INET, p.src.c_str(), &b[12]);
  ::inet_pton(AF_INET, p.dst.c_str(), &b[16]);
  if (p.ipOptions) b[20] = b[21] = b[22] = 1;  // NOP NOP NOP EOL
  const uint16_t ipsum = Sum(b.data(), ihl);
  b[10] = static_cast<uint8_t>(ipsum >> 8);
  b[11] = static_cast<uint8_t>(ipsum);
  uint8_t* t = &b[ihl];
  t[0] = static_cast<uint8_t>(p.sport >> 8);
  t[1] = static_cast<uint8_t>(p.sport);
  t[2] = static_cast<uint8_t>(p.dport >> 8);
  t[3] = static_cast<uint8_t>(p.dport);
  if (p.protocol == 6) {
    t[12] = 0x50;
    t[13] = 0x18;  // PSH ACK
    t[14] = 0xFF;
    t[15] = 0xFF;
  } else {
    t[4] = static_cast<uint8_t>((l4 + p.payload.size()) >> 8);
    t[5] = static_cast<uint8_t>(l4 + p.payload.size());
  }
  std::memcpy(t + l4, p.payload.data(), p.payload.size());
  const size_t segLen = l4 + p.payload.size();
  uint8_t pseudo[12];
  std::memcpy(pseudo, &b[12], 8);
  pseudo[8] = 0;
  pseudo[9] = p.protocol;
  pseudo[10] = static_cast<uint8_t>(segLen >> 8);
  pseudo[11] = static_cast<uint8_t>(segLen);
  uint32_t s = 0;
  for (size_t i = 0; i < 12; i += 2) s += static_cast<uint32_t>(pseudo[i] << 8 | pseudo[i + 1]);
  const uint16_t l4sum = Sum(t, segLen, s);
  const size_t at = p.protocol == 6 ? 16 : 6;
  t[at] = static_cast<uint8_t>(l4sum >> 8);
  t[at + 1] = static_cast<uint8_t>(l4sum);
  return b;
}

bool SendPackets(const std::vector<Packet>& packets) {
  const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
  if (fd < 0) return false;
  bool ok = true;
  for (const Packet& p : packets) {
    const auto b = BuildPacket(p);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    ::inet_pton(AF_INET, p.dst.c_str(), &to.sin_addr);
    if (::sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) != static_cast<ssize_t>(b.size())) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  return ok;
}

fs::path RecvBox(const fs::path& install) { return install / "mail" / "WebBox" / "RecvBox"; }

void WriteDefinition(const fs::path& install, const std::string& text) {
  const fs::path folder = install / "service" / "lib" / "WebSrvMon";
  fs::create_directories(folder);
  fs::create_directories(install / "mail");
  fs::create_directories(install / "temp");
  std::string crlf;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) crlf += '\r';
    crlf += text[i];
  }
  korv::test::WriteFileBytes(folder / "websrvmon.dat", korv::codec::TextToCp932(crlf));
}

namespace {
std::string ReadLog(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) ? korv::codec::TextFromCp932(korv::test::ReadFileBytes(p)) : std::string();
}
}  // namespace

std::string PublicLog() { return ReadLog(korv::logcore::LogFilePath("WebSrvMon")); }
std::string DebugLog(const char* file) { return ReadLog(korv::logcore::LogFilePath("System", file)); }

std::vector<fs::path> Files(const fs::path& folder, const std::string& prefix) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().rfind(prefix, 0) == 0) out.push_back(it->path());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> TcpdumpLines(const fs::path& groupFile, const fs::path& work) {
  const std::string bytes = korv::test::ReadFileBytes(groupFile);
  std::string pcap;
  auto u32 = [&](uint32_t v) { pcap.append(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { pcap.append(reinterpret_cast<const char*>(&v), 2); };
  u32(0xa1b2c3d4);
  u16(2);
  u16(4);
  u32(0);
  u32(0);
  u32(65535);
  u32(101);  // LINKTYPE_RAW
  for (size_t at = 0; at + 20 <= bytes.size(); at += 65535) {
    const auto* ip = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    const uint32_t len = static_cast<uint32_t>(ip[2] << 8 | ip[3]);
    u32(1);
    u32(0);
    u32(len);
    u32(len);
    pcap.append(bytes.data() + at, len);
  }
  const fs::path file = work / (groupFile.filename().string() + ".pcap");
  korv::test::WriteFileBytes(file, pcap);
  const fs::path out = work / (groupFile.filename().string() + ".txt");
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::ToFile(out);
  o.stderrSpec = korv::StdioSpec::Null();
  auto p = korv::Process::Spawn({"tcpdump", "-nn", "-r", file.string()}, o);
  if (p) p->Wait(30000);
  std::vector<std::string> lines;
  std::ifstream in(out);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) lines.push_back(l);
  return lines;
}

}  // namespace korv::webmon::test
