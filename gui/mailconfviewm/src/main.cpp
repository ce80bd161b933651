// mailconfviewm: the mail confirmation viewer's user administration.
//   mailconfviewm [-u <manager> -p -]   (the enciphered password on standard input)
#include <QApplication>

#include "korv/gui/frame.h"
#include "korv/mailconfviewm/ManagerMain.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(argc, argv,
                                 {.name = "mailconfviewm", .title = QStringLiteral("ﾒｰﾙ開封状況一覧ﾋﾞｭｰｱ - 管理画面"),
                                  .instanceName = "", .needsAdmin = false, .storesSettings = false});
  if (!app.Start()) return app.ExitCode();
  QStringList args = QApplication::arguments();
  args.removeFirst();
  TfmMain form;
  app.SetMainWindow(&form);
  QObject::connect(&form, &TfmMain::End, &app.App(), [] { QApplication::exit(0); }, Qt::QueuedConnection);
  if (!form.FormShow(args)) return 0;
  return app.Exec();
}
