// Renders the web service list with two groups into a PNG file:
//   weblist_screenshot <file.png>
// Runs in a temporary installation of its own.
#include <QApplication>
#include <QTreeWidget>

#include <cstdio>
#include <filesystem>

#include "korv/codec.h"
#include "korv/gui/frame.h"
#include "korv/weblist/pktmon.h"
#include "korv/test/fixture.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: weblist_screenshot <file.png>\n");
    return 2;
  }
  korv::test::TempInstallation inst(false);
  if (!korv::test::KorvinitCreate(inst.Install())) return 1;
  const std::string text =
      "[0000]\r\nId=ショップ\r\nComment=販売サイトのエラー応答\r\n"
      "[0001]\r\nId=会員ページ\r\nComment=保守中の表示\r\n"
      "[_$WebSrvMonCmn]\r\nMonGroupCount=2\r\n";
  fs::create_directories(inst.Install() / "lib" / "WebSrvMon");
  korv::test::WriteFileBytes(inst.Install() / "lib" / "WebSrvMon" / "websrvmon.dat", korv::codec::TextToCp932(text));
  korv::gui::KorvApplication app(argc, argv, {.name = "", .title = kWebListTitle, .instanceName = "", .needsAdmin = false});
  TfmPktMon fm;
  if (!fm.FormCreate()) return 1;
  fm.show();
  QApplication::processEvents();
  fm.lvMonGrp->topLevelItem(0)->setSelected(true);
  QApplication::processEvents();
  return fm.grab().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
