// lampmancmd: one run of the serial patrol-lamp driver from the command line.
#include "korv/front.h"
#include "lampdrv/lampdrv.h"

int main(int argc, char** argv) {
  if (auto end = korv::front::Begin(argc, argv, {"lampmancmd", Lampdrv_UsageText(false), 2})) return *end;
  return Lampmanlib_Main(argc, argv);
}
