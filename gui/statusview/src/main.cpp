// statusview: the operation status viewer. Lists the power monitor's
// targets with their live states, told of every change by powermonsvc
// over its local socket. No arguments; several instances may run. Exit
// code 0, also when the window could not be set up (the reason was shown).
#include <QApplication>

#include <exception>

#include "korv/gui/frame.h"
#include "korv/statusview/mainform.h"
#include "korv/viewdata/statusdbg.h"

int main(int argc, char** argv) {
  using namespace korv::statusview;
  DbgLogOpen();
  DbgPrintf("---------- main begin ----------");
  try {
    korv::gui::KorvApplication app(argc, argv,
                                   {.name = "", .title = "Korvane Operation Status Viewer", .instanceName = "", .needsAdmin = false, .needAdminText = "", .storesSettings = false});
    if (app.Start()) {
      TMainForm form;
      if (form.FormCreate()) {
        app.SetMainWindow(&form);
        form.show();
        app.Exec();
      }
    }
  } catch (const std::exception& e) {
    DbgPrintf("EXCEPTION: %s", e.what());
  } catch (...) {
    DbgPrintf("EXCEPTION: %s", "");
  }
  DbgPrintf("main end.");
  return 0;
}
