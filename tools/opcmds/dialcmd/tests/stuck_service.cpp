// Stands in for the service wrapper, registering and then staying start
// pending for good with a short wait hint: a service whose start hangs.
#include <unistd.h>

#include "svcctllib.h"

int main() {
  uint32_t err = 0;
  KorvSvcHandle h = KorvSvcRegister(&err);
  if (h == nullptr) return 2;
  KorvSvcSetStatus(h, KORV_SERVICE_START_PENDING, 1000);
  for (;;) ::pause();
}
