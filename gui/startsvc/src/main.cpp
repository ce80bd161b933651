// startsvc: starts the product service, asking for the start group and
// whether to cancel pending notifications; restarts it when it runs.
// Exit code 0 when it was started (or the dialog cancelled), 1 otherwise.
#include "korv/gui/frame.h"
#include "korv/startsvc/StartMain.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(argc, argv, {.name = "startsvc", .title = "", .instanceName = "", .needsAdmin = false, .storesSettings = false});
  if (!app.Start()) return app.ExitCode();
  return RunStartTool();
}
