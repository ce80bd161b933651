// errmailview: shows one error mail.   errmailview -f <file> -id <number>
// Exit code 0 when the window is closed.
#include <QApplication>

#include "korv/errmailview/ErrMailMain.h"
#include "korv/gui/frame.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(argc, argv,
                                 {.name = "errmailview", .title = QStringLiteral("ｴﾗｰﾒｰﾙ"), .instanceName = "",
                                  .needsAdmin = false, .storesSettings = false});
  if (!app.Start()) return app.ExitCode();
  QStringList args = QApplication::arguments();
  args.removeFirst();
  TfmMain form;
  app.SetMainWindow(&form);
  form.show();
  form.FormShow(args);
  return app.Exec();
}
