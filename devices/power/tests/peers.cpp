#include "peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/route.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "korv/process.h"
#include "korv/serial.h"
#include "korv/test/fixture.h"

namespace fs = std::filesystem;

namespace powerpeers {

namespace {

std::string RunCapture(const std::vector<std::string>& argv, const fs::path& out) {
  korv::SpawnOptions so;
  so.stdoutSpec = korv::StdioSpec::ToFile(out);
  so.stderrSpec = korv::StdioSpec::Null();
  auto p = korv::Process::Spawn(argv, so);
  if (!p) return {};
  if (!p->Wait(20000)) p->Terminate(1000, SIGKILL);
  return korv::test::ReadFileBytes(out);
}

bool TcpOpen(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

void KillPidFile(const fs::path& f) {
  std::ifstream in(f);
  long pid = 0;
  if (in >> pid && pid > 1) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

}  // namespace

// ---- snmpd ------------------------------------------------------------------------

SnmpPeer::SnmpPeer(const fs::path& dir, const std::string& extraConf, const std::vector<std::string>& extraArgs)
    : dir_(dir / "snmpd") {
  fs::create_directories(dir_ / "persist");
  {
    std::ofstream c(dir_ / "snmpd.conf");
    c << "agentAddress udp:127.0.0.1:161\nrocommunity public 127.0.0.1\n" << extraConf;
  }
  std::vector<std::string> argv = {"/usr/sbin/snmpd", "-f", "-Lf", (dir_ / "snmpd.log").string(), "-C", "-c",
                                   (dir_ / "snmpd.conf").string(), "-p", (dir_ / "pid").string()};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  korv::SpawnOptions so;
  so.stdoutSpec = korv::StdioSpec::Null();
  so.stderrSpec = korv::StdioSpec::ToFile(dir_ / "stderr");
  so.env = {{"SNMP_PERSISTENT_DIR", (dir_ / "persist").string()}, {"MIBS", ""}};
  proc_ = korv::Process::Spawn(argv, so);
  if (!proc_) return;
  for (int i = 0; i < 50 && proc_->IsRunning(); ++i) {
    std::string out = RunCapture({"snmpget", "-v1", "-c", "public", "-t", "0.2", "-r", "0", "-On", "127.0.0.1",
                                  ".1.3.6.1.2.1.1.1.0"},
                                 dir_ / "probe");
    if (out.find(".1.3.6.1.2.1.1.1.0") != std::string::npos) {
      ok_ = true;
      return;
    }
  }
}

SnmpPeer::~SnmpPeer() {
  if (proc_) proc_->Terminate(2000, SIGTERM);
}

std::string SnmpPeer::Walk(const std::string& oid) const {
  return RunCapture({"snmpwalk", "-v1", "-c", "public", "-On", "-Oe", "127.0.0.1", oid}, dir_ / "walk");
}

// ---- smbd ---------------------------------------------------------------------------

SmbPeer::SmbPeer(const fs::path& dir, const std::string& password) : dir_(dir / "smb") {
  for (const char* d : {"priv", "lock", "state", "cache", "pid", "ncalrpc", "logs"}) fs::create_directories(dir_ / d);
  fs::permissions(dir_ / "priv", fs::perms::owner_all);
  auto script = [&](const char* name, const char* word) {
    fs::path p = dir_ / name;
    std::ofstream s(p);
    s << "#!/bin/sh\nprintf '%s\\n' \"" << word << " $*\" >> '" << (dir_ / "calls.log").string() << "'\n"
      << korv::test::OwnProcessListCommand(dir_ / "ps.log") << "\n"
      << "[ -e '" << FailMarker().string() << "' ] && exit 1\nexit 0\n";
    s.close();
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  };
  std::string shut = script("shutdown.sh", "shutdown"), abort = script("abort.sh", "abort");
  fs::path conf = dir_ / "smb.conf";
  {
    std::ofstream c(conf);
    c << "[global]\nserver role = standalone server\nworkgroup = KORVTEST\nnetbios name = KORVTEST\n"
      << "private dir = " << (dir_ / "priv").string() << "\nlock directory = " << (dir_ / "lock").string()
      << "\nstate directory = " << (dir_ / "state").string() << "\ncache directory = " << (dir_ / "cache").string()
      << "\npid directory = " << (dir_ / "pid").string() << "\nncalrpc dir = " << (dir_ / "ncalrpc").string()
      << "\nlog file = " << (dir_ / "logs").string() << "/log.%m\n"
      << "interfaces = lo\nbind interfaces only = yes\nsmb ports = 445\ndisable spoolss = yes\nload printers = no\n"
      << "passdb backend = tdbsam\n"
      << "shutdown script = " << shut << " %r %f \"%z\"\n"
      << "abort shutdown script = " << abort << "\n";
  }
  {
    korv::SpawnOptions so;
    fs::path in = dir_ / "pwin";
    korv::test::WriteFileBytes(in, password + "\n" + password + "\n");
    so.stdinSpec = korv::StdioSpec::ToFile(in);
    so.stdinSpec.mode = korv::StdioSpec::Mode::File;
    int fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
    so.stdinSpec = korv::StdioSpec::FromFd(fd);
    so.stdoutSpec = korv::StdioSpec::Null();
    so.stderrSpec = korv::StdioSpec::Null();
    auto p = korv::Process::Spawn({"smbpasswd", "-c", conf.string(), "-s", "-a", "root"}, so);
    ::close(fd);
    fs::remove(in);
    if (!p || !p->Wait(20000) || p->Status()->code != 0) return;
  }
  korv::SpawnOptions so;
  so.stdoutSpec = korv::StdioSpec::ToFile(dir_ / "smbd.out");
  so.stderrSpec = korv::StdioSpec::ToFile(dir_ / "smbd.err");
  proc_ = korv::Process::Spawn({"/usr/sbin/smbd", "-F", "--no-process-group", "-s", conf.string(), "--debug-stdout",
                                "-d", "1"},
                               so);
  if (!proc_) return;
  for (int i = 0; i < 300 && proc_->IsRunning(); ++i) {
    if (TcpOpen(445)) {
      ok_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

SmbPeer::~SmbPeer() {
  if (proc_) proc_->Terminate(3000, SIGTERM);
  // The RPC helpers smbd started on demand live on their own.
  for (auto& e : fs::directory_iterator(dir_ / "pid")) KillPidFile(e.path());
}

std::vector<std::string> SmbPeer::Calls() const {
  std::vector<std::string> out;
  std::ifstream in(dir_ / "calls.log");
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

std::string SmbPeer::ProcessLists() const { return korv::test::ReadFileBytes(dir_ / "ps.log"); }

std::string SmbPeer::Log() const {
  return korv::test::ReadFileBytes(dir_ / "smbd.out") + korv::test::ReadFileBytes(dir_ / "smbd.err");
}

// ---- UDP --------------------------------------------------------------------------

UdpListener::UdpListener(int port) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

UdpListener::~UdpListener() {
  if (fd_ >= 0) ::close(fd_);
}

std::string UdpListener::Next(int timeoutMs) {
  if (fd_ < 0) return {};
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return {};
  char buf[2048];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool AddBroadcastRoute() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  rtentry rt{};
  auto* dst = reinterpret_cast<sockaddr_in*>(&rt.rt_dst);
  dst->sin_family = AF_INET;
  dst->sin_addr.s_addr = htonl(INADDR_BROADCAST);
  auto* mask = reinterpret_cast<sockaddr_in*>(&rt.rt_genmask);
  mask->sin_family = AF_INET;
  mask->sin_addr.s_addr = htonl(INADDR_BROADCAST);
  rt.rt_flags = RTF_UP | RTF_HOST;
  char dev[] = "lo";
  rt.rt_dev = dev;
  bool ok = ::ioctl(fd, SIOCADDRT, &rt) == 0 || errno == EEXIST;
  ::close(fd);
  return ok;
}

}  // namespace powerpeers
