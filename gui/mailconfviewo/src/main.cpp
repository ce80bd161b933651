// mailconfviewo: the mail confirmation list export.
//   mailconfviewo -w <mode> -s <separator> -u <user> -fr <records> -fs <settings>
//                 -fo <output> -dir <installation> -e <editor>
// Exit code 0 when the file was written (or, modes 3 and 4, when closed).
#include <QApplication>

#include "korv/gui/frame.h"
#include "korv/mailconfviewo/ExportMain.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(argc, argv,
                                 {.name = "mailconfviewo", .title = QStringLiteral("ﾒｰﾙ開封状況一覧ﾋﾞｭｰｱ"),
                                  .instanceName = "", .needsAdmin = false, .storesSettings = false});
  if (!app.Start()) return app.ExitCode();
  QStringList args = QApplication::arguments();
  args.removeFirst();
  TfmMain form;
  app.SetMainWindow(&form);
  QObject::connect(&form, &TfmMain::Done, &app.App(), [&form] { QApplication::exit(form.Ok ? 0 : 1); });
  form.show();
  form.FormShow(args);
  return app.Exec();
}
