// contactlist: the list of contact-input entries. No arguments. One
// instance at a time: a second start brings the first window forward and
// ends with 0. Exit code 0 when closed; 1 when the installation or the list
// cannot be read.
#include <QApplication>

#include "korv/contactlist/RelayMonList.h"
#include "korv/gui/frame.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(argc, argv,
                                 {.name = "contactlist", .title = QString::fromUtf8(kContactListTitle),
                                  .instanceName = kContactListReceiver, .needsAdmin = false, .storesSettings = true});
  if (!app.Start()) return app.ExitCode();
  TfmRelayMon form;
  app.SetMainWindow(&form);
  if (!form.FormCreate()) return 1;
  int exitCode = 0;
  app.OnReload = [&form, &app] {
    if (form.RefreshList()) app.Log("list reloaded: " + std::to_string(form.List()->Count()) + " entries");
  };
  // Queued: a failure while the window is first shown comes before the
  // event loop runs, where an exit would be lost.
  QObject::connect(&form, &TfmRelayMon::fatal, &app.App(), [&exitCode] {
    exitCode = 1;
    QApplication::exit(1);
  }, Qt::QueuedConnection);
  QObject::connect(&form, &QDialog::finished, &app.App(), &QApplication::quit);
  form.show();
  const int rc = app.Exec();
  return exitCode != 0 ? exitCode : rc;
}
