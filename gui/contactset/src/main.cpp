// contactset: the settings of one contact-input entry.
// contactset [unit type [channel [file key]]]
#include <QApplication>

#include "korv/contactset/SetCmdDlg.h"
#include "korv/gui/frame.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(argc, argv,
                                 {.name = "contactset", .title = QString::fromUtf8(kContactSetTitle),
                                  .instanceName = "", .needsAdmin = false, .storesSettings = true});
  if (!app.Start()) return app.ExitCode();
  std::vector<std::string> args;
  for (int i = 1; i < argc && i <= 3; ++i) args.emplace_back(argv[i]);
  TSetCmdDlg form(args);
  int exitCode = 0;
  if (!form.Start(exitCode)) return exitCode;
  app.SetMainWindow(&form);
  QObject::connect(&form, &QDialog::finished, &app.App(), &QApplication::quit);
  form.show();
  return app.Exec();
}
