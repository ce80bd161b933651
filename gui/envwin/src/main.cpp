// envwin: the environment settings of the whole product. The first argument
// picks the page shown first ("/t", "/n", "/v", "/l", "/c"). Without
// administrator rights it says so and ends; a second start brings the
// running window to the front and ends.
#include <QApplication>

#include <string>

#include "korv/envwin/envdlg.h"
#include "korv/forms/dialogs.h"
#include "korv/gui/frame.h"
#include "korvdat.h"

int main(int argc, char** argv) {
  const std::string startArgument = argc > 1 ? argv[1] : "";
  korv::gui::KorvApplication app(argc, argv,
                                 {.name = "envwin",
                                  .title = QString::fromUtf8("Korvane - 環境設定"),
                                  .instanceName = "KorvaneenvwinMutex",
                                  .needsAdmin = true, .storesSettings = true});
  if (!korv::gui::HasAdminRights()) {
    std::string product;
    ReadProductName(product);
    KorvSetApplicationTitle(QString::fromStdString(product));
    app.Log("no administrator rights");
    ShowErrorMessage(QString::fromUtf8(korv::gui::kNeedAdminText));
    return korv::gui::kExitNoAdminRights;
  }
  if (!app.Start()) return app.ExitCode();
  try {
    TKorvRegDat install;
    install.Load();
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
    return 1;
  }
  TfmEnvDlg form;
  app.SetMainWindow(&form);
  if (!form.FormCreate()) return 1;
  QObject::connect(&form, &QDialog::finished, &app.App(), &QApplication::quit);
  form.ShowPage(StartPageOf(startArgument));
  form.show();
  app.Log("running");
  return app.Exec();
}
