// netlampcmd: one run of the network patrol-lamp driver from the command line.
#include "korv/front.h"
#include "lampdrv/lampdrv.h"

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {"netlampcmd", Lampdrv_UsageText(true), 1})) return *end;
  return Netlampdrv_Main(argc, argv);
}
