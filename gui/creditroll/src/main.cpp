// creditroll: the credits screen. No arguments; ends by itself after the
// credits, or at a click. Exit code 0.
#include <QApplication>

#include "korv/creditroll/StaffRoll.h"
#include "korv/gui/frame.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(argc, argv,
                                 {.name = "creditroll", .title = QStringLiteral("スタッフ一覧"), .instanceName = "",
                                  .needsAdmin = false, .storesSettings = false});
  if (!app.Start()) return app.ExitCode();
  TfrmStaffRoll form;
  app.SetMainWindow(&form);
  form.FormLoad();
  return app.Exec();
}
