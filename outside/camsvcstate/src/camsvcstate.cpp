// camsvcstate: the motion detector's service state.
#include "camsvcstate.h"

extern "C" int QMDGetMDSrvcStatus(KorvServiceStatus* status, uint32_t* error) {
  uint32_t ignored = 0;
  return KorvGetMDSrvcStatus(status, error ? error : &ignored);
}
