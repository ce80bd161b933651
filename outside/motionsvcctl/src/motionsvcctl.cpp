#include "motionsvcctl.h"

extern "C" {

int KorvMDSrvcStart(uint32_t* error) {
  return KorvSrvcStartNamed(KORV_MD_SERVICE_NAME, KORV_MD_SERVICE_PROGRAM, error, 0, nullptr);
}

int KorvMDSrvcStop(KorvServiceStatus* status, uint32_t* error) {
  return KorvSrvcStopNamed(KORV_MD_SERVICE_NAME, status, error);
}

int KorvGetMDSrvcStatus(KorvServiceStatus* status, uint32_t* error) {
  return KorvGetSrvcStatusNamed(KORV_MD_SERVICE_NAME, status, error);
}

}  // extern "C"
