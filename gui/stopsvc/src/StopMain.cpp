// The service stop tool's work.
#include "korv/stopsvc/StopMain.h"

#include <QApplication>

#include "korv/forms/dialogs.h"
#include "korv/gui/frame.h"
#include "korvdat.h"

// The product name is read first because it titles the boxes shown later. The rights check comes
// before the stop dialog exists, so a user without rights is never asked to confirm.
int RunStopTool(const TKorvServiceControl* control) {
  std::string product;
  (void)ReadProductName(product);
  KorvSetApplicationTitle(QString::fromStdString(product));
  if (!korv::gui::HasAdminRights()) {
    ShowErrorMessage(QStringLiteral("管理者権限がないので操作できません"));
    return 1;
  }
  KorvSetApplicationTitle(QStringLiteral("%1 の停止").arg(QString::fromStdString(product)));
  TfmSStop stop(nullptr);
  if (control != nullptr) stop.Control = *control;
  const bool stopped = stop.Execute();
  // A service that came back up keeps the file monitor's user.
  if (stopped) {
    // By now the service has stopped, so a registry exception is swallowed and the exit code stays
    // 0.
    try {
      TKorvRegistry reg;
      reg.OpenKey(std::string(kKorvRootKey) + "\\Setting\\FileMon", false);
      reg.Registry->DeleteValue("CurrentUserName");
    } catch (const std::exception&) {
    }
  }
  return stopped ? 0 : 1;
}
