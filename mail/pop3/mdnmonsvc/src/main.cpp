/*
 * Lets front check the arguments and a second instance first; a value from it ends the program,
 * else SIGHUP and SIGINT are ignored and Run decides the exit code.
 */
#include <csignal>

#include "korv/front.h"
#include "mdnmonsvc/mdnmonsvc.h"

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {.name = "mdnmonsvc", .usage = "usage: mdnmonsvc\n"
    "The read-confirmation mail monitor: started by the notification service, takes\n"
    "no arguments, runs until the service stops.", .noInstallation = 1, .strayArgument = 2, .alreadyRunning = korv::front::kAnotherRuns})) return *end;
  std::signal(SIGHUP, SIG_IGN);
  std::signal(SIGINT, SIG_IGN);
  return korv::mdnmon::Run();
}
