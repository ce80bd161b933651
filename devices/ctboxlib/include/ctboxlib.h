/* ctboxlib: CT boxes (network telephony boxes) through the voice board
 * driver. The driver "voiceboard.dll" is loaded from the system folder
 * (<system root>/system) and must export the fifteen bd_* entries.
 *
 * Results are the shared codes of clibutil/errcode.h: 0; 1000 a driver
 * operation failed; 1001 no memory; 1002 buffer too small; 1003 no usable
 * CT box; 1007 the driver or an entry point is missing; 9001 null argument;
 * 9003 the library is not initialised (or the call is not available in
 * this build: KorCsb_Load with the open flag set). */
#ifndef KORV_CTBOXLIB_H
#define KORV_CTBOXLIB_H

#include <stdint.h>

#include "clibutil/qu.h"

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

/* One listed box, an item of the QU_ARY that KorCsb_Load returns. */
typedef struct CTBOX_INFORMATION {
  int32_t boxId;     /* 1 to 16 */
  int32_t cardType;
  char ipAddress[64];
  int32_t lineNum;   /* lines of the model */
  int32_t online;    /* 1 when the driver reports the box online */
} CTBOX_INFORMATION;

/* Loads the driver and binds its entries once; 0 (also when already done), 1007. */
int KorCsb_Init(void* log);
/* openFlag 0: lists the boxes the driver knows (box IDs 1-16, supported
 * models only), built once per process; *info (when info is not null) gets a
 * new array of CTBOX_INFORMATION in box order. 1003 when no box is listed. */
int KorCsb_Load(int openFlag, QU_ARY** info);
/* Frees an array of KorCsb_Load; nothing for null. */
void KorCsb_Free_CTBOXInforamtion(QU_ARY* info);
/* The model name of a card type ("Unknown" for others); 1002 when it does not fit. */
int KorCsb_GetProductName(int cardType, char* buffer, int size);

#pragma GCC visibility pop
#ifdef __cplusplus
}
#endif
#endif
