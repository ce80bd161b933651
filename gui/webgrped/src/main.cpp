// webgrped: the editor of one web service monitor group. Argument: the group's
// section in websrvmon.dat (four digits) for an existing group, none for a new
// one. Exit code 0 after OK or cancel; 1 when the installation or the group
// cannot be read (or the argument is not a section), no interface
// has an address or the filter template is missing; 2 when another editor
// has the group open.
#include <QApplication>

#include <string>
#include <vector>

#include "korv/gui/frame.h"
#include "korv/webgrped/pktmongrp.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(
      argc, argv, {.name = "webgrped", .title = QString::fromUtf8(kWebEditorTitle), .instanceName = "", .needsAdmin = false, .storesSettings = true});
  if (!app.Start()) return app.ExitCode();
  std::vector<std::string> args;
  if (argc > 1) args.emplace_back(argv[1]);
  TfmPktMonGrp form;
  app.SetMainWindow(&form);
  if (!form.FormCreate(args)) return form.ExitCode();
  form.show();
  QObject::connect(&form, &QDialog::finished, &app.App(), &QApplication::quit);
  return app.Exec();
}
