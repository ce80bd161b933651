// netmonsvc: the network monitor (see netmon/netmon.h).
#include "korv/front.h"
#include "netmon/netmon.h"

// Lets korv::front::Begin look at the command line first and runs the monitor only if Begin hands
// back no value; otherwise that value becomes the exit code.
int main(int argc, char** argv) {
  static constexpr char kFrontUsage[] =
      "usage: netmonsvc\n"
      "The network monitor: started by the notification service, takes no\n"
      "arguments, runs until the service stops.\n";
  if (auto end = korv::front::Begin(argc, argv, {.name = "netmonsvc", .usage = kFrontUsage, .noInstallation = 1, .strayArgument = 2, .alreadyRunning = korv::front::kAnotherRuns})) return *end;
  return korv::netmon::Main(argc, argv);
}
