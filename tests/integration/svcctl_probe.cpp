// Starts ("start <group>") or stops ("stop") the product service with the
// calls the tray launcher's controller makes; prints the error and the
// refusal. Exit 0 done, 1 refused or failed.
#include <cstdio>
#include <cstring>

#include "svcctllib.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  uint32_t err = 0;
  int ok = 0;
  if (std::strcmp(argv[1], "start") == 0) {
    ok = KorvSrvcStart(argc > 2 ? argv[2] : "", &err, 0, nullptr);
  } else {
    KorvServiceStatus st{};
    ok = KorvSrvcStop(&st, &err);
  }
  std::printf("%s: error %u %s\n", argv[1], err, KorvSrvcRefusal());
  return ok ? 0 : 1;
}
