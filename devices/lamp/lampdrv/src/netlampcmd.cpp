// netlampcmd: one run of the network patrol-lamp driver from the command line.
#include "lampdrv/lampdrv.h"

int main(int argc, char** argv) { return Netlampdrv_Main(argc, argv); }
