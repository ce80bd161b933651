// diskgrped: the editor of one disk capacity monitor group. Argument: the
// group's section in DiskcapMon.dat (four digits) for an existing group,
// none for a new one. Exit code 0 after OK or cancel; 1 when the
// installation or the group cannot be read (or the argument is not a
// section); 2 when another editor has the group open.
#include <QApplication>

#include <string>
#include <vector>

#include "korv/diskgrped/Kvdskgrpmain.h"
#include "korv/gui/frame.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(argc, argv, {.name = "diskgrped", .title = "ﾃﾞｨｽｸ容量監視", .instanceName = "", .storesSettings = true});
  if (!app.Start()) return app.ExitCode();
  std::vector<std::string> args;
  for (int i = 1; i < argc && i <= 2; ++i) args.emplace_back(argv[i]);
  TfmDskMonGrp form;
  app.SetMainWindow(&form);
  if (!form.FormCreate(args)) return form.ExitCode();
  form.show();
  QObject::connect(&form, &QDialog::finished, &app.App(), &QApplication::quit);
  return app.Exec();
}
