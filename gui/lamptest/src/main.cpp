// lamptest: the patrol-lamp test tool; administrators only. No arguments.
#include "korv/gui/frame.h"
#include "korv/lamptest/RlyChk.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(argc, argv,
                                 {.name = "lamptest", .title = QString::fromUtf8(kLampTestTitle),
                                  .instanceName = "", .needsAdmin = false, .storesSettings = true});
  if (!app.Start()) return app.ExitCode();
  TfmRlyChk form;
  app.SetMainWindow(&form);
  QObject::connect(&form, &QDialog::finished, &app.App(), &QApplication::quit);
  form.show();
  return app.Exec();
}
