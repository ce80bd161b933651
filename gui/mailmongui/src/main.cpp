// mailmongui: the settings of one mail-monitor account. Argument: the key
// of an existing account (four digits); without it, or with anything else,
// a new account. Exit code 0 after OK, Cancel or a refused start because
// the account is edited elsewhere; 1 when the installation or the account
// file cannot be read.
#include <QApplication>

#include <string>
#include <vector>

#include "MailMonRules.h"
#include "korv/forms/dialogs.h"
#include "korv/gui/frame.h"
#include "korv/mailmongui/mailmongui.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(argc, argv,
                                 {.name = "mailmongui", .title = "メール受信監視の設定", .instanceName = "", .needsAdmin = true, .storesSettings = true});
  if (!app.Start()) return app.ExitCode();
  KorvMailMonWarning = [](const std::string& text) { ShowWarningMessage(QString::fromStdString(text)); };
  TKorvMailMonItem::ErrorMessage = [](const std::string& text) { ShowErrorMessage(QString::fromStdString(text)); };
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // Two or more arguments: a new account.
  if (args.size() != 1) args.clear();
  TfmMailMonMain form;
  form.Log = [&app](const std::string& line) { app.Log(line); };
  app.SetMainWindow(&form);
  if (!form.FormCreate(args)) return form.ExitCode();
  form.show();
  app.Log("window shown");
  return app.Exec();
}
