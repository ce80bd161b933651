// camlistwin: the camera hosts the camera viewer polls. Takes no arguments.
#include <QApplication>
#include <QTimer>

#include "korv/camlistwin/Camlist.h"
#include "korv/forms/dialogs.h"
#include "korv/gui/frame.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(argc, argv,
                                 {.name = "camlistwin", .title = QStringLiteral("監視カメラの編集"),
                                  .instanceName = "QMD_camlistwinWindow_Mutex", .storesSettings = true});
  if (!app.Start()) return app.ExitCode();
  TfmCamlst form;
  app.SetMainWindow(&form);
  QObject::connect(&form, &QDialog::finished, &app.App(), &QApplication::quit);
  form.show();
  CenterOnOwner(&form);
  QTimer::singleShot(0, &form, [&form] { form.FormShow(); });
  return app.Exec();
}
