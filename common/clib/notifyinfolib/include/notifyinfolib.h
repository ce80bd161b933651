/* notifyinfolib: the pending notifications of the notification stack as
 * records for the operation console and the web console.
 *
 * Each load returns one block (malloc'd) holding every record; a record's
 * "next" field is the byte offset of the next record within the block, 0
 * after the last one (the first record lies at offset 0, so 0 never names
 * a real successor). The block stays valid until FreeNotifyInf. Texts are
 * in the request records' stored form (CP932 while CP932 holds the text
 * exactly, else EF BB BF and UTF-8; korv::records::ArrayText reads both),
 * zero-terminated within their field; integers little-endian.
 *
 * Entries the service has ended or marked for deletion are left out. A
 * stored lamp password is never copied into a record. */
#ifndef KORV_NOTIFYINFOLIB_H
#define KORV_NOTIFYINFOLIB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Acceptance time in the layout of the Windows SYSTEMTIME (local time). */
typedef struct NotifyInfTime {
  uint16_t wYear;
  uint16_t wMonth;
  uint16_t wDayOfWeek;
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
} NotifyInfTime;

/* The 1024 bytes that follow the medium: one layout per kind and medium. */
typedef union NotifyInfTarget {
  struct {
    char NetId[5];
    char NetGrpID[7];
    int32_t SpecNetGrpID;     /* non-zero when the request named the group */
  } Net;                      /* kind 0 */
  char Text[1024];            /* direct: telephone, mail, fax, command line */
  struct {
    char Number[257];
    char Corp[767];
  } Pager;                    /* direct, medium 1 */
  struct {
    char LineNum[257];        /* MsgCatchLineNum */
    char NAddr[767];          /* MsgCatchNAddr */
  } Agent;                    /* direct, medium 5 */
  struct {
    int32_t Action;
    char RelayNo[64];
    int32_t AutoOff;
    int32_t AutoOffInterval;
    int32_t ComNo;
    int32_t Remote;           /* PLampRemote */
    int32_t Type;
    char Addr[257];           /* PLampAddr */
    char Pass[55];            /* always empty */
    int32_t ChannelNo;
    int32_t Corp;
  } Lamp;                     /* direct, medium 257 */
  struct {
    int32_t MediaIndex;
    char User[1020];          /* IndirectUser */
  } Indirect;                 /* kind 2: a medium of a user */
} NotifyInfTarget;

/* Kinds (DirectNotify). */
enum { NOTIFYINF_NET = 0, NOTIFYINF_DIRECT = 1, NOTIFYINF_USER = 2 };

/* A record of LoadSomeNotifyInf (the operation console's call-out list). */
typedef struct KorNotifyInfo {
  uint32_t Next;              /* offset of the next record in the block; 0 ends */
  uint8_t Reserved1[64];
  NotifyInfTime AcceptTime;   /* 68 */
  uint32_t SequenceNo;        /* 84: the notification number */
  uint8_t Reserved2[4];
  char NotifyId[8];           /* 92 */
  int32_t DestDecided;        /* 100: 0 when the destination is decided at the start */
  int32_t DirectNotify;       /* 104: NOTIFYINF_* */
  int32_t Media;              /* 108: medium of a direct or user notification */
  NotifyInfTarget Target;     /* 112 */
  int32_t NotificationFromNMon; /* 1136 */
  char HostNameFromNMon[260]; /* 1140 */
} KorNotifyInfo;

/* A record of LoadAllNotifyInf (the web console's notification list). */
typedef struct NotifyInf {
  uint32_t Next;              /* offset of the next record in the block; 0 ends */
  uint8_t Reserved1[64];
  NotifyInfTime AcceptTime;   /* 68 */
  int32_t Number;             /* 84 */
  uint8_t Reserved2[4];
  char NotifyId[12];          /* 92 */
  int32_t DirectNotify;       /* 104: 0 net, 1 direct, other values a user's medium */
  int32_t Media;              /* 108 */
  NotifyInfTarget Target;     /* 112 */
  int32_t NotificationFromNMon; /* 1136 */
  char HostNameFromNMon[260]; /* 1140 */
} NotifyInf;

/* The first count pending notifications (count <= 0, e.g. -1: all) in stack
 * order; null when there is none or on failure (errno). */
KorNotifyInfo* LoadSomeNotifyInf(int32_t count);
/* Every pending notification; null when there is none or on failure. */
NotifyInf* LoadAllNotifyInf(void);
/* Frees a block of either load; null is allowed. */
void FreeNotifyInf(void* block);

/* The record after rec in block, or null after the last one. */
static inline KorNotifyInfo* NextKorNotifyInfo(KorNotifyInfo* block, const KorNotifyInfo* rec) {
  return (block && rec && rec->Next) ? (KorNotifyInfo*)((char*)block + rec->Next) : (KorNotifyInfo*)0;
}
static inline NotifyInf* NextNotifyInf(NotifyInf* block, const NotifyInf* rec) {
  return (block && rec && rec->Next) ? (NotifyInf*)((char*)block + rec->Next) : (NotifyInf*)0;
}

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* KORV_NOTIFYINFOLIB_H */
