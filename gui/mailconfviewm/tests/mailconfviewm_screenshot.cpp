// Renders the manager's administration window with a few users:
//   mailconfviewm_screenshot <file.png>
#include <QApplication>

#include <cstdio>

#include "korv/gui/frame.h"
#include "korv/mailconfviewm/ManagerMain.h"
#include "korv/test/fixture.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mailconfviewm_screenshot <file.png>\n");
    return 2;
  }
  korv::test::TempInstallation inst;
  korv::gui::KorvApplication app(argc, argv,
                                 {.name = "", .title = "ﾒｰﾙ開封状況一覧ﾋﾞｭｰｱ - 管理画面", .instanceName = "", .needsAdmin = false});
  korv::mailconfvw::TKorvVwMngInfo env;
  env.ReadEnvironment();
  // WriteManager stores kanri before TfmSetting is built on the same env, so the window has a
  // manager to work for.
  env.ManagerName = "kanri";
  env.ManagerPassword = "secret";
  env.WriteManager();
  TfmSetting setting(nullptr, env);
  setting.edtUserName->setText("yamada");
  setting.edtUserPass->setText("pw");
  setting.OnAdd();
  setting.edtUserName->setText("suzuki");
  setting.OnAdd();
  setting.resize(460, 520);
  setting.show();
  // The window only exists on paper until its show and layout events have run; grab comes after
  // them.
  QApplication::processEvents();
  // Exit status 1 means the picture could not be saved, 2 that no file name was given.
  return setting.grab().save(argv[1]) ? 0 : 1;
}
