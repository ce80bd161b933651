// reportview: the statistics report viewer. No arguments, no single-instance
// guard; exit code 0 when the window is closed.
#include <QApplication>

#include "korv/gui/frame.h"
#include "korv/reportview/fMain.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(argc, argv,
                                 {.name = "", .title = QStringLiteral("統計情報ビューア"), .instanceName = "",
                                  .needsAdmin = false, .needAdminText = "", .storesSettings = false});
  if (!app.Start()) return app.ExitCode();
  TfMain form;
  if (form.Ended()) return 0;
  app.SetMainWindow(&form);
  form.show();
  return app.Exec();
}
