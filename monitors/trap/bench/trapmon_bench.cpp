// Trap reception of the trap monitor (net-snmp session, decoding, one copy
// to each of 20 matching groups, their matching and log lines) against
// snmptrapd -f -Lo on the same generated stream of v2c traps, in the same
// run: bench_trapmon [traps] [rate per second, 0 = as fast as possible]
// [debug log level, 2 by default; at 1 the per-group debug lines are off].
// CPU seconds of ours include this program (sender and record counter).
// Reports traps per second of both and the traps lost by each.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <map>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "korv/process.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korvmon/frame.h"
#include "korvtrapmon/trapmon.h"

namespace {

using Clock = std::chrono::steady_clock;

int Udp(uint16_t& port) {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return -1;
  port = ntohs(a.sin_port);
  return s;
}

uint16_t FreePort() {
  uint16_t port = 0;
  int s = Udp(port);
  ::close(s);
  return port;
}

// One datagram as snmptrap makes it.
std::string CaptureTrap() {
  uint16_t port = 0;
  int s = Udp(port);
  const std::string cmd = "snmptrap -On -M /nonexistent -m '' -v2c -c public 127.0.0.1:" + std::to_string(port) +
                          " 123 .1.3.6.1.4.1.99.0.5 .1.3.6.1.4.1.99.10 i 42 .1.3.6.1.4.1.99.11 s 'disk array degraded'";
  if (std::system(cmd.c_str()) != 0) return {};
  char buf[4096];
  const ssize_t n = ::recv(s, buf, sizeof buf, 0);
  ::close(s);
  return n > 0 ? std::string(buf, n) : std::string();
}

// Sends the datagram n times at the rate (0: at once); the seconds it took.
double Send(const std::string& dgram, uint16_t port, int n, int rate) {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    ::sendto(s, dgram.data(), dgram.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (rate > 0) std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(i + 1) * 1000000 / rate));
  }
  ::close(s);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Occurrences in a file, read a block at a time (the counts must not grow
// the memory that is measured).
size_t CountIn(const std::string& file, const std::string& what) {
  std::ifstream f(file, std::ios::binary);
  std::string carry, block(1 << 16, '\0');
  size_t c = 0;
  while (f.read(block.data(), block.size()) || f.gcount() > 0) {
    std::string t = carry + block.substr(0, static_cast<size_t>(f.gcount()));
    for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) ++c;
    carry = t.size() >= what.size() ? t.substr(t.size() - (what.size() - 1)) : t;
    if (carry.size() >= what.size()) carry.clear();
  }
  return c;
}

// Waits while the count still grows (up to the target); the count. Polled
// every 10 ms: the end of a run is known to that precision for both.
size_t WaitCount(const std::function<size_t()>& count, size_t target, Clock::time_point& last) {
  size_t seen = count();
  last = Clock::now();
  while (seen < target && Clock::now() - last < std::chrono::seconds(3)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const size_t now = count();
    if (now != seen) {
      seen = now;
      last = Clock::now();
    }
  }
  return seen;
}

