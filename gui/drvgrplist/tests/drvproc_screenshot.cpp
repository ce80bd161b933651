// Renders the driver and process monitor programs on a small installation
// of their own into PNG files:
//   drvproc_screenshot <drvgrplist|procgrplist|drvgrped|procgrped> <file.png>
#include <QApplication>
#include <QPixmap>
#include <QTreeWidget>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "DrvProcDat.h"
#include "korv/drvgrped/drvmongrp.h"
#include "korv/drvgrplist/holdlist.h"
#include "korv/gui/frame.h"
#include "korv/procgrped/prcmongrp.h"
#include "korv/test/fixture.h"
#include "svcctllib.h"

namespace fs = std::filesystem;

// Fills a temporary installation with one driver group and one process group, opens the window
// named by the first argument on it and saves a grab of that window as a PNG. The data is written
// before the application object and the form exist, because the form reads it in FormCreate. The
// two list programs share one branch and differ only in the kind passed in; a name that matches
// none of the first three opens the process group editor. The exit code is 2 for missing arguments
// and 1 when the form or the PNG fails.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: drvproc_screenshot <program> <file.png>\n");
    return 2;
  }
  korv::test::TempInstallation inst;
  TKorvRegDat().Load();
  const std::string lib = (inst.Install() / "lib").string();
  const std::string svc = (inst.Install() / "service" / "lib").string();
  // Both copies are needed: the list's group view reads the one under lib, its hold views the one
  // under service/lib.
  for (const std::string& base : {lib, svc}) {
    TKorvDrvmonGrp d(base + "/DrvMon");
    d.Id = "ネットワーク";
    d.Comment = "NIC の開始と停止";
    d.DrvMonType = -1;
    d.DriverList.Add(std::make_unique<TKorvDrvmonMonDrv>("e1000e", "Intel(R) PRO/1000 Network"));
    d.DriverList.Add(std::make_unique<TKorvDrvmonMonDrv>("ext4", "ext4"));
    d.Save();
    TKorvPrmonGrp p(base + "/ProcMon");
    p.Id = "常駐プロセス";
    p.Comment = "sshd と cron";
    p.ProcMonType = 1;
    p.ProcessList.Strings = {"sshd", "cron"};
    p.Save();
  }
  // With ext4 held, e1000e stays on the monitored side, so both hold views have a row.
  TKorvHoldList((inst.Install() / "service" / kDrvHoldFileName).string(), kDrvHoldSection).Hold({{"ext4", "ext4"}});
  korv::gui::KorvApplication app(argc, argv, {.name = "", .title = "Korvane", .instanceName = "", .needsAdmin = false});
  QWidget* shown = nullptr;
  std::unique_ptr<QDialog> form;
  const char* which = argv[1];
  if (!std::strcmp(which, "drvgrplist") || !std::strcmp(which, "procgrplist")) {
    auto fm = std::make_unique<TfmHoldList>(which[0] == 'd' ? TKorvHoldListKind::ForDrivers()
                                                            : TKorvHoldListKind::ForProcesses());
    // Set before FormCreate, which asks for the state; a stopped service would leave the hold
    // views grey and empty.
    fm->QueryService = [](int& s, uint32_t&) {
      s = KORV_SERVICE_RUNNING;
      return true;
    };
    if (!fm->FormCreate()) return 1;
    fm->show();
    QApplication::processEvents();
    if (fm->lvMonGrp->topLevelItemCount()) fm->lvMonGrp->topLevelItem(0)->setSelected(true);
    form = std::move(fm);
  } else if (!std::strcmp(which, "drvgrped")) {
    auto fm = std::make_unique<TfmDrvMonGrp>();
    TKorvDrvmonGrpList list(lib + "/DrvMon");
    list.Load();
    // Save chose the section name, so it is read back from the list; the group saved above makes
    // index 0 valid.
    if (!fm->FormCreate({list[0]->Section})) return 1;
    form = std::move(fm);
  } else {
    auto fm = std::make_unique<TfmPrcMonGrp>();
    TKorvPrmonGrpList list(lib + "/ProcMon");
    list.Load();
    if (!fm->FormCreate({list[0]->Section})) return 1;
    form = std::move(fm);
  }
  shown = form.get();
  shown->show();
  QApplication::processEvents();
  return shown->grab().save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
}
