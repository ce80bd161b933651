// What the web monitor's tests share: a private network, raw packets sent
// on it, the definition file and folders of an installation, the logs, and
// group files read back through tcpdump.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>


namespace korv::webmon::test {

// The test process moves into a network namespace of its own with its
// loopback up. False without the right to.
bool EnterPrivateNetwork();

// One IPv4 packet (header bytes as given: options when ihl > 5) with a TCP
// or UDP header and the payload; checksums filled.
struct Packet {
  std::string src = "127.0.0.1", dst = "127.0.0.1";
  uint16_t sport = 80, dport = 40000;
  uint8_t protocol = 6;
  bool ipOptions = false;
  std::string payload;
};
std::vector<uint8_t> BuildPacket(const Packet& p);
// Sends the packets through a raw socket; false on the first failure.
bool SendPackets(const std::vector<Packet>& packets);

// The folders the programs need and websrvmon.dat with this text (CR LF
// added at line ends when missing).
void WriteDefinition(const std::filesystem::path& install, const std::string& text);
std::filesystem::path RecvBox(const std::filesystem::path& install);

// The logs, as UTF-8.
std::string PublicLog();
std::string DebugLog(const char* file);  // "kvwebdbgcap.log", ...

// The files of the receive folder whose names start with prefix, sorted.
std::vector<std::filesystem::path> Files(const std::filesystem::path& folder, const std::string& prefix);

// The records of a capture or group file as a pcap file (raw IPv4 link
// type) and what tcpdump -nn -r reads from it, one line per packet.
std::vector<std::string> TcpdumpLines(const std::filesystem::path& groupFile, const std::filesystem::path& work);

}  // namespace korv::webmon::test
