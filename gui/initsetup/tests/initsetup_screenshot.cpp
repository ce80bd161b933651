// Renders the initial setting window's two pages into PNG files:
//   initsetup_screenshot <relay-page.png> <mail-page.png>
// Runs in a temporary installation of its own, with both kinds offered.
#include <QApplication>
#include <QPixmap>

#include <cstdio>

#include "korv/gui/frame.h"
#include "korv/initsetup/InitSetUp.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: initsetup_screenshot <relay-page.png> <mail-page.png>\n");
    return 2;
  }
  korv::test::TempInstallation inst;
  korv::test::UseRelayMaker(2);
  korv::test::UseConverterMaker(2);
  korv::gui::KorvApplication app(argc, argv, {.name = "", .title = QStringLiteral("Korvane ｾｯﾄｱｯﾌﾟ"),
                                              .instanceName = "", .needsAdmin = false});
  TfmInitSetUp fm;
  if (!fm.FormCreate() || !fm.FormShow({})) return 1;
  fm.show();
  QApplication::processEvents();
  bool ok = fm.grab().save(argv[1]);
  fm.btnRCNextClick();
  fm.edtSenderName->setText(QStringLiteral("監視センター"));
  fm.edtMailAddr->setText("watch@example.jp");
  fm.edtSMTPServer->setText("smtp.example.jp");
  QApplication::processEvents();
  ok = fm.grab().save(argv[2]) && ok;
  return ok ? 0 : 1;
}
