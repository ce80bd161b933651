// trapevented: the trap event editor. Options -i <trapd.conf> and
// -f <export file>. Exit code 0 when the window closes or the start is
// cancelled; 1 when the options are wrong or trapd.conf cannot be read.
#include <QApplication>

#include "korv/gui/frame.h"
#include "korv/trapevented/trapevented.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(argc, argv,
                                 {.name = "trapevented", .title = QString::fromUtf8(kTrapEventedTitle), .instanceName = "", .storesSettings = true});
  if (!app.Start()) return app.ExitCode();
  CMainFrame frame;
  app.SetMainWindow(&frame);
  if (!frame.StartDocument(QApplication::arguments())) return 1;
  frame.show();
  return app.Exec();
}
