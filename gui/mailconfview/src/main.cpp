// mailconfview: the mail confirmation viewer.
//   mailconfview [-u <user> -p -] [-l <log name>] [-d]
// With "-p -" the user's enciphered password is read from standard input.
#include <QApplication>

#include <csignal>

#include "korv/gui/frame.h"
#include "korv/mailconfview/MainForm.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a started program that ends at once must not end us
  korv::gui::KorvApplication app(argc, argv,
                                 {.name = "mailconfview", .title = QStringLiteral("ﾒｰﾙ開封状況一覧ﾋﾞｭｰｱ"),
                                  .instanceName = "", .needsAdmin = false, .storesSettings = false});
  if (!app.Start()) return app.ExitCode();
  QStringList args = QApplication::arguments();
  args.removeFirst();
  korv::mailconfview::TfmMain form;
  app.SetMainWindow(&form);
  form.show();
  if (!form.FormCreate(args)) return 1;
  return app.Exec();
}
