// mainwin: the operator's console of the product. Takes no arguments.
// Without administrator rights it says so and ends; a second start brings
// the running window to the front and ends.
#include <QApplication>

#include <string>

#include "korv/forms/dialogs.h"
#include "korv/gui/frame.h"
#include "korv/mainwin/fmmain.h"
#include "korvdat.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(
      argc, argv, {.name = "mainwin", .title = "Korvane", .instanceName = korv::gui::kMainWindowReceiver, .needsAdmin = true, .storesSettings = false});
  if (!korv::gui::HasAdminRights()) {
    std::string product;
    ReadProductName(product);
    KorvSetApplicationTitle(QString::fromStdString(product));
    app.Log("no administrator rights");
    ShowErrorMessage(QString::fromUtf8(korv::gui::kNeedAdminText));
    return korv::gui::kExitNoAdminRights;
  }
  try {
    TKorvRegDat install;
    install.Load();
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
    return 1;
  }
  if (!app.Start()) return app.ExitCode();
  TfmMain form(&app);
  app.SetMainWindow(&form);
  app.OnReload = [&form] { form.OnReLoad(); };
  app.OnMessage = [&app](uintptr_t wParam, intptr_t lParam) {
    app.Log("message 1124 wParam=" + std::to_string(wParam) + " lParam=" + std::to_string(lParam));
  };
  form.FormCreate();
  app.Log("running");
  return app.Exec();
}
