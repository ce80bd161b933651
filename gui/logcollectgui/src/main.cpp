// logcollectgui: collects troubleshooting material (registry dump with
// secrets masked, journal exports, command results, the files of the list)
// into one cabinet archive.  logcollectgui [-b] [-c <archive>] [-l <list>]
// Exit code 0, also when a step failed (failures go to the debug log).
#include <QApplication>

#include "korv/gui/frame.h"
#include "korv/logcollectgui/Status.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(argc, argv,
                                 {.name = "", .title = QStringLiteral("問題調査用資料の採取"), .instanceName = "",
                                  .needsAdmin = false, .needAdminText = "", .storesSettings = false});
  std::vector<std::string> args(argv + 1, argv + argc);
  TfmStatus form;
  return form.Run(args);
}
