// lampmancmd: one run of the serial patrol-lamp driver from the command line.
#include "lampdrv/lampdrv.h"

int main(int argc, char** argv) { return Lampmanlib_Main(argc, argv); }
