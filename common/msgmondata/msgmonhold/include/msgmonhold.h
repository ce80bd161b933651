/* Hold and release of message monitoring: single watched text files and
 * combinations of event log, source and type. The holds live in
 * <install>/service/restmsgm.dat, which msgmonsvc reads at every match:
 *   [Restrict_File]  <path as MsgMon.dat's FileName gives it>=1
 *   [Restrict_Event] <log>-<source>-<type>=1, each part "*" for any.
 * The file is rewritten whole at every change, under its own named lock.
 * Hold, release and state functions return non-zero on success (or held). */
#ifndef KORV_MSGMONHOLD_H
#define KORV_MSGMONHOLD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KOR_MSGMON_PATH_MAX 4096

/* One watched text file; the list belongs to the library. */
typedef struct KorMsgMonFile {
  char FileName[KOR_MSGMON_PATH_MAX];
  struct KorMsgMonFile* Next;
} KorMsgMonFile;

/* One held (or to be held) combination. A part not given stands for "*". */
typedef struct KorHoldEventInfo {
  int32_t LogGiven;
  char LogName[64]; /* at most 63 bytes */
  int32_t SourceGiven;
  char SourceName[264]; /* at most 263 bytes */
  int32_t TypeGiven;
  uint16_t EventType; /* 1 error, 2 warning, 4 information, 8 audit success, 16 audit failure */
  uint16_t Reserved;
  struct KorHoldEventInfo* Next;
} KorHoldEventInfo;

/* The text files of the message monitor's text-file groups (the service
 * copy of MsgMon.dat), each once, in file order; null when none. */
__attribute__((visibility("default"))) KorMsgMonFile* KorGetAllMsgMonFile(void);
__attribute__((visibility("default"))) int isKORMsgmonFileHold(const KorMsgMonFile* file);
__attribute__((visibility("default"))) void FreeAllMsgMonFile(KorMsgMonFile* list);
/* names: comma text of paths; null with all 1: every watched file. */
__attribute__((visibility("default"))) int KORMsgmonFileHold(const char* names, int all);
__attribute__((visibility("default"))) int KORMsgmonFileRelease(const char* names, int all);

/* The held combinations in file order; null when nothing is held. */
__attribute__((visibility("default"))) KorHoldEventInfo* LoadAllMonHoldEventInfo(void);
__attribute__((visibility("default"))) void FreeHoldEventInfo(KorHoldEventInfo* info);
__attribute__((visibility("default"))) void FreeAllMonHoldEventInfo(KorHoldEventInfo* list);
/* Records are copied; the caller keeps and frees its list (records it
 * builds are calloc-ed, so FreeAllMonHoldEventInfo frees them). An empty list
 * holds nothing and answers 0. */
__attribute__((visibility("default"))) int KorEventMonHold(const KorHoldEventInfo* list, int reserved);
/* null with all 1: every held combination. */
__attribute__((visibility("default"))) int KorEventMonRelease(const KorHoldEventInfo* list, int all);

#ifdef __cplusplus
}
#endif

#endif
