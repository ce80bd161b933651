// stopsvc: stops the product service after a confirmation. No arguments.
// Exit code 0 when the service stopped, 1 otherwise.
#include "korv/gui/frame.h"
#include "korv/stopsvc/StopMain.h"

int main(int argc, char** argv) {
  korv::gui::KorvApplication app(argc, argv, {.name = "stopsvc", .title = "", .instanceName = "", .needsAdmin = false, .storesSettings = false});
  if (!app.Start()) return app.ExitCode();
  return RunStopTool();
}
