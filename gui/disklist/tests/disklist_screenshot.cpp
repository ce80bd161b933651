// Renders the disk monitor list with the data tests' groups into a PNG file:
//   disklist_screenshot <file.png>
// Runs in a temporary installation of its own.
#include <QApplication>
#include <QPixmap>
#include <QTreeWidget>

#include <cstdio>
#include <filesystem>

#include "korv/codec.h"
#include "korv/disklist/Kvdskmon.h"
#include "korv/gui/frame.h"
#include "korv/test/fixture.h"

namespace fs = std::filesystem;

// Writes a definition file with three groups into a temporary installation, opens the window on it
// and saves a picture of the result. The groups cover the three kind captions: type 1, type 0 and
// RecordOnly. The file has to exist before show, because the first show event loads the groups. A
// missing argument gives 2, a failed start or save 1.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: disklist_screenshot <file.png>\n");
    return 2;
  }
  korv::test::TempInstallation inst;
  const std::string text =
      "[_$DiskcapMonCmn]\r\nMonGroupCount=3\r\n"
      "[0100]\r\nId=データ領域\r\nComment=業務データ\r\nDiskcapMonType=1\r\n"
      "[0200]\r\nId=システム\r\nComment=ルートの空き\r\nDiskcapMonType=0\r\n"
      "[0300]\r\nId=使用状況\r\nComment=毎時の記録\r\nRecordOnly=1\r\n";
  fs::create_directories(inst.Install() / "lib" / "DiskcapMon");
  korv::test::WriteFileBytes(inst.Install() / "lib" / "DiskcapMon" / "DiskcapMon.dat", korv::codec::TextToCp932(text));
  korv::gui::KorvApplication app(argc, argv, {.name = "", .title = kDiskListTitle, .instanceName = "", .needsAdmin = false});
  TfmDiskMon fm;
  if (!fm.FormCreate()) return 1;
  fm.show();
  // Selecting a row enables the properties and delete buttons for the picture.
  fm.lvMonGrp->topLevelItem(0)->setSelected(true);
  QApplication::processEvents();
  return fm.grab().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
