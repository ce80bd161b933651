#include "korv/front.h"
#include "mailmonsvc/service.h"

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {"mailmonsvc", "usage: mailmonsvc\n"
    "The mail monitor: started by the notification service, takes no arguments,\n"
    "runs until the service stops.", 1, 2})) return *end;
  return korv::mailmon::svc::MailMonSvcMain();
}
