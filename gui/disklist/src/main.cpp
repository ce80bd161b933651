// disklist: the disk monitor list window. No arguments. One instance at a
// time: a second start brings the first window forward and ends with 0.
// Exit code 0 when closed; 1 when the installation cannot be read.
#include <QApplication>

#include "korv/disklist/Kvdskmon.h"
#include "korv/gui/frame.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(
      argc, argv, {.name = "disklist", .title = QString::fromUtf8(kDiskListTitle), .instanceName = "KorvaneDiskcapMonMutex_Main", .storesSettings = true});
  if (!app.Start()) return app.ExitCode();
  TfmDiskMon form;
  app.SetMainWindow(&form);
  if (!form.FormCreate()) return 1;
  app.OnReload = [&form] { form.RefreshList(); };
  form.show();
  QObject::connect(&form, &QDialog::finished, &app.App(), &QApplication::quit);
  return app.Exec();
}
