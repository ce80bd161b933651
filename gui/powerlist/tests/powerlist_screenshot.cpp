// Renders the power monitor list window on three groups into a PNG file:
//   powerlist_screenshot <file.png>
// Runs in a temporary installation of its own.
#include <QApplication>

#include <cstdio>
#include <filesystem>

#include "Pwrmondat.h"
#include "korv/gui/frame.h"
#include "korv/powerlist/pwrmon.h"
#include "korv/test/fixture.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: powerlist_screenshot <file.png>\n");
    return 2;
  }
  korv::test::TempInstallation inst;
  korv::gui::KorvApplication app(argc, argv, {.name = "", .title = kPwrListTitle, .instanceName = "", .needsAdmin = false});
  const fs::path folder = inst.Install() / "lib" / "PowerMon";
  fs::create_directories(folder);
  const char* groups[][2] = {{"サーバ室", "ラック A の稼動監視"}, {"支店", "支店の電源ユニット"}, {"開発", "検証機"}};
  for (const auto& g : groups) {
    TKorvPowermonGrp grp(folder.string());
    grp.Id = g[0];
    grp.Comment = g[1];
    grp.Hosts = std::make_unique<TKorvPowermonHostList>();
    if (!grp.Save()) return 1;
  }
  TfmPwrMon fm;
  if (!fm.FormCreate()) return 1;
  fm.show();
  QApplication::processEvents();
  return fm.grab().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
