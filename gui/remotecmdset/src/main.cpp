// remotecmdset: what remote requests and telephone command numbers may run.
// No arguments; one instance, administrators only.
#include "korv/gui/frame.h"
#include "korv/remotecmdset/CmdProp.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(argc, argv,
                                 {.name = "remotecmdset", .title = QString::fromUtf8(kRemoteCmdTitle),
                                  .instanceName = kRemoteCmdInstance, .needsAdmin = true, .storesSettings = true});
  if (!app.Start()) return app.ExitCode();
  TfmCmdProp form;
  if (!form.FormCreate()) return 1;
  app.SetMainWindow(&form);
  form.FormShow();
  form.show();
  QObject::connect(&form, &QDialog::finished, &app.App(), &QApplication::quit);
  return app.Exec();
}
