// filegrped: the editor of one file monitor group. Argument: for an
// existing group, its section key in FileMon.dat (four digits). Exit code 0
// after OK or cancel; 1 when the installation or the group cannot be read
// (or the key is not one); 2 when another editor has the group open.
#include <QApplication>

#include <string>
#include <vector>

#include "korv/filegrped/Grpmain.h"
#include "korv/gui/frame.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(argc, argv, {.name = "filegrped", .title = "ファイル監視-", .instanceName = "", .storesSettings = true});
  if (!app.Start()) return app.ExitCode();
  std::vector<std::string> args;
  if (argc > 1) args.emplace_back(argv[1]);
  TfmGrpMain form;
  app.SetMainWindow(&form);
  if (!form.FormCreate(args)) return form.ExitCode();
  form.show();
  QObject::connect(&form, &QDialog::finished, &app.App(), &QApplication::quit);
  return app.Exec();
}
