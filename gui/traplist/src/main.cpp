// traplist: the SNMP trap monitor group list. No arguments. One instance at
// a time: a second start brings the first window forward and ends with 0.
// Exit code 0 when closed; 1 when the installation cannot be read or the
// trap service is missing or disabled.
#include <QApplication>

#include "korv/gui/frame.h"
#include "korv/traplist/snmpmon.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(argc, argv,
                                 {.name = "traplist",
                                  .title = QString::fromUtf8(kTrapListTitle),
                                  .instanceName = "KorvaneSnmpMonMutex_Main",
                                  .needsAdmin = false, .storesSettings = true});
  TfmSnmpMon form;
  // The installation and the trap service come before the run-once lock.
  if (!form.FormCreate()) return 1;
  if (!app.Start()) return app.ExitCode();
  app.SetMainWindow(&form);
  app.OnReload = [&form] { form.RefreshList(); };
  form.show();
  QObject::connect(&form, &QDialog::finished, &app.App(), &QApplication::quit);
  return app.Exec();
}
