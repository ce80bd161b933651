/* ctboxlib: outgoing calls on CT boxes (network telephony boxes) through the
 * voice board driver "voiceboard.dll" of <system root>/system: a free line on
 * any online box is taken, dialled, WAV files are played on it (optionally
 * stopping on push-button digits and collecting them), and the call is hung
 * up. A background event thread receives the driver's events for every open
 * channel, hands them to the channel that waits for them, and watches boxes
 * going offline and coming back.
 *
 * Results are the shared codes of clibutil/errcode.h (0, 1000, 1001, 1002,
 * 1003, 1006, 1007, 9000-9003) and this library's own:
 *   1019 driver error 0x71010102 (channel busy: the next channel is taken)
 *   1020 driver error 0x71010301 (no other box is tried)
 *   1021 the called party is busy (driver 0x5502xxxx, low 12 bits 486)
 *   1022 driver 0x5502xxxx with low 12 bits 503
 *   1023 disconnected (driver 0x51010301, or the line went idle)
 *   1024 the channel is already in a call
 *   1025 no free line
 *   1026 the library has been terminated
 *   1027 the box or channel is offline (driver 0x10010002, 0x10010004)
 *   1028 the channel device is not open
 *   1029 no usable line exists at all
 *   1030 the line cannot go off-hook yet (driver 0x5502xxxx, low 16 bits 0x1004)
 *
 * Calling order: KorCsb_Init once; KorCsb_BDMgrServiceRun (optional);
 * KorCsb_Load with the open flag 1, once; then calls (KorCsb_Call,
 * KorCsb_PlayWav / KorCsb_StoppablePlayWav, KorCsb_Bye); KorCsb_Term. The
 * settings are read from <product root>\Setting\IPPhone\CTBOX (HookTimeout,
 * CallTimeout, PlayTimeout, OffhookTryCount, CTBXOnlineStateTryCount, and per
 * box <ID>\Type, IPAddress, LineNum).
 */
#ifndef KORV_CTBOXLIB_H
#define KORV_CTBOXLIB_H

#include <stdint.h>

#include "clibutil/qu.h"

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

enum {
  KORCSB_E_BUSYCHANNEL = 1019,
  KORCSB_E_NOOTHERBOX = 1020,
  KORCSB_E_BUSY = 1021,
  KORCSB_E_SERVICE_UNAVAILABLE = 1022,
  KORCSB_E_DISCONNECTED = 1023,
  KORCSB_E_INCALL = 1024,
  KORCSB_E_NOFREELINE = 1025,
  KORCSB_E_TERMINATED = 1026,
  KORCSB_E_OFFLINE = 1027,
  KORCSB_E_NOTOPEN = 1028,
  KORCSB_E_NOLINE = 1029,
  KORCSB_E_NOTREADY = 1030,
};

/* One listed box, an item of the QU_ARY that KorCsb_Load returns. */
typedef struct CTBOX_INFORMATION {
  int32_t boxId;     /* 1 to 16 */
  int32_t cardType;
  char ipAddress[64];
  int32_t lineNum;   /* lines of the model */
  int32_t online;    /* 1 when the driver reports the box online */
} CTBOX_INFORMATION;

/* The call handle of KorCsb_Call, freed by KorCsb_Bye. */
typedef struct KORCSB_CH {
  char mark[4]; /* "CCH_" */
  int32_t boxId;
  int32_t channel;
  void* box;
  void* ch;
} KORCSB_CH;

/* Push-button input of KorCsb_StoppablePlayWav. At least one of count and
 * endChars; resultSize bounds the copy into result (with its terminator;
 * 0 means 256 bytes). */
typedef struct KORCSB_DTMF {
  int32_t count;         /* stop at this many digits; 0 or less: none */
  int32_t timeout;       /* seconds for the digit wait; -1 no limit */
  const char* endChars;  /* at most 16; null: none */
  int32_t resultLength;  /* out */
  char* result;          /* out: the digits, terminated */
  int32_t resultSize;
} KORCSB_DTMF;

int KorCsb_BDMgrServiceRun(void);
int KorCsb_Bye(KORCSB_CH* ch);
int KorCsb_Call(const char* number, KORCSB_CH** ch);
void KorCsb_Free_CTBOXInforamtion(QU_ARY* info);
/* A descriptor (eventfd) that becomes readable when the event thread has
 * ended; 0 before the thread runs. */
intptr_t KorCsb_GetEventThread(void);
int KorCsb_GetProductName(int cardType, char* buffer, int size);
int KorCsb_GetTotalLineNum(void);
int KorCsb_Init(void* log);
int KorCsb_IsRegMatchCurrentState(void);
int KorCsb_Load(int openFlag, QU_ARY** info);
int KorCsb_PlayWav(KORCSB_CH* ch, const char* wavPath);
int KorCsb_StoppablePlayWav(KORCSB_CH* ch, const char* wavPath, KORCSB_DTMF* dtmf);
void KorCsb_Term(void);

/* The result of a driver error code (MapDriverError). */
int KorCsb_MapDriverError(uint32_t code);

#pragma GCC visibility pop
#ifdef __cplusplus
}
#endif
#endif
