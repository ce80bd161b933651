// opconsole: the operator's window for cancelling pending call-outs and
// suppressing network-monitor hosts.
#include <QApplication>
#include <QMessageBox>

#include <exception>

#include "korv/gui/frame.h"
#include "korv/opconsole/HostEdit.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(
      argc, argv, {.name = "opconsole", .title = QString::fromUtf8(kOpconsoleTitle), .instanceName = kOpconsoleInstance, .needsAdmin = true, .needAdminText = "", .storesSettings = true});
  if (!app.Start()) return app.ExitCode();
  try {
    TcHostEdit form;
    app.SetMainWindow(&form);
    form.show();
    return app.Exec();
  } catch (const std::exception& e) {
    QMessageBox::critical(nullptr, QString::fromUtf8(kOpconsoleTitle), QString::fromUtf8(e.what()));
    return 1;
  }
}
