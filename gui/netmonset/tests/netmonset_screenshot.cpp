// Renders the properties dialog on the hand-written group of the tests into
// a PNG file:  netmonset_screenshot <file.png>
// Runs in a temporary installation of its own.
#include <QApplication>
#include <QPixmap>

#include <cstdio>
#include <filesystem>

#include "korv/gui/frame.h"
#include "korv/netmonset/netmprop.h"
#include "korv/test/fixture.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: netmonset_screenshot <file.png>\n");
    return 2;
  }
  namespace fs = std::filesystem;
  korv::test::TempInstallation inst;
  korv::gui::KorvApplication app(argc, argv,
                                 {.name = "", .title = "Korvane - ネットワーク監視のプロパティ", .instanceName = "",
                                  .needsAdmin = false, .needAdminText = {}});
  const fs::path dir = inst.Install() / "lib" / "NetMon";
  fs::create_directories(dir);
  const fs::path fixtures = KORV_NETMONSET_FIXTURES;
  fs::copy_file(fixtures / "netmon_p_hand.dat", dir / "netmon_p.dat");
  fs::copy_file(fs::path(KORV_CLASSLIB_NETMON_DATA) / "CAL0042_o.cal", dir / "CAL0003_p.cal");
  TfmNetMProp fm;
  if (!fm.FormCreate({"/p", "0003"})) return 1;
  fm.resize(560, 600);
  fm.show();
  QApplication::processEvents();
  return fm.grab().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
