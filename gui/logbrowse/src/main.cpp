// logbrowse: the log browser. No arguments, any number of instances.
#include <QApplication>

#include "korv/forms/dialogs.h"
#include "korv/gui/frame.h"
#include "korv/logbrowse/LogView.h"

int main(int argc, char** argv) {
  // No run-once lock and no log of its own: the browser only reads.
  korv::gui::KorvApplication app(argc, argv,
                                 {.name = "", .title = QStringLiteral("ログビューア"), .instanceName = "",
                                  .needsAdmin = false, .needAdminText = "", .storesSettings = false});
  if (!app.Start()) return app.ExitCode();
  try {
    TfmLogView form;
    app.SetMainWindow(&form);
    form.show();
    if (form.Ended()) return form.ExitCode();
    const int rc = app.Exec();
    return form.Ended() ? form.ExitCode() : rc;
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromStdString(e.what()));
    return 1;
  }
}
