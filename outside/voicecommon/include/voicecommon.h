/* voicecommon: the log of the voice libraries. KorvIPV_Log_PutF writes one
 * printf-style line to the caller's logcore log (null handle: nothing). */
#ifndef KORV_VOICECOMMON_H
#define KORV_VOICECOMMON_H

#include "logcore.h"

#ifdef __cplusplus
extern "C" {
#endif

int KorvIPV_Log_PutF(KorvLogHandle log, const char* format, ...) __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif
#endif
