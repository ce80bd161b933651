// netmonsvc: the network monitor (see netmon/netmon.h).
#include "netmon/netmon.h"

int main(int argc, char** argv) { return korv::netmon::Main(argc, argv); }
