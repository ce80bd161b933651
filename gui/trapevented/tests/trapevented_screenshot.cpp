// Renders the trap event editor on a small trapd.conf into a PNG file:
//   trapevented_screenshot <file.png>
// Runs in a temporary installation of its own.
#include <QApplication>
#include <QListWidget>
#include <QPixmap>

#include <cstdio>
#include <filesystem>

#include "korv/gui/frame.h"
#include "korv/test/fixture.h"
#include "korv/trapevented/trapevented.h"
#include "korvdat.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: trapevented_screenshot <file.png>\n");
    return 2;
  }
  korv::test::TempInstallation inst;
  const fs::path conf = inst.Install() / "trapd.conf";
  korv::test::WriteFileBytes(
      conf,
      "EVENT linkDown .1.3.6.1.6.3.1.1.5.3 \"Status Alarms\" Major\r\nFORMAT Agent Interface Down (linkDown Trap)\r\n"
      "EXEC dialcmd -ni 001/0001\r\nNODES\r\nSDESC\r\nThis event is generated when an interface goes down.\r\nEDESC\r\n"
      "EVENT linkUp .1.3.6.1.6.3.1.1.5.4 \"Status Alarms\" Normal\r\nFORMAT Agent Interface Up (linkUp Trap)\r\n"
      "SDESC\r\nEDESC\r\nEVENT coldStart .1.3.6.1.6.3.1.1.5.1 \"Status Alarms\" Normal\r\nSDESC\r\nEDESC\r\n");
  korv::gui::KorvApplication app(argc, argv, {.name = "", .title = kTrapEventedTitle, .instanceName = "", .needsAdmin = false});
  {
    // The sibling product's folder: no notice at the start.
    TRegistryEx reg;
    reg.OpenKey("SOFTWARE\\Vantora Soft\\Korvane\\LampKeeper\\0100\\PathName", true);
    reg.WriteString("PATH00", (inst.Base() / "LampKeeper").string());
  }
  CMainFrame frame;
  if (!frame.StartDocument({"trapevented", "-i", QString::fromStdString(conf.string())})) return 1;
  frame.show();
  frame.List()->clearSelection();
  frame.List()->item(1)->setSelected(true);  // linkDown, with its EXEC line
  QApplication::processEvents();
  return frame.grab().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
