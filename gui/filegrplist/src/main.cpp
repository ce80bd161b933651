// filegrplist: the file monitor group list window. No arguments. One
// instance at a time: a second start brings the first window forward and
// ends with 0. Exit code 0 when closed; 1 when the installation or the
// groups cannot be read.
#include <QApplication>

#include "korv/filegrplist/Monmain.h"
#include "korv/gui/frame.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(
      argc, argv, {.name = "filegrplist", .title = QString::fromUtf8(kFileListTitle), .instanceName = kFileListInstance, .storesSettings = true});
  if (!app.Start()) return app.ExitCode();
  TfmMonMain form;
  app.SetMainWindow(&form);
  if (!form.FormCreate()) return 1;
  int code = 0;
  form.OnFatal = [&] {
    code = 1;
    QApplication::exit(1);
  };
  app.OnReload = [&form] { form.ReloadGroups(); };
  form.show();
  QObject::connect(&form, &QDialog::finished, &app.App(), [] { QApplication::exit(0); });
  const int rc = app.Exec();
  return code ? code : rc;
}
