/* mailconflib: the read state of every notification mail sent with read
 * confirmation, one fixed record per mail.
 *
 * Files in <installation>/MCONF (the folder must exist; files are made on
 * first use):
 *   Mlcffile.dat  records: record n at (n-1) x 2716, MailStatusRec below
 *   Mlcfidx.bmp   32-bit little-endian words; bit (n-1)%32 of word (n-1)/32
 *                 set while number n is in use; never ends with a zero word
 *   Mlcfkey.dat   the confirmation key of record n: 16 random bytes at
 *                 (n-1) x 16, made with the record, wiped with it; all zero
 *                 means "no key" (records of older files), and such a
 *                 record cannot be confirmed from outside
 *   Mlcfmsgid.dat the Message-IDs the notification of record n went out
 *                 with: MLCF_MSGID_SIZE bytes at (n-1) x MLCF_MSGID_SIZE,
 *                 space-separated, zero-filled; wiped with the record
 *   MEMO/MVM_<n>.txt  operator memo of record n (bit 30 of ID says it exists)
 *
 * Every change goes through the named mutex "KorvaneMailConfirmFileIdxMutex"
 * (recursive for its owner thread). Results: 1 success, 0 failure with the
 * thread's last error (kobjlib KorvGetLastError) set to one of the codes
 * below or to the errno of the failed file step.
 *
 * Texts in the record are NUL-terminated in their fixed fields, in the
 * record library's form (korvrecords/textfield.h: CP932 while CP932 holds the
 * text, else EF BB BF and UTF-8), read and written through ArrayText and
 * SetArrayText. */
#ifndef KORV_MAILCONFLIB_H
#define KORV_MAILCONFLIB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MLCF_E_NOT_IN_USE 0x20000001u  /* number not in use / record gone or not that notification's */
#define MLCF_E_ZERO_ID 0x20000002u     /* record number 0 given */
#define MLCF_E_NO_FREE 0x20000003u     /* no free record number */
#define MLCF_E_NO_KEY 0x20000004u      /* the record has no confirmation key */
#define MLCF_E_BAD_KEY 0x20000005u     /* the key given is malformed or does not match */

#define MLCF_REC_SIZE 2716u
#define MLCF_REC_V1_SIZE 1436u
#define MLCF_KEY_SIZE 16u
#define MLCF_KEY_HEX_SIZE 33u          /* 32 lower-case hex digits and the zero byte */
#define MLCF_MSGID_SIZE 1024u
#define MLCF_MEMO_FLAG 0x40000000u
#define MLCF_ID_MASK 0x3FFFFFFFu
#define MLCF_MAX_INDEX_WORDS 250000u

/* SendStatus */
#define MLCF_SEND_SENDING 0
#define MLCF_SEND_SENT 1
#define MLCF_SEND_ERROR 2
#define MLCF_SEND_RESENDING 3
#define MLCF_SEND_DELIVERY_ERROR 4
/* OpenMeans */
#define MLCF_OPEN_BY_REPLY 1
#define MLCF_OPEN_BY_WEB 2
#define MLCF_OPEN_BY_HAND 3
/* "leave unchanged" for UpdMailStatus */
#define MLCF_KEEP 0xFF

#pragma pack(push, 1)
typedef struct MailStatusRec {
  uint32_t ID;          /* 0: bits 0-29 number, bit 30 memo flag; 0 = free slot */
  int32_t AcceptID;     /* 4 */
  uint32_t SendTime;    /* 8: seconds since 1970 UTC */
  uint32_t ConfirmTime; /* 12: 0 = none */
  int16_t GroupID;      /* 16 */
  int16_t NetID;        /* 18 */
  int16_t NotifyID;     /* 20: -1 none */
  uint8_t SendStatus;   /* 22 */
  uint8_t OpenStatus;   /* 23: 1 confirmed */
  uint8_t OpenMeans;    /* 24 */
  uint8_t SubjectKind;  /* 25: 1 = Subject names a file in MCONF/SUBJECT */
  char UserName[21];    /* 26 */
  char ReplyAddr[513];  /* 47 */
  char ToAddr[1540];    /* 560 */
  char ConfirmAddr[513];/* 2100 */
  char Subject[103];    /* 2613 */
} MailStatusRec;
#pragma pack(pop)

