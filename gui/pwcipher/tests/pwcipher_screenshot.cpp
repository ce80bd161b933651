// Renders the password cipher tool after a password was enciphered:
//   pwcipher_screenshot <file.png>
#include <QApplication>

#include <cstdio>

#include "korv/gui/frame.h"
#include "korv/pwcipher/PwCipherMain.h"
#include "korv/test/fixture.h"
#include "strcipher.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pwcipher_screenshot <file.png>\n");
    return 2;
  }
  korv::test::TempInstallation inst;
  KorvStrCipherEnsureKey();
  korv::gui::KorvApplication app(argc, argv,
                                 {.name = "", .title = "パスワード暗号文字列生成ツール", .instanceName = "", .needsAdmin = false});
  TForm1 fm;
  fm.show();
  fm.edtDecrypt->setText("example-password");
  fm.btnEncryptClick();
  QApplication::processEvents();
  return fm.grab().save(argv[1]) ? 0 : 1;
}
