// Renders the line tester with its mail-box page filled in, as a person
// trying a command would see it:   linetester_screenshot <file.png>
// Runs in a temporary installation of its own.
#include <QApplication>
#include <QPixmap>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "korv/linetester/window.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: linetester_screenshot <file.png>\n");
    return 2;
  }
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  korv::test::TempInstallation inst;
  korv::linetester::ProductPaths paths;
  if (!korv::linetester::ReadProductPaths(paths, true, nullptr)) return 1;
  korv::linetester::LineTesterWindow w(paths);
  auto* m = w.mailPage;
  m->toField->setText("operator@example.com");
  m->subjectField->setText(QString::fromUtf8("夜間 障害連絡"));
  m->commandField->setText("dialcmd 0001");
  m->textField->setText(QString::fromUtf8("サーバ室の温度が上限を超えました"));
  m->boxButton[2]->click();
  m->confirmBox->setChecked(true);
  w.setCurrentWidget(m);
  w.show();  // at the size it opens with
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  return w.grab().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
