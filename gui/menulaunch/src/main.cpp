// menulaunch: the launcher. No arguments. Exit code 0 when the window is
// closed, 1 when the registry data or the definition file cannot be read.
#include <QApplication>

#include "korv/gui/frame.h"
#include "korv/menulaunch/LauncherMain.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(argc, argv,
                                 {.name = "menulaunch", .title = "Korvane", .instanceName = "", .needsAdmin = false, .storesSettings = false});
  if (!app.Start()) return app.ExitCode();
  TForm1 form;
  if (!form.OnFormCreate()) return 1;
  app.SetMainWindow(&form);
  form.show();
  return app.Exec();
}
