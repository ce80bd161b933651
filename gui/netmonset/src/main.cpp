// netmonset: the settings of one network monitor group. Arguments: "/op",
// "/oa" or "/p" (the kind and the import sources) and, for an existing
// group, its section (four digits). Exit code 0 after OK or cancel; 1 when
// the installation, the SMS services or the group cannot be read; 2 on bad
// arguments; 3 when another run edits the group.
#include <QApplication>
#include <string>
#include <vector>

#include "korv/gui/frame.h"
#include "korv/netmonset/netmprop.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(argc, argv,
                                 {.name = "netmonset", .title = "Korvane - ネットワーク監視のプロパティ", .instanceName = "", .needsAdmin = true, .needAdminText = {}, .storesSettings = true});
  if (!app.Start()) return app.ExitCode();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  TfmNetMProp form;
  app.SetMainWindow(&form);
  if (!form.FormCreate(args)) return form.ExitCode();
  form.show();
  QObject::connect(&form, &QDialog::finished, &app.App(), &QApplication::quit);
  return app.Exec();
}
