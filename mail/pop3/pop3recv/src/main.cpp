#include <csignal>

#include "korv/front.h"
#include "pop3recv/pop3recv.h"

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {.name = "pop3recv", .usage = "usage: pop3recv\n"
    "The POP3 receiving service: started by the notification service, takes no\n"
    "arguments, runs until the service stops.", .noInstallation = 1, .strayArgument = 2, .alreadyRunning = korv::front::kAnotherRuns})) return *end;
  // Console events do not end the program: only the stop event or midnight do.
  std::signal(SIGHUP, SIG_IGN);
  std::signal(SIGINT, SIG_IGN);
  return korv::pop3recv::Run();
}
