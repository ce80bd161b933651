// mailconfviewc: the mail confirmation counter.
//   mailconfviewc -f <records> -u <viewer user> -uf <user settings file>
#include <QApplication>

#include "korv/gui/frame.h"
#include "korv/mailconfviewc/CounterMain.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(argc, argv,
                                 {.name = "mailconfviewc", .title = QStringLiteral("ﾒｰﾙ開封状況"), .instanceName = "",
                                  .needsAdmin = false, .storesSettings = false});
  if (!app.Start()) return app.ExitCode();
  QStringList args = QApplication::arguments();
  args.removeFirst();
  TfmMain form;
  app.SetMainWindow(&form);
  QObject::connect(&form, &TfmMain::End, &app.App(), [](int code) { QApplication::exit(code); }, Qt::QueuedConnection);
  if (!form.FormShow(args)) return 0;
  return app.Exec();
}
