// Trap reception of the trap monitor trapmonsvc (net-snmp session,
// decoding, one copy to each of 20 matching groups, their matching, records
// and log lines), the real program on a new installation in a network
// namespace of its own (root), against snmptrapd -f -Lo on the same
// generated stream of v2c traps, in the same run, once on a quiet machine
// and once beside a CPU neighbour this program starts (stress-ng --cpu, or
// spinning processes, one per CPU, normal priority):
//   bench_trapmon [traps 20000] [rate per second 4000, 0 = as fast as possible]
//                 [debug log level, 2 by default; at 1 the per-group debug lines are off] [rounds 1]
//                 [text bindings 5] [bytes each 200]
// Each trap carries the integer binding the groups match and that many
// text bindings of that size.
// The trap monitor's CPU is that of its process while the traps come and
// are handled; snmptrapd's is its process's from its first trap on.
// Both are read from the scheduler's count of each thread's run time. Reports traps per
// second of both, the traps lost by each, and whether the targets hold:
// CPU at most 3 x snmptrapd's, a rate at least snmptrapd's (within 1%:
// both ends are known to 10 ms, and the groups finish their last gathered
// batch after the last trap), none lost. KORV_BENCH_PASSES=quiet|loaded
// runs that pass only; KORV_BENCH_SPINNERS=<n> starts at most n spinning
// processes in the loaded pass.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <algorithm>
#include <fstream>
#include <map>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <ctime>
#include <functional>
#include <vector>

#include "devsim/devsim.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/neighbour.h"
#include "korv/test/nondefault.h"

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

