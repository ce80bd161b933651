/* camsvcstate: QMDGetMDSrvcStatus (status, error) fills the motion
 * detector service's status record (state 4: running) over motionsvcctl;
 * non-zero on success, else 0 with the service-control error in *error.
 * Linked into its callers rather than loaded from the motion detector's
 * folder, so no file placed there can run in their process. */
#ifndef KORV_CAMSVCSTATE_H
#define KORV_CAMSVCSTATE_H
#include "motionsvcctl.h"
#ifdef __cplusplus
extern "C" {
#endif
int QMDGetMDSrvcStatus(KorvServiceStatus* status, uint32_t* error);
#ifdef __cplusplus
}
#endif
#endif
