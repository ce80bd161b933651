// Renders the desktop agent switch into docs/screenshots/deskagentctl.png
// (argument: the output file) on a fresh installation with the agent in use.
#include <QApplication>
#include <QFontDatabase>

#include "desktop/dtopregdat.h"
#include "korv/deskagentctl/DtpUse.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"

int main(int argc, char** argv) {
  korv::test::TempInstallation inst(false);
  if (!korv::test::KorvinitCreate(inst.Install())) return 1;
  if (!korv::test::DesktopAgentInUse()) return 1;
  QApplication app(argc, argv);
  if (QFontDatabase::families().contains("Noto Sans CJK JP")) {
    QFont f("Noto Sans CJK JP");
    f.setPointSize(9);
    QApplication::setFont(f);
  }
  korv::desktop::TKorvDtopRegDat dat;
  dat.Load();
  TfmDtpUse w;
  if (!w.FormCreate()) return 1;
  w.show();
  QApplication::processEvents();
  return w.grab().save(argc > 1 ? argv[1] : "deskagentctl.png") ? 0 : 1;
}
