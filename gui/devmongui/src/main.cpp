// devmongui: the device monitor settings. No arguments. Exit code 0 after
// OK or cancel, or when the running program was brought to the front; 1
// without administrator rights or when the installation or DevMon.dat
// cannot be read.
#include <QApplication>

#include "korv/devmongui/DevMonMain.h"
#include "korv/gui/frame.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(
      argc, argv, {.name = "devmongui", .title = QString::fromUtf8(kDevMonTitle), .instanceName = kDevMonInstance, .needsAdmin = true, .storesSettings = true});
  if (!app.Start()) return app.ExitCode();
  TfmDevMonMain form;
  app.SetMainWindow(&form);
  if (!form.FormCreate()) return form.ExitCode();
  form.show();
  QObject::connect(&form, &QDialog::finished, &app.App(), &QApplication::quit);
  return app.Exec();
}
