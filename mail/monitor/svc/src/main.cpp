#include "korv/front.h"
#include "mailmonsvc/service.h"

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {.name = "mailmonsvc", .usage = "usage: mailmonsvc\n"
    "The mail monitor: started by the notification service, takes no arguments,\n"
    "runs until the service stops.", .noInstallation = 1, .strayArgument = 2, .alreadyRunning = korv::front::kAnotherRuns})) return *end;
  return korv::mailmon::svc::MailMonSvcMain();
}
