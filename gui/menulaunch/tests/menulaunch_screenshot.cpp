// Renders the launcher on a small definition file:
//   menulaunch_screenshot <file.png>
#include <QApplication>

#include <cstdio>
#include <filesystem>

#include "korv/codec.h"
#include "korv/gui/frame.h"
#include "korv/menulaunch/LauncherMain.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: menulaunch_screenshot <file.png>\n");
    return 2;
  }
  korv::test::TempInstallation inst;
  // The launcher definition korvinit wrote for the programs built.
  korv::gui::KorvApplication app(argc, argv, {.name = "", .title = "Korvane", .instanceName = "", .needsAdmin = false});
  TForm1 fm;
  if (!fm.OnFormCreate()) return 1;
  fm.show();
  fm.OnFullExpand();
  QApplication::processEvents();
  return fm.grab().save(argv[1]) ? 0 : 1;
}
