// A fresh viewer process for the tests: starts the viewer with its
// arguments, prints what it read from the settings file, and closes it as
// the user would, so it writes its settings back.
#include <QAction>
#include <QApplication>

#include <cstdio>
#include <string>
#include <vector>

#include "korv/gui/frame.h"
#include "korv/imagebrowse/Imgvwmain.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(argc, argv, {.name = "", .title = kViewerTitle, .instanceName = "", .needsAdmin = false});
  std::vector<std::string> args(argv + 1, argv + argc);
  TKorvImageViewerMainClass v(args);
  if (!v.Started()) return 1;
  QApplication::processEvents();
  auto checked = [&](const char* name) {
    const QAction* a = v.findChild<QAction*>(name);
    return a && a->isChecked() ? 1 : 0;
  };
  const QAction* saveNow = v.findChild<QAction*>("pmuSaveCrSize");
  std::printf("size=%dx%d fit=%d%d keep=%d%d saveNow=%d\n", v.width(), v.height(), checked("mnuChgSize"),
              checked("pmuChgSize"), checked("mnuSaveSize"), checked("pmuSaveSize"),
              saveNow && saveNow->isEnabled() ? 1 : 0);
  std::fflush(stdout);
  v.close();
  return 0;
}
