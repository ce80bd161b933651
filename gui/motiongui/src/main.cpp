// motiongui: the motion detector settings. No arguments. Runs once; a second
// start brings the running window to the front and ends.
#include <QApplication>

#include "korv/gui/frame.h"
#include "korv/motiongui/motiongui.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(argc, argv,
                                 {.name = "motiongui",
                                  .title = QString::fromUtf8("カメラ映像監視設定"),
                                  .instanceName = "KorvanemotionguiMutex",
                                  .needsAdmin = true,
                                  .needAdminText = "Korvaneの操作には，管理者権限が必要です", .storesSettings = true});
  if (!app.Start()) return app.ExitCode();
  TfmMDMonMain form;
  app.SetMainWindow(&form);
  if (!form.FormCreate()) return form.ExitCode();
  form.show();
  if (!form.FormShow()) return form.ExitCode();
  app.Log("window shown");
  return app.Exec();
}
