// devmonsvc: the device monitor. Started by the notification service (again
// with "-R" after it ended); watches the product's services on other
// servers, patrol lamps, mail servers and modems until the stop event.
#include "korvdevmon/devmon.h"

int main(int argc, char** argv) { return korv::devmon::DevMonMain(argc, argv); }
