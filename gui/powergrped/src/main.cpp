// powergrped: the editor of one power monitor group. Argument: the group's
// section in powermon.dat (four digits) for an existing group, none for a
// new one. Exit code 0 after OK or cancel; 1 when the installation or the
// group cannot be read (or the argument is not a section); 2 when another
// editor has the group open.
#include <QApplication>

#include <string>
#include <vector>

#include "korv/gui/frame.h"
#include "korv/powergrped/pwrgrp.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(
      argc, argv, {.name = "powergrped", .title = QString::fromUtf8(kPwrEditorTitle), .instanceName = "", .needsAdmin = false, .storesSettings = true});
  if (!app.Start()) return app.ExitCode();
  std::vector<std::string> args;
  if (argc > 1) args.emplace_back(argv[1]);
  TfmPwrGrp form;
  app.SetMainWindow(&form);
  if (!form.FormCreate(args)) return form.ExitCode();
  form.show();
  form.FormShow();
  QObject::connect(&form, &QDialog::finished, &app.App(), &QApplication::quit);
  return app.Exec();
}
