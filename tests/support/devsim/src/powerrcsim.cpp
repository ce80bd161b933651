// powerrcsim: see devsim/devsim.h for the command line, the case table and the record.
#include "devsim/devsim.h"

int main(int argc, char** argv) { return devsim::Main(devsim::Device::PowerRc, argc, argv); }
