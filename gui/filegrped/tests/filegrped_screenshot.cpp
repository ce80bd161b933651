// Renders the file monitor group editor on the data tests' hand-written
// group into a PNG file:
//   filegrped_screenshot <fixture folder> <file.png> [page]
// page: the object name of the page to show (the general page without).
// Runs in a temporary installation of its own.
#include <QApplication>
#include <QPixmap>
#include <QTabWidget>

#include <cstdio>
#include <filesystem>

#include "korv/filegrped/Grpmain.h"
#include "korv/gui/frame.h"
#include "korv/test/fixture.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: filegrped_screenshot <fixture folder> <file.png> [page]\n");
    return 2;
  }
  korv::test::TempInstallation inst;
  fs::create_directories(inst.Install() / "lib" / "FileMon");
  fs::copy_file(fs::path(argv[1]) / "hand.dat", inst.Install() / "lib" / "FileMon" / "FileMon.dat");
  korv::gui::KorvApplication app(argc, argv, {.name = "", .title = "ファイル監視-", .instanceName = "", .needsAdmin = false});
  TfmGrpMain fm;
  if (!fm.FormCreate({"0100"})) return 1;
  fm.show();
  if (argc > 3) {
    auto* page = fm.PageFileMon->findChild<QWidget*>(QString::fromLocal8Bit(argv[3]));
    if (!page) return 2;
    fm.PageFileMon->setCurrentWidget(page);
  }
  QApplication::processEvents();
  return fm.grab().save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
}
