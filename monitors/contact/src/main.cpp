// contactmonsvc: the contact-input monitor. Started by the notification
// service without arguments; runs until the product stop event is set.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "korv/front.h"
#include "korvcontact/service.h"

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {.name = "contactmonsvc", .usage = "usage: contactmonsvc\n"
    "The contact-input monitor: started by the notification service, takes no\n"
    "arguments, runs until the service stops.", .noInstallation = 1, .strayArgument = 2, .alreadyRunning = korv::front::kAnotherRuns})) return *end;
  // The console's Ctrl+C is not a stop: only the product stop event is.
  std::signal(SIGINT, SIG_IGN);
  const int code = korv::contact::ContactMonMain();
  std::fflush(nullptr);
  korv::front::Ended(code);
  // Workers that did not end within the bound must not see the statics go.
  std::_Exit(code);
}
