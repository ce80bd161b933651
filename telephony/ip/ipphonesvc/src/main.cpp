// ipphonesvc: the IP telephone service.
#include "korv/front.h"
#include "ipphonesvc/service.h"

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {.name = "ipphonesvc", .usage = "usage: ipphonesvc\n"
    "The IP telephone notification service: started by the notification service,\n"
    "runs until the service stops.", .noInstallation = 1, .strayArgument = 2, .alreadyRunning = korv::front::kAnotherRuns})) return *end;
  return korv::ipphone::RunService(argc, argv);
}
