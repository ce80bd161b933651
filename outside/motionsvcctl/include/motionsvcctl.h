/* motionsvcctl: start, stop and status of the motion detector service
 * "korvanemd" (the program motionsvc). The meeting points are svcctllib's
 * service files and stop event for the name "korvanemd"; errors and results
 * as there (non-zero on success, else the service-control error number). */
#ifndef KORV_MOTIONSVCCTL_H
#define KORV_MOTIONSVCCTL_H
#include "svcctllib.h"
#ifdef __cplusplus
extern "C" {
#endif
#define KORV_MD_SERVICE_NAME "korvanemd"
#define KORV_MD_SERVICE_PROGRAM "motionsvc"
int KorvMDSrvcStart(uint32_t* error);
int KorvMDSrvcStop(KorvServiceStatus* status, uint32_t* error);
int KorvGetMDSrvcStatus(KorvServiceStatus* status, uint32_t* error);
#ifdef __cplusplus
}
#endif
#endif
