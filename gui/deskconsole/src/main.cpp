// deskconsole: the desktop agent's message console.
#include <QApplication>

#include "korv/deskconsole/ClientMain.h"
#include "korv/gui/frame.h"

int main(int argc, char** argv) {
  // The console's own lock loop keeps it to one copy.
  korv::gui::KorvApplication app(argc, argv, {.name = "deskconsole", .title = "", .needsAdmin = false, .storesSettings = false});
  if (!app.Start()) return app.ExitCode();
  QApplication::setQuitOnLastWindowClosed(false);
  int code = 0;
  {
    TfmMain form;
    if (!form.FormCreate(argc, argv)) return 0;
    code = app.Exec();
  }
  return code;
}
