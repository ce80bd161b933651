// ipphonesvc: the IP telephone service.
#include "korv/front.h"
#include "ipphonesvc/service.h"

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {"ipphonesvc", "usage: ipphonesvc\n"
    "The IP telephone notification service: started by the notification service,\n"
    "runs until the service stops.", 1, 2})) return *end;
  return korv::ipphone::RunService(argc, argv);
}
