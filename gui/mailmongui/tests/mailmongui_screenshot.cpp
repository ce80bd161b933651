// Renders the account window of a POP3 account into a PNG file:
//   mailmongui_screenshot <file.png>
// Runs in a temporary installation of its own.
#include <QApplication>
#include <QComboBox>
#include <QFont>
#include <QFontDatabase>
#include <QLineEdit>
#include <QPixmap>
#include <QRadioButton>

#include <cstdio>

#include "korv/mailmongui/mailmongui.h"
#include "korv/test/fixture.h"
#include "korvdat.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mailmongui_screenshot <file.png>\n");
    return 2;
  }
  korv::test::TempInstallation inst;
  QApplication app(argc, argv);
  if (QFontDatabase::families().contains("Noto Sans CJK JP")) {
    QFont f("Noto Sans CJK JP");
    f.setPointSize(9);
    QApplication::setFont(f);
  }
  TKorvRegDat::Reset();
  TfmMailMonMain w;
  if (!w.FormCreate({})) return 1;
  w.edtMlMonID->setText("support-desk");
  w.edtComment->setText(QString::fromUtf8("サポート窓口の受信監視"));
  w.edtPop3MailAddr->setText("support@example.com");
  w.optRecvMail->click();
  w.edtServName->setText("pop.example.com");
  w.cbxProtocol->setCurrentIndex(2);
  emit w.cbxProtocol->activated(2);
  w.edtPort->setText("110");
  w.edtAccount->setText("support");
  w.edtPassword->setText("password");
  w.show();
  app.processEvents();
  return w.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
