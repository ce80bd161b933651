// agentwin: the message agent settings window. No arguments. A second start
// brings the running window to the front and ends (0); without
// administrator rights it says so and ends (1); a failed load ends it (1).
#include <QApplication>

#include "korv/agentwin/NfgDlg.h"
#include "korv/forms/dialogs.h"
#include "korv/gui/frame.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(argc, argv, AgentWinProgram());
  if (!app.Start()) return app.ExitCode();
  if (!korv::gui::HasAdminRights()) {
    app.Log("no administrator rights");
    ShowErrorMessage(QString::fromUtf8(korv::gui::kNeedAdminText));
    return korv::gui::kExitNoAdminRights;
  }
  TfmNfgDlg form;
  app.SetMainWindow(&form);
  form.show();
  if (!form.FormShow()) return 1;
  QObject::connect(&form, &QDialog::finished, &app.App(), &QApplication::quit);
  app.Log("running");
  return app.Exec();
}
