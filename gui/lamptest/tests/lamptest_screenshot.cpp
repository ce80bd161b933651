// Renders the patrol-lamp test window into docs/screenshots/lamptest.png
// (argument: the output file) on a fresh installation.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>

#include "korv/lamptest/RlyChk.h"
#include "korv/test/fixture.h"

int main(int argc, char** argv) {
  korv::test::TempInstallation inst(false);
  if (!korv::test::KorvinitCreate(inst.Install())) return 1;
  QApplication app(argc, argv);
  QApplication::setApplicationDisplayName(QString::fromUtf8(kLampTestTitle));
  TfmRlyChk w;
  w.show();
  QApplication::processEvents();
  w.chksw[2]->setChecked(true);
  w.cmbPort->setCurrentIndex(3);
  QApplication::processEvents();
  return w.grab().save(argc > 1 ? argv[1] : "lamptest.png") ? 0 : 1;
}
