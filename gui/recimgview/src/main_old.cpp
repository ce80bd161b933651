// recimgviewold: the motion monitor's pictures. Takes no arguments.
#include <QApplication>
#include <QTimer>

#include "korv/forms/dialogs.h"
#include "korv/gui/frame.h"
#include "korv/recimgview/Mdviewold.h"
#include "korvdat.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(argc, argv,
                                 {.name = "recimgviewold", .title = QStringLiteral("映像ﾛｸﾞﾋﾞｭｰｱ"),
                                  .instanceName = "KorvaneKorMDViewMutex", .storesSettings = false});
  if (!app.Start()) return app.ExitCode();
  std::unique_ptr<TfmMDViewOld> form;
  try {
    form = std::make_unique<TfmMDViewOld>();
    form->FormShow();
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
    return 1;
  }
  app.SetMainWindow(form.get());
  QObject::connect(form.get(), &QDialog::finished, &app.App(), &QApplication::quit);
  form->show();
  return app.Exec();
}
