// Renders the file monitor list with a few groups into a PNG file:
//   filegrplist_screenshot <file.png>
// Runs in a temporary installation of its own.
#include <QApplication>
#include <QPixmap>
#include <QTreeWidget>

#include <cstdio>
#include <filesystem>

#include "korv/codec.h"
#include "korv/filegrplist/Monmain.h"
#include "korv/gui/frame.h"
#include "korv/test/fixture.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: filegrplist_screenshot <file.png>\n");
    return 2;
  }
  korv::test::TempInstallation inst;
  const std::string text =
      "[_$FileMonCmn]\r\nMonitorInterval=60\r\n"
      "[0100]\r\nId=受信フォルダ\r\nComment=帳票の着信\r\nFileMonType=0\r\n"
      "[0200]\r\nId=設定ファイル\r\nComment=変更の検知\r\nFileMonType=1\r\n"
      "[0300]\r\nId=日次バッチ\r\nComment=毎朝の到着\r\nFileMonType=4\r\n";
  fs::create_directories(inst.Install() / "lib" / "FileMon");
  korv::test::WriteFileBytes(inst.Install() / "lib" / "FileMon" / "FileMon.dat", korv::codec::TextToCp932(text));
  korv::gui::KorvApplication app(argc, argv, {.name = "", .title = kFileListTitle, .instanceName = "", .needsAdmin = false});
  TfmMonMain fm;
  if (!fm.FormCreate()) return 1;
  fm.show();
  fm.lvMonGrp->topLevelItem(0)->setSelected(true);
  QApplication::processEvents();
  return fm.grab().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
