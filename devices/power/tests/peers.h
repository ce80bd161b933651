// Real peers of the power tests, started inside the test's own network
// namespace: snmpd (net-snmp, HOST-RESOURCES) and smbd (samba) with shutdown
// scripts that record their arguments; a UDP listener; the broadcast route.
#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace korv {
class Process;
}

namespace powerpeers {

// snmpd on udp 127.0.0.1:161 with community "public". extraConf is added
// to its configuration; extraArgs to its command line.
class SnmpPeer {
 public:
  SnmpPeer(const std::filesystem::path& dir, const std::string& extraConf = "",
           const std::vector<std::string>& extraArgs = {});
  ~SnmpPeer();
  bool Ok() const { return ok_; }
  // The output of an independent tool: snmpwalk -On of the subtree.
  std::string Walk(const std::string& oid) const;

 private:
  std::unique_ptr<korv::Process> proc_;
  std::filesystem::path dir_;
  bool ok_ = false;
};

// smbd on tcp 445 with the account root / password, whose shutdown scripts
// append "shutdown <args>" and "abort <args>" to Calls() and, while the
// file FailMarker() exists, fail. Every script run also stores the process
// list of the moment (ProcessLists()).
class SmbPeer {
 public:
  SmbPeer(const std::filesystem::path& dir, const std::string& password);
  ~SmbPeer();
  bool Ok() const { return ok_; }
  std::vector<std::string> Calls() const;
  std::string ProcessLists() const;
  std::filesystem::path FailMarker() const { return dir_ / "fail"; }
  std::string Log() const;

 private:
  std::unique_ptr<korv::Process> proc_;
  std::filesystem::path dir_;
  bool ok_ = false;
};

// Receives UDP datagrams on 0.0.0.0:port.
class UdpListener {
 public:
  explicit UdpListener(int port);
  ~UdpListener();
  // The next datagram within the time, or nothing.
  std::string Next(int timeoutMs);

 private:
  int fd_ = -1;
};

// The route that lets a broadcast to 255.255.255.255 reach the loopback.
bool AddBroadcastRoute();

}  // namespace powerpeers
