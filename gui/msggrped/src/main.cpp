// msggrped: the editor of one message monitor group. Arguments: the monitor
// kind ("0" text files, "1" event logs) and, for an existing group, its
// section in MsgMon.dat (four digits). Exit code 0 after OK or cancel; 1
// when the installation, the SMS services or the group cannot be read (or
// the kind or the section is not one); 2 when another editor has the group open.
#include <QApplication>

#include <string>
#include <vector>

#include "korv/gui/frame.h"
#include "korv/msggrped/Grpmain.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(argc, argv, {.name = "msggrped", .title = "メッセージ監視", .instanceName = "", .storesSettings = true});
  if (!app.Start()) return app.ExitCode();
  std::vector<std::string> args;
  for (int i = 1; i < argc && i <= 2; ++i) args.emplace_back(argv[i]);
  TfmGrpMain form;
  app.SetMainWindow(&form);
  if (!form.FormCreate(args)) return form.ExitCode();
  form.show();
  QObject::connect(&form, &QDialog::finished, &app.App(), &QApplication::quit);
  return app.Exec();
}
