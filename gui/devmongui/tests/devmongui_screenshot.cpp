// Renders the device monitor settings window on its service page, over the
// saved fixture of the data tests, into a PNG file:
//   devmongui_screenshot <file.png>
// Runs in a temporary installation of its own.
#include <QApplication>
#include <QTabWidget>

#include <cstdio>
#include <filesystem>

#include "korv/devmongui/DevMonMain.h"
#include "korv/gui/frame.h"
#include "korv/test/fixture.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: devmongui_screenshot <file.png>\n");
    return 2;
  }
  korv::test::TempInstallation inst;
  korv::gui::KorvApplication app(argc, argv, {.name = "", .title = QString::fromUtf8(kDevMonTitle), .instanceName = "", .needsAdmin = false});
  const fs::path dir = inst.Install() / "lib" / "DevMon";
  fs::create_directories(dir);
  korv::test::WriteFileBytes(dir / "DevMon.dat", korv::test::ReadFileBytes(fs::path(KORV_DEVMONDAT_FIXTURES) / "devmon_saved.dat"));
  for (const char* c : {"caldev_serv.tca", "caldev_modem.tca", "caldev.tca"}) TKorvCalender().SaveToFile((dir / c).string());
  for (const char* s : {"schdev_plamp.tsh", "schdev_modem.tsh"}) TKorvMonSchedule().SaveToFile((dir / s).string());
  TfmDevMonMain fm;
  if (!fm.FormCreate()) return 1;
  fm.pageMain->setCurrentWidget(fm.Pages[kDevKindService].tab);
  fm.resize(720, 620);
  fm.show();
  QApplication::processEvents();
  return fm.grab().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
