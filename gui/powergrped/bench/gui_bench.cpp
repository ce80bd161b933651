// 5,000 hosts through the group editor's form on the offscreen platform:
// imported into the rows, shown, sorted by name, selected with Ctrl+A, and
// stored and saved by OK, against powermonsvc's own load of the saved host
// list in the same run. Each form step should stay under 1 s.
//
// Usage: bench_powergrped_gui [hosts (5000)] [rounds (3)]
#include <QApplication>
#include <QLineEdit>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "Pwrmondat.h"
#include "korv/gui/frame.h"
#include "korv/powergrped/pwrgrp.h"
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
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const int hosts = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  korv::test::TempInstallation inst;
  QApplication app(argc, argv);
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
  std::vector<double> imp, show, sort, all, save, svc;
  for (int r = 0; r < rounds; ++r) {
    TfmPwrGrp fm;
    if (!fm.FormCreate({})) return 1;
    fm.NotifyList = [] {};
    fm.show();
    fm.FormShow();
    QApplication::processEvents();
    fm.edtGrpName->setText(QString("bench%1").arg(r));
    auto t0 = Clock::now();
    fm.btnHostLoadClick(QString::fromStdString(exchange));
    auto t1 = Clock::now();
    QApplication::processEvents();
    fm.lvMonHost->repaint();
    auto t2 = Clock::now();
    fm.lvMonHostColumnClick(1);
    QApplication::processEvents();
    auto t3 = Clock::now();
    fm.SelectAllHosts();
    QApplication::processEvents();
    auto t4 = Clock::now();
    fm.btnOkClick();
    auto t5 = Clock::now();
    if (fm.isVisible()) {
      std::fprintf(stderr, "OK did not save\n");
      return 1;
    }
    imp.push_back(Ms(t1 - t0));
    show.push_back(Ms(t2 - t1));
    sort.push_back(Ms(t3 - t2));
    all.push_back(Ms(t4 - t3));
    save.push_back(Ms(t5 - t4));
    const std::string section = fm.Group().Section;
    korv::helpers::CKorvProfile ini(KorvJoinPath(folder, std::string(kPowerMonFileName)));
    korv::powermon::ServiceDefaults defaults;
    defaults.libFolder = TKorvRegDat::GetLibDir();
    auto t6 = Clock::now();
    const auto d = korv::powermon::ReadGroupDefinition(ini, section, defaults);
    std::vector<std::unique_ptr<korv::powermon::MonitorTarget>> targets;
    korv::powermon::LoadTargets(KorvJoinPath(folder, d.targetFile), d, defaults, targets, nullptr);
    auto t7 = Clock::now();
    svc.push_back(Ms(t7 - t6));
    if (static_cast<int>(targets.size()) != std::min(hosts, kPowerMonMaxHosts)) {
      std::fprintf(stderr, "service read %zu hosts\n", targets.size());
      return 1;
    }
  }
  const double form = Median(imp) + Median(show) + Median(sort) + Median(all) + Median(save);
  std::printf("hosts %d, rounds %d (medians, offscreen)\n", hosts, rounds);
  std::printf("import %.1f ms, show %.1f ms, sort %.1f ms, select all %.1f ms, OK (store and save) %.1f ms\n",
              Median(imp), Median(show), Median(sort), Median(all), Median(save));
  std::printf("powermonsvc load of the same files %.1f ms; form steps / service = %.2f\n", Median(svc),
              form / Median(svc));
  const double worst = std::max({Median(imp), Median(show), Median(sort), Median(all), Median(save)});
  std::printf("slowest form step %.1f ms (%s 1 s)\n", worst, worst < 1000 ? "under" : "OVER");
  return worst < 1000 ? 0 : 1;
}