/* Clean-up parameter block: calloc'ed by the caller, freed by the thread. */
typedef struct MdnCleanupParam {
  int32_t Unit;      /* 1 months, 2 weeks, 3 days */
  int32_t Count;     /* how many units back records stay */
  int32_t DeleteAll; /* 1 also deletes records never confirmed */
} MdnCleanupParam;

/* Viewer notice on a mailslot. */
typedef struct MailConfNotice {
  int32_t dwRequest;
  int32_t dwID;
} MailConfNotice;

/* The four mailslots the viewers' updater reads, named here only. */
#define MLCF_VIEWER_MAILSLOT "mailconfview_korservice"      /* line daemon, this library */
#define MLCF_SENDCMD_MAILSLOT "mailconfview_mailsendcmd"    /* mail sender */
#define MLCF_WATCHER_MAILSLOT "mailconfview_mailwatcher"    /* disposition notices */
#define MLCF_OWNCHANGE_MAILSLOT "mailconfview_mailconfview" /* the viewers' own changes */

int SetMailStatus(MailStatusRec* rec);
int GetMailStatus(MailStatusRec* rec);
int UpdMailStatus(uint32_t id, int32_t acceptId, uint8_t sendStatus, uint8_t openStatus,
                  uint8_t openMeans, const char* confirmAddr);
int DeleteMailStatus(uint32_t id);
int DeleteAllMailStatus(void);
void* LockMailConfRecFile(void);
int UnLockMailConfRecFile(void* handle);
int SetMemoStatus(uint32_t id);
int ReleaseMemoStatus(uint32_t id);
int ReleaseAllMemoStatus(void);
int MailConfConvertV1toV2(void);
/* 1 when some confirmation record is kept (the index names a number in
 * use), 0 when none is or the index cannot be read; makes nothing. */
int MailConfRecordsExist(void);

/* The confirmation key of a record in use, as 32 lower-case hexadecimal
 * digits into keyHex (at least MLCF_KEY_HEX_SIZE bytes). 0 with
 * MLCF_E_NOT_IN_USE or MLCF_E_NO_KEY. */
int GetMailStatusKey(uint32_t id, char* keyHex, size_t size);
/* 1 when keyHex (32 hexadecimal digits, either case) is the key of record id,
 * compared in constant time; 0 otherwise with MLCF_E_NOT_IN_USE,
 * MLCF_E_NO_KEY or MLCF_E_BAD_KEY. */
int CheckMailStatusKey(uint32_t id, const char* keyHex);

/* Adds the Message-ID of the sent mail file mailFile to record id (a resent
 * notification keeps the earlier ones; the oldest go when the slot is full).
 * 1 stored; 0 with the last error set (ENOENT: the file has no Message-ID). */
int RecordSentMessageID(uint32_t id, const char* mailFile);
/* Whether messageId (angle brackets optional) is one the notification of
 * record id went out with: 1 yes, 0 no, -1 none recorded (or a file error,
 * last error set). */
int CheckMailStatusMessageID(uint32_t id, const char* messageId);

/* Starts the clean-up thread (it owns param from now on); an opaque thread
 * object, or null when it cannot be started (param is then freed).
 * EndMdnCleanup waits for the thread (which ends once the service stop
 * event "KorvaneServiceStopEvent" is set) and releases the object. */
void* BeginMdnCleanup(MdnCleanupParam* param);
int EndMdnCleanup(void* thread);

#ifdef __cplusplus
}  /* extern "C" */

static_assert(sizeof(MailStatusRec) == MLCF_REC_SIZE, "record size");
static_assert(offsetof(MailStatusRec, UserName) == 26, "record layout");
static_assert(offsetof(MailStatusRec, ReplyAddr) == 47, "record layout");
static_assert(offsetof(MailStatusRec, ToAddr) == 560, "record layout");
static_assert(offsetof(MailStatusRec, ConfirmAddr) == 2100, "record layout");
static_assert(offsetof(MailStatusRec, Subject) == 2613, "record layout");
static_assert(sizeof(MdnCleanupParam) == 12, "parameter block");
static_assert(sizeof(MailConfNotice) == 8, "notice");
#endif

#endif /* KORV_MAILCONFLIB_H */
