// Renders the service list with three groups into a PNG file:
//   svclist_screenshot <file.png>
// Runs in a temporary installation of its own.
#include <QApplication>
#include <QTreeWidget>

#include <cstdio>
#include <filesystem>

#include "korv/codec.h"
#include "korv/gui/frame.h"
#include "korv/svclist/srvmon.h"
#include "korv/test/fixture.h"

namespace fs = std::filesystem;

// Writes a ready-made SrvMon.dat with one group each of kinds 1, 2 and -1, opens the list window
// on it and saves a picture of the window with the first row selected. The exit code is 2 without
// a file name and 1 when the window cannot open or the picture cannot be saved.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: svclist_screenshot <file.png>\n");
    return 2;
  }
  korv::test::TempInstallation inst;
  const std::string text =
      "[_$SrvMonCmn]\r\nMonGroupCount=3\r\n"
      "[0000]\r\nId=基幹サービス\r\nComment=ssh と cron の停止\r\nSrvMonType=1\r\n"
      "[0001]\r\nId=新規サービス\r\nComment=追加されたサービス\r\nSrvMonType=2\r\n"
      "[0002]\r\nId=全般\r\nComment=全ての変化\r\nSrvMonType=-1\r\n";
  fs::create_directories(inst.Install() / "lib" / "SrvcMon");
  // The data file is in code page 932 while the literals above are UTF-8, so the text is converted
  // before it is written.
  korv::test::WriteFileBytes(inst.Install() / "lib" / "SrvcMon" / "SrvMon.dat", korv::codec::TextToCp932(text));
  korv::gui::KorvApplication app(argc, argv, {.name = "", .title = kSrvListTitle, .instanceName = "", .needsAdmin = false});
  TfmSrvMon fm;
  if (!fm.FormCreate()) return 1;
  fm.show();
  QApplication::processEvents();
  fm.lvMonGrp->topLevelItem(0)->setSelected(true);
  QApplication::processEvents();
  return fm.grab().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
