// powermonsvc: the power monitor. Started by the notification service; runs
// one thread per power monitor group until the product stop event is set.
#include "korvpowermon/service.h"

int main() { return korv::powermon::PowerMonMain(); }
