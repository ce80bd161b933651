// Renders the settings window on its line page, as the operator sees it on
// the fixture installation, into a PNG file:   envwin_screenshot <file.png>
// Runs in a temporary installation of its own.
#include <QApplication>
#include <QPixmap>
#include <QTreeWidget>

#include <cstdio>
#include <filesystem>
#include <string>

#include "korv/envwin/envdlg.h"
#include "korv/gui/frame.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korvdat.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: envwin_screenshot <file.png>\n");
    return 2;
  }
  korv::test::TempInstallation inst;
  const std::string fixtures = KORV_ENVDATA_FIXTURES;
  std::string error;
  if (korv::reg::ImportReg(korv::test::FixtureOnOwnRoot(fixtures + "/settings.reg").string(), &error) != korv::reg::Status::Ok) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  fs::create_directories(inst.Install() / "lib" / "Network");
  korv::test::WriteFileBytes(inst.Install() / "lib" / "Network" / "network.dat",
                             korv::test::OnOwnRoot(korv::test::ReadFileBytes(fixtures + "/network.dat")));
  korv::gui::KorvApplication app(argc, argv, {.name = "", .title = "環境設定", .instanceName = "", .needsAdmin = false});
  TKorvRegDat install;
  TfmEnvDlg fm;
  if (!fm.FormCreate()) return 1;
  fm.resize(720, 560);
  fm.ShowPage(EnvPage::Tel);
  fm.lvModem->topLevelItem(0)->setSelected(true);
  fm.show();
  QApplication::processEvents();
  return fm.grab().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