// One datagram as snmptrap makes it: the integer binding the groups match,
// then `texts` text bindings of `bytes` bytes each.
std::string CaptureTrap(int texts, int bytes) {
  uint16_t port = 0;
  int s = Udp(port);
  std::string cmd = "snmptrap -On -M /nonexistent -m '' -v2c -c public 127.0.0.1:" + std::to_string(port) +
                    " 123 .1.3.6.1.4.1.99.0.5 .1.3.6.1.4.1.99.10 i 42";
  for (int i = 0; i < texts; ++i) {
    std::string text = "disk array " + std::to_string(i) + " degraded ";
    while (static_cast<int>(text.size()) < bytes) text += static_cast<char>('a' + text.size() % 26);
    text.resize(static_cast<size_t>(std::max(bytes, 1)));
    cmd += " .1.3.6.1.4.1.99." + std::to_string(11 + i) + " s '" + text + "'";
  }
  if (std::system(cmd.c_str()) != 0) return {};
  char buf[65536];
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

// Peak resident memory (KiB) of a process ("self" or a pid).
long PeakKiB(const std::string& pid) {
  std::ifstream st("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(st, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// CPU seconds of a process's threads from the scheduler's own count
// (nanoseconds, the source of CLOCK_*_CPUTIME_ID too): both sides are read
// from one source at one precision, not one from ticks and one from clocks.
double SchedCpuSeconds(pid_t pid) {
  std::error_code ec;
  uint64_t ns = 0;
  for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream st(t.path() / "schedstat");
    uint64_t run = 0;
    if (st >> run) ns += run;
  }
  return double(ns) / 1e9;
}


}  // namespace

// One pass in a child process of its own (a fresh monitor, a fresh
// installation); its verdict as the exit code (0 all targets hold).
int Pass(int n, int rate, int level, int texts, int bytes) {
  const int groups = 20;
  std::signal(SIGPIPE, SIG_IGN);
  // A network namespace of our own with only an up loopback: udp 162 is ours
  // there, and the monitor listens where an installation has it listen.
  if (!devsim::EnterPrivateNetns()) {
    std::fprintf(stderr, "no network namespace of our own here (%s): root is needed\n", std::strerror(errno));
    return 1;
  }
  korv::test::TempInstallation inst;
  const std::string dgram = CaptureTrap(texts, bytes);
  if (dgram.empty()) {
    std::fprintf(stderr, "snmptrap (package snmp) could not make a trap\n");
    return 1;
  }

  // ---- trapmonsvc: 20 groups that all match, each writing its record ----
  // Records on (a new installation records nothing), in the folder the
  // installation names for them.
  if (!korv::test::RecordsOn("snmpMon")) {
    std::fprintf(stderr, "the record settings of snmpMon could not be set\n");
    return 1;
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
  auto stop = korv::NamedEvent::Create("KorvaneServiceStopEvent", true, false);
  if (!stop) {
    std::fprintf(stderr, "the service stop event could not be made\n");
    return 1;
  }
  const std::string opLog = (inst.Install() / "log/snmpMon.log").string();
  const std::string dbg = (inst.Install() / "log/snmpdbg.log").string();
  korv::SpawnOptions mopt;
  mopt.stdoutSpec = korv::StdioSpec::Null();
  mopt.stderrSpec = korv::StdioSpec::Null();
  auto mon = korv::Process::Spawn({korv::test::BuiltProgram("trapmonsvc").string()}, mopt);
  if (!mon) {
    std::fprintf(stderr, "trapmonsvc could not be started\n");
    return 1;
  }
  for (const auto end = Clock::now() + std::chrono::seconds(30); CountIn(opLog, "1302-I") == 0;) {
    if (Clock::now() >= end || !mon->IsRunning()) {
      std::fprintf(stderr, "trapmonsvc did not start its trap reception\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Each group's handling shows as its record (debug lines are off below level 2).
  const std::string recs = (inst.Install() / "Record").string();
  // Counted as the files grow: only the new bytes are read at each poll.
  std::map<std::string, std::pair<std::streamoff, size_t>> seen;
  auto recordLines = [&] {
    size_t c = 0;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(recs, ec)) {
      if (e.path().filename().string().rfind("snmpMon", 0) != 0) continue;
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
  // add the reading to the time).
  std::atomic<bool> sending{true};
  std::thread counter([&] {
    while (sending) {
      recordLines();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const double ours0 = SchedCpuSeconds(mon->Pid());
  const auto t0 = Clock::now();
  Send(dgram, 162, n, rate);
  sending = false;
  counter.join();
  Clock::time_point lastGroups;
  const size_t handled = WaitCount(recordLines, size_t(n) * groups, lastGroups);
  const double ours = std::chrono::duration<double>(lastGroups - t0).count();
  const double ourCpu = SchedCpuSeconds(mon->Pid()) - ours0;
  const long ourPeak = PeakKiB(std::to_string(mon->Pid()));
  stop->Set();
  (void)mon->Wait(30000);
  mon->Terminate(1000, SIGKILL);
  // What the monitor says it received and lost, at its stop.
  std::ifstream dl(dbg, std::ios::binary);
  const std::string dtext((std::istreambuf_iterator<char>(dl)), std::istreambuf_iterator<char>());
  auto sum = [&](const std::string& pattern) {
    size_t total = 0;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(dtext.begin(), dtext.end(), re); it != std::sregex_iterator(); ++it)
      total += std::stoul((*it)[1].str());
    return total;
  };
  const size_t received = sum(R"(stop: (\d+) traps received)");
  const size_t kernelDrops = sum(R"(traps received, (\d+) dropped by the system)");
  const size_t queueDrops = sum(R"(\] trap queue full: (\d+) traps dropped)");
  const size_t groupDrops = sum(R"(group trap queue full: (\d+) traps dropped)");

  // ---- snmptrapd on the same stream ----
  const std::string conf = (inst.Base() / "snmptrapd.conf").string();
  std::ofstream(conf) << "disableAuthorization yes\n";
  const std::string out = (inst.Base() / "snmptrapd.out").string();
  const uint16_t theirPort = static_cast<uint16_t>(korv::test::FreePort());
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
  // Its start is not its handling of the traps (ours is left out too).
  const double theirCpu0 = SchedCpuSeconds(trapd->Pid());
  const auto t1 = Clock::now();
  Send(dgram, theirPort, n, rate);
  Clock::time_point lastTheirs;
  const size_t theirs = WaitCount([&] { return CountIn(out, "TRAP "); }, n, lastTheirs);
  const double theirTime = std::chrono::duration<double>(lastTheirs - t1).count();
  const long theirPeak = PeakKiB(std::to_string(trapd->Pid()));
  const double theirCpu = SchedCpuSeconds(trapd->Pid()) - theirCpu0;
  trapd->Terminate(5000, SIGTERM);

  std::printf("traps sent: %d at %s, %zu bytes each (%d text bindings of %d bytes)\n", n,
              rate > 0 ? (std::to_string(rate) + "/s").c_str() : "full speed", dgram.size(), texts, bytes);
  std::printf("trapmonsvc (20 groups): received %zu, group handlings %zu of %d, %.3f s to the last record, "
              "%.0f traps/s, lost %d (dropped by the system %zu, by the full receive queue %zu, by full group "
              "queues %zu)\n",
              received, handled, n * groups, ours, handled / double(groups) / ours, n - static_cast<int>(received),
              kernelDrops, queueDrops, groupDrops);
  std::printf("snmptrapd -f -Lo:       logged %zu, %.3f s, %.0f traps/s, lost %d\n", theirs, theirTime,
              theirs / theirTime, n - static_cast<int>(theirs));
  std::printf("peak resident: trapmonsvc %ld KiB, snmptrapd %ld KiB\n", ourPeak, theirPeak);
  std::printf("CPU s: trapmonsvc %.2f, snmptrapd %.2f: %.2f x\n", ourCpu, theirCpu,
              theirCpu > 0 ? ourCpu / theirCpu : 0.0);
  const double rateRatio = (handled / double(groups) / ours) / (theirs / theirTime);
  std::printf("ratio trapmonsvc/snmptrapd traps/s: %.3f\n", rateRatio);
  // Both ends are known to the 10 ms of the polls, and the groups finish
  // the batch they gathered after the last trap came (up to 25 ms): within
  // 1% the rates are the same.
  const double precision = 0.01;
  const bool cpuOk = theirCpu > 0 && ourCpu <= 3 * theirCpu;
  const bool rateOk = rateRatio >= 1.0 - precision;
  const bool noneLost = received == static_cast<size_t>(n) && handled == static_cast<size_t>(n) * groups;
  std::printf("verdict: CPU <= 3 x snmptrapd's %s, rate >= snmptrapd's %s, none lost %s\n", cpuOk ? "holds" : "MISSED",
              rateOk ? "holds" : "MISSED", noneLost ? "holds" : "MISSED");
  std::fflush(stdout);
  ::_exit(cpuOk && rateOk && noneLost ? 0 : 3);
}

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int rate = argc > 2 ? std::atoi(argv[2]) : 4000;
  const int level = argc > 3 ? std::atoi(argv[3]) : 2;
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 1;
  const int texts = argc > 5 ? std::max(0, std::atoi(argv[5])) : 5;
  const int bytes = argc > 6 ? std::max(1, std::atoi(argv[6])) : 200;
  // KORV_BENCH_PASSES=quiet|loaded runs that pass only.
  const char* passes = std::getenv("KORV_BENCH_PASSES");
  bool all = true;
  for (int r = 1; r <= rounds; ++r)
    for (bool loaded : {false, true}) {
      if (passes && *passes && std::string(passes) != (loaded ? "loaded" : "quiet")) continue;
      korv::test::Neighbour neighbour;
      if (loaded) neighbour.Start();
      std::string load;
      if (std::ifstream in("/proc/loadavg"); in) std::getline(in, load);
      std::printf("round %d, %s pass%s; load average %s\n", r, loaded ? "loaded" : "quiet",
                  loaded ? (" (" + neighbour.What() + " beside it)").c_str() : "", load.c_str());
      std::fflush(stdout);
      const pid_t pid = ::fork();
      if (pid == 0) ::_exit(Pass(n, rate, level, texts, bytes));
      int status = 0;
      ::waitpid(pid, &status, 0);
      all = all && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
  std::printf("all targets %s\n", all ? "hold" : "NOT all hold");
  return 0;
}
