// msgmonwin: the message monitor window. Optional argument: the tab shown
// first ("1" event-log groups, "2" message-ID rules, else text-file groups).
// One instance at a time: a second start brings the first window forward
// and ends with 0. Exit code 0 when closed; 1 when the installation or its
// files cannot be read.
#include <QApplication>

#include <string>
#include <vector>

#include "korv/gui/frame.h"
#include "korv/msgmonwin/Msgmon.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(
      argc, argv, {.name = "msgmonwin", .title = QString::fromUtf8(kMsgMonTitle), .instanceName = kMsgMonMainName, .storesSettings = true});
  if (!app.Start()) return app.ExitCode();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  TfmMsgMon form;
  app.SetMainWindow(&form);
  if (!form.FormCreate(args)) return 1;
  app.OnReload = [&form] { form.ReloadGroups(); };
  form.show();
  QObject::connect(&form, &QDialog::finished, &app.App(), &QApplication::quit);
  return app.Exec();
}
