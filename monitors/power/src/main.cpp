// powermonsvc: the power monitor. Started by the notification service; runs
// one thread per power monitor group until the product stop event is set.
#include "korv/front.h"
#include "korvpowermon/service.h"

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {.name = "powermonsvc", .usage = "usage: powermonsvc\n"
    "The power monitor: started by the notification service, takes no arguments,\n"
    "runs until the service stops.", .noInstallation = 1, .strayArgument = 2, .alreadyRunning = korv::front::kAnotherRuns})) return *end;
  return korv::powermon::PowerMonMain();
}
