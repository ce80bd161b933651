// Renders the trap monitor list with two groups into a PNG file:
//   traplist_screenshot <file.png>
// Runs in a temporary installation of its own.
#include <QApplication>
#include <QTreeWidget>

#include <cstdio>
#include <filesystem>

#include "korv/codec.h"
#include "korv/gui/frame.h"
#include "korv/test/fixture.h"
#include "korv/traplist/snmpmon.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: traplist_screenshot <file.png>\n");
    return 2;
  }
  korv::test::TempInstallation inst;
  const std::string text =
      "[_$SnmpMonCmn]\r\nMonGroupCount=2\r\n"
      "[0000]\r\nId=スイッチ\r\nComment=フロアスイッチのリンク断\r\n"
      "[0001]\r\nId=電源装置\r\nComment=UPS のバッテリー警告\r\n";
  fs::create_directories(inst.Install() / "lib" / "SnmpMon");
  korv::test::WriteFileBytes(inst.Install() / "lib" / "SnmpMon" / "SnmpMon.dat", korv::codec::TextToCp932(text));
  korv::gui::KorvApplication app(argc, argv, {.name = "", .title = kTrapListTitle, .instanceName = "", .needsAdmin = false});
  TfmSnmpMon fm;
  TKorvSrvcControl control;
  control.GetStatus = [](KorvServiceStatus* s, uint32_t*) { return s->dwCurrentState = 4, 1; };
  fm.Control = control;
  if (!fm.FormCreate()) return 1;
  fm.show();
  QApplication::processEvents();
  fm.lvMonGrp->topLevelItem(0)->setSelected(true);
  QApplication::processEvents();
  return fm.grab().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
