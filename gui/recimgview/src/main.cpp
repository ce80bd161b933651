// recimgview: the recorded image viewer. "-m" shows the help button.
#include <QApplication>

#include "korv/forms/dialogs.h"
#include "korv/gui/frame.h"
#include "korv/recimgview/Mdviewmain.h"
#include "korvdat.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  korv::gui::KorvApplication app(argc, argv,
                                 {.name = "recimgview", .title = QStringLiteral("録画ﾋﾞｭｰｱ"),
                                  .instanceName = "KorvaneKorMDViewMutex", .needsAdmin = true, .needAdminText = "", .storesSettings = false});
  if (!app.Start()) return app.ExitCode();
  std::unique_ptr<TfmMDView> form;
  try {
    form = std::make_unique<TfmMDView>(args);
    form->FormShow();
  } catch (const std::exception& e) {
    ShowWarningMessage(QString::fromUtf8(e.what()));
    return 1;
  }
  app.SetMainWindow(form.get());
  QObject::connect(form.get(), &QDialog::finished, &app.App(), &QApplication::quit);
  form->show();
  return app.Exec();
}
