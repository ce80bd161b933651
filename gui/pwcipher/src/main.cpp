// pwcipher: the password cipher tool. No arguments; exit code 0 when the
// window is closed.
#include <QApplication>

#include "korv/gui/frame.h"
#include "korv/pwcipher/PwCipherMain.h"

int main(int argc, char** argv) {
  // No program log: the tool records nothing about what it enciphers.
  korv::gui::KorvApplication app(argc, argv,
                                 {.name = "", .title = QStringLiteral("パスワード暗号文字列生成ツール"),
                                  .instanceName = "", .needsAdmin = false, .storesSettings = false});
  if (!app.Start()) return app.ExitCode();
  TForm1 form;
  app.SetMainWindow(&form);
  form.show();
  return app.Exec();
}
