// svclist: the service monitor group list. No arguments. One instance at a
// time: a second start brings the first window forward and ends with 0.
// Exit code 0 when closed; 1 when the installation cannot be read.
#include <QApplication>

#include "korv/gui/frame.h"
#include "korv/svclist/srvmon.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(argc, argv,
                                 {.name = "svclist",
                                  .title = QString::fromUtf8(kSrvListTitle),
                                  .instanceName = "KorvaneSrvMonMutex_Main",
                                  .needsAdmin = false, .storesSettings = true});
  TfmSrvMon form;
  if (!form.FormCreate()) return 1;
  if (!app.Start()) return app.ExitCode();
  app.SetMainWindow(&form);
  app.OnReload = [&form] { form.RefreshList(); };
  form.show();
  QObject::connect(&form, &QDialog::finished, &app.App(), &QApplication::quit);
  return app.Exec();
}
