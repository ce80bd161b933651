// traylauncher: the tray launcher. No arguments; exit code 0.
#include <QApplication>

#include "korv/gui/frame.h"
#include "korv/traylauncher/LauncherWnd.h"
#include "korv/traylauncher/SettingsDlg.h"
#include "korv/traylauncher/SmallDlgs.h"

int main(int argc, char** argv) {
  namespace kt = korv::traylauncher;
  korv::gui::KorvApplication app(
      argc, argv,
      {.name = "traylauncher", .title = QString::fromUtf8(kt::kCaption), .instanceName = kt::kInstanceName,
       .needsAdmin = true, .storesSettings = false});
  if (!app.Start()) return app.ExitCode();
  QApplication::setQuitOnLastWindowClosed(false);
  kt::CLauncherWnd wnd;
  // A second start brings the open settings dialog forward (the window itself stays hidden).
  app.OnMessage = [&wnd](uintptr_t wParam, intptr_t) {
    if (wParam == 0 && wnd.Settings()) korv::gui::KorvApplication::BringToFront(wnd.Settings());
  };
  QObject::connect(&wnd, &kt::CLauncherWnd::Ended, &app.App(), [] { QApplication::exit(0); });
  if (!wnd.Create()) return 0;
  return app.Exec();
}
