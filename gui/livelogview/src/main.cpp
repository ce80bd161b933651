// livelogview: the log monitor. Follows a log of the product or of the
// motion detector as it grows. "-d" turns debug mode on (every log of the
// log folders, any file, the open commands). Exit code 0 when the window is
// closed; 1 without administrator rights or without any log folder.
#include <QApplication>

#include "korv/gui/frame.h"
#include "korv/livelogview/LogRV.h"

int main(int argc, char** argv) {
  // No run-once lock and no log of its own: the viewer only reads.
  korv::gui::KorvApplication app(argc, argv,
                                 {.name = "", .title = QStringLiteral("ログモニタ"), .instanceName = "",
                                  .needsAdmin = false, .needAdminText = "", .storesSettings = false});
  if (!app.Start()) return app.ExitCode();
  QStringList args = QApplication::arguments();
  args.removeFirst();
  TfmLogRV form(args);
  if (form.Ended()) return form.ExitCode();
  app.SetMainWindow(&form);
  form.show();  // without rights the refusal is shown here
  if (form.Ended()) return form.ExitCode();
  const int rc = app.Exec();
  return form.Ended() ? form.ExitCode() : rc;
}
