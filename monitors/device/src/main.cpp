// devmonsvc: the device monitor. Started by the notification service (again
// with "-R" after it ended); watches the product's services on other
// servers, patrol lamps, mail servers and modems until the stop event.
#include "korv/front.h"
#include "korvdevmon/devmon.h"

int main(int argc, char** argv) {
  static constexpr char kFrontUsage[] =
      "usage: devmonsvc [-R]\n"
      "The device monitor: started by the notification service (-R: a restart),\n"
      "runs until the service stops.\n";
  if (auto end = korv::front::Begin(argc, argv, {.name = "devmonsvc", .usage = kFrontUsage, .noInstallation = 1, .strayArgument = 2, .options = "-R -r", .alreadyRunning = korv::front::kAnotherRuns})) return *end;
  return korv::devmon::DevMonMain(argc, argv);
}
