// drvgrped: the editor of one driver monitor group. Argument: the
// group's section in DrvMon.dat (four digits) for an existing group, none
// for a new one. Exit code 0 after OK or cancel; 1 when the installation or
// the group cannot be read (or the argument is not a section); 2 when
// another editor has the group open. Until the form sets its caption the
// boxes carry the program's name.
#include <QApplication>

#include <string>
#include <vector>

#include "korv/gui/frame.h"
#include "korv/drvgrped/drvmongrp.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(
      argc, argv, {.name = "drvgrped", .title = QStringLiteral("drvgrped"), .instanceName = "", .needsAdmin = false, .storesSettings = true});
  if (!app.Start()) return app.ExitCode();
  std::vector<std::string> args;
  if (argc > 1) args.emplace_back(argv[1]);
  TfmDrvMonGrp form;
  app.SetMainWindow(&form);
  if (!form.FormCreate(args)) return form.ExitCode();
  form.show();
  QObject::connect(&form, &QDialog::finished, &app.App(), &QApplication::quit);
  return app.Exec();
}
