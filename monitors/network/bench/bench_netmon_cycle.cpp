// The polling cycle over 1,000 addresses against fping on the same list, in
// one run: hosts per second of each and their ratio.
//   bench_netmon_cycle [count] [down-count]
// Addresses: count loopback addresses 127.1.x.y (all answer) of which the
// last down-count are replaced by reserved addresses 240.0.x.y (no answer). The cycle is the whole of it: the ping of every
// host, then the status file and the change report (no changes on a first
// cycle, as in service). fping runs with a 1 s time-out, no retry and a
// 1 ms gap, the same bounds the cycle has (NetMonTimeOut 1, ping_retry 1).
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "korv/process.h"
#include "korv/test/fixture.h"
#include "netmon/netmon.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int down = argc > 2 ? std::atoi(argv[2]) : 0;
  korv::test::TempInstallation inst;
  std::vector<std::string> addrs;
  for (int i = 0; i < count; ++i) {
    if (i >= count - down) {
      int k = i - (count - down);
      addrs.push_back("240.0." + std::to_string(k / 250) + "." + std::to_string(k % 250 + 1));
    } else {
      addrs.push_back("127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
    }
  }
  // One group holding every host, as the definition file gives it.
  fs::path def = inst.Base() / "netmon_p.dat";
  {
    std::ofstream f(def, std::ios::binary);
    f << "[G]\r\nID=bench\r\nZone=0\r\n";
    for (int i = 0; i < count; ++i) f << "Host" << i << "=h" << i << "," << addrs[i] << "\r\n";
  }
  auto groups = korv::notify::LoadNetMonDefinitions(def.string());
  if (!groups) return 1;
  auto hosts = korv::netmon::BuildPolledList(*groups);
  korv::netmon::Settings settings;
  settings.type = 1;
  settings.timeout = 1;
  settings.logFolder = (inst.Base() / "log").string();
  fs::create_directories(settings.logFolder);
  korv::netmon::KeywordConfig config;
  config.pingRetry = 1;
  korv::netmon::Logs logs;
  korv::netmon::KorvNetWatchInitialize(*groups, settings.logFolder, nullptr);

  const auto t0 = Clock::now();
  korv::netmon::PingCheck(hosts, settings.timeout, config.pingRetry, logs);
  korv::netmon::ReportChanges(hosts, *groups, settings, config, logs, [](const KorvIrb&) { return true; });
  const double ours = std::chrono::duration<double>(Clock::now() - t0).count();
  int up = 0;
  for (auto& h : hosts) up += h.state == 1;

  fs::path list = inst.Base() / "fping.lst";
  {
    std::ofstream f(list);
    for (auto& a : addrs) f << a << "\n";
  }
  const auto t1 = Clock::now();
  korv::SpawnOptions opt;
  opt.stdoutSpec = korv::StdioSpec::ToFile(inst.Base() / "fping.out", false);
  opt.stderrSpec = korv::StdioSpec::ToFile(inst.Base() / "fping.out", true);
  auto p = korv::Process::Spawn({"/usr/bin/fping", "-t", "1000", "-r", "0", "-i", "1", "-f", list.string()}, opt);
  if (!p) {
    std::printf("fping not available\n");
    return 1;
  }
  p->Wait();
  const double theirs = std::chrono::duration<double>(Clock::now() - t1).count();
  int fpingUp = 0;
  {
    std::ifstream in(inst.Base() / "fping.out");
    std::string line;
    while (std::getline(in, line))
      if (line.find(" is alive") != std::string::npos) ++fpingUp;
  }
  std::printf("hosts %d (no answer expected from %d)\n", count, down);
  std::printf("netmon cycle: %.3f s, %.0f hosts/s, %d alive\n", ours, count / ours, up);
  std::printf("fping:        %.3f s, %.0f hosts/s, %d alive\n", theirs, count / theirs, fpingUp);
  std::printf("ratio (netmon hosts/s : fping hosts/s) = %.2f\n", theirs / ours);
  return 0;
}
