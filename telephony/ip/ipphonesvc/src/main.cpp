// ipphonesvc: the IP telephone service.
#include "ipphonesvc/service.h"

int main(int argc, char** argv) { return korv::ipphone::RunService(argc, argv); }
