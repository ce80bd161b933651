// 5,000 hosts through the settings data: an exchange file imported, sorted
// by name, saved as the group's host list through inilib and loaded again,
// against powermonsvc's own load of the same host list file in the same run.
// The GUI's steps are not measured here.
//
// Usage: bench_powermon_hostlist [hosts (5000)] [rounds (5)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Pwrmondat.h"
#include "korv/test/fixture.h"
#include "korvhelpers/korvhelpers.h"
#include "korvpowermon/group.h"
#include "korvpowermon/target.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int hosts = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  korv::test::TempInstallation inst;
  TKorvRegDat::Reset();
  const std::string folder = PowerMonSettingsDir();
  std::filesystem::create_directories(folder);
  const std::string exchange = KorvJoinPath(folder, "import.txt");
  {
    std::ofstream out(exchange, std::ios::binary);
    for (int i = 0; i < hosts; ++i)
      out << "192.0.2." << (i % 250 + 1) << ",admin,pw" << i << ",0,,,host" << (hosts - i)
          << ",0,1,1,2,80,0,1,0,0,60,0,0,,0,0,,00-11-22-33-44-55,C,1\r\n";
  }
  std::vector<double> imp, sort, save, svc;
  for (int r = 0; r < rounds; ++r) {
    TKorvPowermonGrp g(folder);
    g.Id = "bench";
    g.Section = "0001";
    auto t0 = Clock::now();
    g.LoadHostList(exchange);
    auto t1 = Clock::now();
    std::stable_sort(g.Hosts->Items().begin(), g.Hosts->Items().end(),
                     [](const auto& a, const auto& b) { return a->HostName < b->HostName; });
    auto t2 = Clock::now();
    if (!g.Save()) {
      std::fprintf(stderr, "save failed\n");
      return 1;
    }
    auto t3 = Clock::now();
    imp.push_back(Ms(t1 - t0));
    sort.push_back(Ms(t2 - t1));
    save.push_back(Ms(t3 - t2));

    korv::helpers::CKorvProfile ini(g.FileName);
    korv::powermon::ServiceDefaults defaults;
    defaults.libFolder = TKorvRegDat::GetLibDir();
    auto t4 = Clock::now();
    const auto d = korv::powermon::ReadGroupDefinition(ini, g.Section, defaults);
    std::vector<std::unique_ptr<korv::powermon::MonitorTarget>> targets;
    korv::powermon::LoadTargets(KorvJoinPath(folder, d.targetFile), d, defaults, targets, nullptr);
    auto t5 = Clock::now();
    svc.push_back(Ms(t5 - t4));
    if (static_cast<int>(targets.size()) != std::min(hosts, kPowerMonMaxHosts) || g.Hosts->Count() != static_cast<int>(targets.size())) {
      std::fprintf(stderr, "hosts: settings %d, service %zu\n", g.Hosts->Count(), targets.size());
      return 1;
    }
  }
  const double settings = Median(imp) + Median(sort) + Median(save);
  std::printf("hosts %d, rounds %d (medians)\n", hosts, rounds);
  std::printf("import %.1f ms, sort %.1f ms, save (group and host list) %.1f ms: %.1f ms\n", Median(imp),
              Median(sort), Median(save), settings);
  std::printf("powermonsvc load of the same files %.1f ms; settings / service = %.2f\n", Median(svc),
              settings / Median(svc));
  return 0;
}
