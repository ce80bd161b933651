// drvgrplist: the driver monitor group list. No arguments. One instance at
// a time: a second start brings the first window forward and ends with 0.
// Exit code 0 when closed; 1 when the installation cannot be read.
#include <QApplication>

#include "DrvProcDat.h"
#include "korv/drvgrplist/holdlist.h"
#include "korv/gui/frame.h"

int main(int argc, char** argv) {
  TKorvHoldListKind kind = TKorvHoldListKind::ForDrivers();
  korv::gui::KorvApplication app(argc, argv,
                                 {.name = "drvgrplist", .title = kind.Title,
                                  .instanceName = std::string(kDrvMonMainLock), .needsAdmin = false, .storesSettings = true});
  if (!app.Start()) return app.ExitCode();
  TfmHoldList form(kind);
  app.SetMainWindow(&form);
  if (!form.FormCreate()) return 1;
  app.OnReload = [&form] { form.RefreshGroupList(); };
  form.show();
  QObject::connect(&form, &QDialog::finished, &app.App(), &QApplication::quit);
  return app.Exec();
}
