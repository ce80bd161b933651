// chainedit: the editor of one net. Arguments: the group ID and, for an
// existing net, the net ID. Several editors may run at once (one per net).
#include <QApplication>

#include <string>
#include <vector>

#include "korv/chainedit/defNet.h"
#include "korv/gui/frame.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(argc, argv, {.name = "chainedit", .title = "連絡網", .instanceName = "", .needsAdmin = false, .storesSettings = true});
  if (!app.Start()) return app.ExitCode();
  std::vector<std::string> args;
  for (int i = 1; i < argc && i <= 2; ++i) args.emplace_back(argv[i]);
  TfmDefNet form;
  form.Log = [&app](const std::string& line) { app.Log(line); };
  app.SetMainWindow(&form);
  if (!form.OnFormCreate(args)) return form.ExitCode();
  form.show();
  return app.Exec();
}
