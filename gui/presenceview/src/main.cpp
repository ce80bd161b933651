// presenceview: the IP-phone presence viewer. No arguments; a second viewer
// starts normally.
#include "korv/gui/frame.h"
#include "korv/presenceview/PrsView.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(argc, argv,
                                 {.name = "presenceview", .title = QStringLiteral("ﾌﾟﾚｾﾞﾝｽ状況一覧ﾋﾞｭｰｱ"),
                                  .instanceName = "", .needsAdmin = false, .storesSettings = false});
  if (!app.Start()) return app.ExitCode();
  TfmMain form;
  app.SetMainWindow(&form);
  form.show();
  if (!form.FormShow()) return 1;
  return app.Exec();
}