// Peak resident memory (KiB) and CPU seconds of a process ("self" or a pid).
long PeakKiB(const std::string& pid) {
  std::ifstream st("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(st, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

double CpuSeconds(const std::string& pid) {
  std::ifstream st("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(st)), std::istreambuf_iterator<char>());
  std::istringstream f(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; f >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int rate = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int groups = 20;
  const int level = argc > 3 ? std::atoi(argv[3]) : 2;
  std::signal(SIGPIPE, SIG_IGN);
  korv::test::TempInstallation inst;
  const std::string dgram = CaptureTrap();
  if (dgram.empty()) {
    std::fprintf(stderr, "snmptrap (package snmp) could not make a trap\n");
    return 1;
  }

  // ---- the trap monitor: 20 groups that all match, each writing its record ----
  std::filesystem::create_directories(inst.Install() / "record");
  {
    std::unique_ptr<korv::reg::Key> k;
    if (korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting\\Record\\snmpMon", k) !=
        korv::reg::Status::Ok)
      return 1;
    k->SetDword("CycleType", 1);
    k->SetString("FolderPath", (inst.Install() / "record").string());
    k->SetString("PrefixName", "snmpMon_");
  }
  std::filesystem::create_directories(inst.Install() / "service/lib/SnmpMon");
  {
    std::ofstream dat(inst.Install() / "service/lib/SnmpMon/SnmpMon.dat");
    dat << "[_$SnmpMonCmn]\r\nMonGroupCount=" << groups << "\r\nLogLevel=" << level << "\r\n";
    for (int g = 0; g < groups; ++g)
      dat << "[" << g << "]\r\nId=g" << g << "\r\nMonitorCommunityName=1\r\nCommunityNameCount=1\r\n"
          << "CommunityNameEntry0=public\r\nMonitorGenericTrap=1\r\nEnterPriseSpecific=1\r\n"
          << "MonitorBindingInfo=1\r\nBindingInfoCount=1\r\nBindingInfoEntry0=.1.3.6.1.4.1.99.10,1,1,4,0\r\n";
  }
  CKorvLogFile debugLog("System", "snmpdbg.log", true, 2);
  CKorvLogFile opLog("snmpMon", nullptr, false);
  korv::trapmon::TrapMonLogs logs{&debugLog, &opLog};
  korv::trapmon::CKorvTrapmonGrpList list(logs, inst.Install().string());
  const uint16_t ourPort = FreePort();
  list.m_listen = "udp:127.0.0.1:" + std::to_string(ourPort);
  if (list.Init() != 1) {
    std::fprintf(stderr, "the trap session could not be opened\n");
    return 1;
  }
  std::thread rx([&] { list.Run(); });
  const std::string dbg = (inst.Install() / "log/snmpdbg.log").string();
  // Each group's handling shows as its record (debug lines are off below level 2).
  const std::string recs = (inst.Install() / "record").string();
  // Counted as the files grow: only the new bytes are read at each poll.
  std::map<std::string, std::pair<std::streamoff, size_t>> seen;
  auto recordLines = [&] {
    size_t c = 0;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(recs, ec)) {
      auto& [off, lines] = seen[e.path().string()];
      std::ifstream f(e.path(), std::ios::binary);
      f.seekg(off);
      std::string block(1 << 16, '\0');
      while (f.read(block.data(), block.size()) || f.gcount() > 0) {
        lines += static_cast<size_t>(std::count(block.begin(), block.begin() + f.gcount(), '\n'));
        off += f.gcount();
      }
      c += lines > 0 ? lines - 1 : 0;  // the header line
    }
    return c;
  };
  // The records are counted while the traps come, so that the count is
  // current when the last one is sent (reading them all afterwards would
  // add the reading to our time).
  std::atomic<bool> sending{true};
  std::thread counter([&] {
    while (sending) {
      recordLines();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const auto t0 = Clock::now();
  Send(dgram, ourPort, n, rate);
  sending = false;
  counter.join();
  Clock::time_point lastRx, lastGroups;
  const size_t received =
      WaitCount([&] { return static_cast<size_t>(std::atomic_ref<int32_t>(list.m_counter).load()); }, n, lastRx);
  const size_t handled = WaitCount(recordLines, size_t(n) * groups, lastGroups);
  const double ours = std::chrono::duration<double>(std::max(lastRx, lastGroups) - t0).count();
  korv::mon::ProcessStop().Set();
  rx.join();
  const long ourPeak = PeakKiB("self");
  const double ourCpu = CpuSeconds("self");

  // ---- snmptrapd on the same stream ----
  const std::string conf = (inst.Base() / "snmptrapd.conf").string();
  std::ofstream(conf) << "disableAuthorization yes\n";
  const std::string out = (inst.Base() / "snmptrapd.out").string();
  const uint16_t theirPort = FreePort();
  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(out, false);
  auto trapd = korv::Process::Spawn({"/usr/sbin/snmptrapd", "-f", "-C", "-c", conf, "-Lo", "-n", "-M", "/nonexistent",
                                     "-m", "", "-F", "TRAP %B\n", "udp:127.0.0.1:" + std::to_string(theirPort)},
                                    opt);
  if (!trapd) {
    std::fprintf(stderr, "snmptrapd (package snmptrapd) could not be started\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  const auto t1 = Clock::now();
  Send(dgram, theirPort, n, rate);
  Clock::time_point lastTheirs;
  const size_t theirs = WaitCount([&] { return CountIn(out, "TRAP "); }, n, lastTheirs);
  const double theirTime = std::chrono::duration<double>(lastTheirs - t1).count();
  const long theirPeak = PeakKiB(std::to_string(trapd->Pid()));
  const double theirCpu = CpuSeconds(std::to_string(trapd->Pid()));
  trapd->Terminate(5000, SIGTERM);

  std::printf("traps sent: %d at %s\n", n, rate > 0 ? (std::to_string(rate) + "/s").c_str() : "full speed");
  std::printf("trapmonsvc (20 groups): received %zu, group handlings %zu of %d, %.3f s, %.0f traps/s, lost %d\n",
              received, handled, n * groups, ours, received / ours, n - static_cast<int>(received));
  std::printf("snmptrapd -f -Lo:       logged %zu, %.3f s, %.0f traps/s, lost %d\n", theirs, theirTime,
              theirs / theirTime, n - static_cast<int>(theirs));
  std::printf("peak resident: trapmonsvc (with this program) %ld KiB, snmptrapd %ld KiB; CPU s: %.2f vs %.2f\n",
              ourPeak, theirPeak, ourCpu, theirCpu);
  std::printf("ratio trapmonsvc/snmptrapd traps/s: %.3f\n", (received / ours) / (theirs / theirTime));
  std::fflush(stdout);
  ::_exit(0);
}
