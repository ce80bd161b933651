// powerlist: the power monitor group list window. No arguments. One instance
// at a time: a second start brings the first window forward and ends with 0.
// Exit code 0 when closed; 1 when the installation cannot be read.
#include <QApplication>

#include "korv/gui/frame.h"
#include "korv/powerlist/pwrmon.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(
      argc, argv, {.name = "powerlist", .title = QString::fromUtf8(kPwrListTitle), .instanceName = "KorvanePowerMonMutex_Main", .needsAdmin = false, .storesSettings = true});
  if (!app.Start()) return app.ExitCode();
  TfmPwrMon form;
  app.SetMainWindow(&form);
  if (!form.FormCreate()) return 1;
  app.OnReload = [&form] { form.ReloadGroups(); };
  form.show();
  QObject::connect(&form, &QDialog::finished, &app.App(), &QApplication::quit);
  return app.Exec();
}
