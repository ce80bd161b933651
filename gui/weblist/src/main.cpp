// weblist: the web service monitor group list. No arguments. One instance
// at a time under "KorvaneWebSrvMonMutex_Grp": a second start tells the
// first's receiver "KorvaneWebSrvMonMutex_Main" to come forward and ends
// with 0. Exit code 0 when closed; 1 when the installation cannot be read
// or the filter template is missing.
#include <QApplication>

#include "WebSrvMonDat.h"
#include "korv/gui/frame.h"
#include "korv/forms/hidewnd.h"
#include "korv/weblist/pktmon.h"
#include "korvdat.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(
      argc, argv, {.name = "weblist", .title = QString::fromUtf8(kWebListTitle), .instanceName = "", .needsAdmin = false, .storesSettings = true});
  TfmPktMon form;
  if (!form.FormCreate()) return 1;
  if (!app.Start()) return app.ExitCode();
  // The lock and the receiver have different names here.
  TKorvLocker lock{std::string(kWebSrvMonGrpLock)};
  if (!lock.Lock()) {
    TKorvCliIpc::Send(std::string(kWebSrvMonMainLock), 0, 0);
    return korv::gui::kExitAlreadyRunning;
  }
  TKorvSrvIpc receiver(&form);
  receiver.OnReceive = [&form](TKorvSrvIpc*, uintptr_t wParam, intptr_t) {
    if (wParam == 0)
      korv::gui::KorvApplication::BringToFront(&form);
    else if (wParam == 1)
      form.RefreshList();
  };
  receiver.CreateHandle(std::string(kWebSrvMonMainLock));
  form.show();
  if (form.Failed()) return 1;
  QObject::connect(&form, &QDialog::finished, &app.App(), &QApplication::quit);
  return app.Exec();
}
