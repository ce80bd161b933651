/* notifystacklib: the persistent part of every pending notification.
 *
 * A stack entry is a notification number n (1 to 9,999,999, then 1 again)
 * with:
 *  - an 80-byte core record (NstkRecord) in the stack store, which gives the
 *    record an entry ID;
 *  - a contents file   <install>/service/NoticeInfo/ni<n>.dat
 *    (contents, direct destination, host, indirect user, specified time);
 *  - status data       (retry counters, position in the net, end marks of
 *    the destinations), the keys a status file ns<n>.dat held, kept for all
 *    entries in one store file <install>/service/NoticeStatus/nsstore.dat;
 *    status files ns<n>.dat of an earlier installation are taken into it by
 *    the first process that writes it, and read until then;
 *  - a mail file       <install>/service/NoticeStatus/mm<n>.dat
 *    (named counters of the mail medium).
 * Numbers come from <install>/service/korvnstk.ini, section ROOTINDEX, key
 * Sequence, advanced under the global mutex VANTORA_SOFT_KORVANE_NSTKTIME_MUTEX.
 *
 * The contents and mail files are INI files (CP932 on disk while CP932 holds
 * them, else UTF-8 after a byte-order mark; one section
 * named by n in decimal). Each save rewrites its file whole: the new text
 * goes to a temporary file that is synced and renamed over the old one, so a
 * process killed at any moment leaves either the old or the new file, never
 * a mix. A save of status data appends one record to the store file (the
 * entry's keys whole), so again the old or the new keys are read.
 * A save of one part (contents, direct destination, status ...) replaces
 * all keys of that part, so values of an earlier save never linger.
 * Folders are made 0770 and files 0660 for the korvane group.
 *
 * Texts in the records are in their fields' stored form (as in the request
 * records that carry them: korvrecords/textfield.h), cut at a character
 * boundary to the byte limit of that form. C string arguments and answers
 * are UTF-8.
 *
 * The installation folder is the registry value PATH00, read at every call;
 * when it is unset a call fails at once and touches no file.
 *
 * Results: 1 success, 0 failure unless stated; on failure errno tells why.
 * Callers make sure that one entry is written by one process at a time.
 */
#ifndef KORV_NOTIFYSTACKLIB_H
#define KORV_NOTIFYSTACKLIB_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "korvrecords/textfield.h"

#if defined(__GNUC__)
#define NSTK_API __attribute__((visibility("default")))
#else
#define NSTK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- records -------------------------------------------------------------- */

/* Local date and time of a notification (day of week is not used). */
typedef struct KorNotifyDateTime {
  uint16_t wYear;
  uint16_t wMonth;
  uint16_t wDayOfWeek;
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
} KorNotifyDateTime;

/* Net and group of a net notification. */
typedef struct KorNetGroup {
  char NetId[5];    /* four digits */
  char GroupId[7];  /* up to six characters */
  int32_t GroupNo;  /* non-zero when the request named the group */
} KorNetGroup;

/* The core record as the stack store keeps it: 80 bytes, little-endian. */
#define NSTK_RECORD_SIZE 80
typedef struct NstkRecord {
  int32_t Size;      /* always 80 */
  int32_t Reserved;  /* 0 */
  int32_t EntryId;   /* the store's ID of the record */
  int32_t Number;    /* notification number */
  uint32_t Time;     /* notification time, seconds since 1970 */
  int32_t Value2;    /* 1 direct or indirect notification, 0 net notification */
  int32_t Value1;    /* the entry has a contents file */
  int32_t Value3;
  int32_t Value4;
  int32_t Value5;    /* the content files are temporary */
  int32_t Value6;    /* the entry's status */
  int32_t Value7;    /* parallel net notification: 0 none, 1 or 2 */
  int32_t Value8;
  int32_t Value9;    /* number of net items notified in parallel */
  char NetId[5];
  char GroupId[7];
  int32_t GroupNo;
  int32_t Value10;
  int32_t Value11;   /* the entry's priority */
} NstkRecord;

/* What is to be said or sent (contents file). A "type" of 0 says that the
 * text names files (several joined by "+"); a "temporary" flag says that the
 * named files are temporary copies that die with the entry. */
typedef struct KorNotifyContents {
  int32_t BellMessageType;
  int32_t BellMessageTemp;
  KORV_TEXT_FIELD_LIMIT(BellMessage, 2052, 2048);         /* up to 2048 bytes */
  int32_t VoiceType;
  int32_t VoiceTemp;
  KORV_TEXT_FIELD_LIMIT(Voice, 524, 520);                /* up to 520 bytes */
  int32_t MailFileTemp;
  KORV_TEXT_FIELD_LIMIT(MailFile, 524, 520);
  int32_t MailAtachTemp;
  KORV_TEXT_FIELD_LIMIT(MailAtach, 524, 520);
  int32_t FaxFileTemp;
  KORV_TEXT_FIELD(FaxFile, 521);
  KORV_TEXT_FIELD(NotifyId, 5);
  KORV_TEXT_FIELD(NodeName, 257);
  KORV_TEXT_FIELD(CatchPass, 101);            /* stored enciphered */
  int32_t VMailBox;               /* -1 none */
  int32_t NoNotifyId;
  int32_t UserInfoType;           /* 1: UserInfo names a file */
  KORV_TEXT_FIELD(UserInfo, 521);
  KORV_TEXT_FIELD(VarUserName, 21);
  KORV_TEXT_FIELD(VarCmdNumber, 5);
  int32_t WebImageType;           /* 1 and 2: WebImageInfo names files */
  KORV_TEXT_FIELD(WebImageInfo, 521);
  KORV_TEXT_FIELD(WebFile, 521);
  int32_t WebAutoRead;
  int32_t WebImageLocate;
  KORV_TEXT_FIELD_LIMIT(AffixFile, 524, 520);
  int32_t BoardMsgType1;          /* 1: the message names a file */
  int32_t BoardMsgType2;
  KORV_TEXT_FIELD(BoardMsg1, 521);
  KORV_TEXT_FIELD(BoardMsg2, 521);
  KORV_TEXT_FIELD(DesktopMessengerFile, 521);
  KORV_TEXT_FIELD(DesktopWavFile, 521);
  KORV_TEXT_FIELD(DesktopTalkFile, 521);
  KORV_TEXT_FIELD(DesktopCaptureFile, 521);
  KORV_TEXT_FIELD(DesktopPlampMsgFile, 521);
  KORV_TEXT_FIELD(DesktopFrameFile[8], 521);
  int32_t MailConfirm;
  int32_t MailConfirmWeb;
  KORV_TEXT_FIELD_LIMIT(MailConfirmAddr, 516, 512);      /* up to 512 bytes */
  int32_t MailPriority;
  int32_t NoToAddrMailHead;
  int32_t NotUseSch;
  int32_t UseDialcmdEnv;
  KORV_TEXT_FIELD_LIMIT(DialcmdEnvFile, 524, 520);
  int32_t ImMsgType;              /* 0: ImMessage names files */
  KORV_TEXT_FIELD(ImMessage, 4097);
  KORV_TEXT_FIELD(ArbitraryVarFile, 521);
  KORV_TEXT_FIELD(SpeakLang, 8);
} KorNotifyContents;

/* Media of a direct destination. */
enum {
  KOR_MEDIA_NONE = -1,
  KOR_MEDIA_TEL = 0,
  KOR_MEDIA_BELL = 1,
  KOR_MEDIA_MAIL = 2,
  KOR_MEDIA_FAX = 3,
  KOR_MEDIA_MSGHARBOR = 5,
  KOR_MEDIA_AGENTMAIL = 7,
  KOR_MEDIA_COMMAND = 256,
  KOR_MEDIA_RELAY = 257,
  KOR_MEDIA_WEB = 258,
  KOR_MEDIA_IPTEL = 263
};

/* A direct destination: the medium and the layout of that medium. */
typedef struct KorNotifyDirect {
  int32_t Media;
  union {
    struct {
      KORV_TEXT_FIELD(Number, 257);
      int32_t TelType;
    } Tel;                        /* 0 */
    struct {
      KORV_TEXT_FIELD(Number, 257);
      KORV_TEXT_FIELD(Corp, 65);              /* pager carrier */
    } Bell;                       /* 1 */
    struct {
      KORV_TEXT_FIELD(LineNum, 257);
      KORV_TEXT_FIELD(NAddr, 257);
    } MsgHarbor;                  /* 5 */
    struct {
      KORV_TEXT_FIELD(Addr, 513);
    } Mail;                       /* 2 and 7 */
    struct {
      KORV_TEXT_FIELD(Number, 257);
    } Fax;                        /* 3 */
    struct {
      KORV_TEXT_FIELD(Text, 1024);
    } Command;                    /* 256 command and 258 web */
    struct {
      KORV_TEXT_FIELD(List, 521);
    } IpTel;                      /* 263 */
    struct {
      int32_t Action;
      KORV_TEXT_FIELD(RelayNo, 64);
      int32_t AutoOff;
      int32_t AutoOffInterval;
      int32_t ComNo;
      int32_t Remote;
      int32_t LampType;
      KORV_TEXT_FIELD(Addr, 257);
      KORV_TEXT_FIELD(Pass, 51);              /* stored enciphered */
      int32_t ChannelNo;
      int32_t Corp;
      int32_t ConvType;
    } Relay;                      /* 257 */
  } u;
} KorNotifyDirect;

typedef struct KorNotifyDirectStatus {
  int32_t Retry;
  int32_t MediaIndex;
} KorNotifyDirectStatus;

typedef struct KorNotifyNetStatus {
  int32_t EntryNo;
  int32_t MediaIndex;
  int32_t NetRetry;
  int32_t Retry;
} KorNotifyNetStatus;

typedef struct KorNotifyIndirect {
  KORV_TEXT_FIELD(UserId, 21);
  int32_t Media;
  int32_t MediaIndex;
} KorNotifyIndirect;

/* ---- numbering ------------------------------------------------------------ */

/* The next notification number (the last one plus 1, 1 after 9,999,999);
 * -1 on failure. Safe across threads and processes. */
NSTK_API int KORAllocNotifyNumber(void);
/* The last number given out (0 when none); -1 on failure. */
NSTK_API int KORGetCurrentNotifyNumber(void);

/* ---- tuning of the process that keeps the stack (the notification service) -- */

/* count above 1: this process takes numbers from the sequence file count at a
 * time (one synced write per block) and gives them out from memory; other
 * processes keep taking theirs from the file and never get one of the block.
 * Numbers of a block not given out before the process ends are skipped.
 * KORGetCurrentNotifyNumber then gives the last number this process gave
 * out. 0 or 1: one number at a time (the default). */
NSTK_API void KORSetNotifyNumberReserve(int count);
/* count above 1: numbers are taken count at a time into a block that every
 * process of this machine calling it shares (short-lived requesters): one
 * synced write of the sequence file per block, the block's state kept in
 * "service/korvnstk.res" beside it. The state is valid only while the
 * sequence file still ends at its block and only in the boot that wrote it,
 * so a crash of the machine skips the rest of a block and never gives a
 * number twice. 0 or 1: off (the default). What taking a number needs is
 * made ready here for the installation of the moment; called before any
 * installation exists, it is made ready by the first number taken once
 * there is one. */
NSTK_API void KORSetNotifyNumberSharedReserve(int count);
/* durable 0: the stack files of this process are replaced whole through a
 * temporary file and a rename (status data appended to their store) but not
 * synced (the caller syncs them in groups, e.g. with syncfs, and keeps what
 * it needs to rebuild them); 1: every write is synced before the call
 * returns (the default). */
NSTK_API void KORSetNotifyStackSync(int durable);
/* With durable 0: syncs the stack files this process wrote since the last
 * call, each by name when they are at most maxByName, else with one sync of
 * their file system (the status store is one of them, whatever the number
 * of entries written). Then writes the status store anew where the records
 * its entries no longer need outweigh theirs. 1 done, 0 a sync failed
 * (errno; retried next call). */
NSTK_API int KORSyncNotifyStackWrites(int maxByName);
/* files > 0: this process keeps the entry files (contents, status, mail)
 * it reads and writes in memory, at most that many, and reads a file again
 * only when it changed on disk (another inode, size or modification time):
 * for the process that writes the entries and reads them back (the
 * notification service). Other processes replace these files by a rename,
 * which is seen. 0: off (the default). */
NSTK_API void KORSetNotifyStackCache(int files);
/* perFolder > 0: a thread of this process keeps that many empty files
 * ready in each stack folder it writes to, and new stack files are made
 * from them (on some file systems finding room for a new file is slow and
 * would hold the caller); 0: off, the ready files are removed. Files a
 * killed process left ready are removed when a folder is first filled. */
NSTK_API void KORSetNotifyStackSpareFiles(int perFolder);
/* Called (in the calling thread) with n whenever KORDeleteNotifyInfo is
 * about to delete the entry n of this process, before any of its files
 * goes; null: none. */
NSTK_API void KORSetDeleteNotifyHook(void (*hook)(int n));

/* ---- core record ---------------------------------------------------------- */

/* Stores the core record of n. *entryId 0 makes a new record; an ID of an
 * earlier save replaces that record. On success *entryId is the store's ID.
 * time: local date and time; net: null stores zeros. Non-zero on success. */
NSTK_API int KORSaveNotifyCoreInfo(int n, int* entryId, const KorNotifyDateTime* time,
                                   int value1, int value2, int value3, int value4, int value5,
                                   int value6, int value7, int value8, int value9,
                                   const KorNetGroup* net, int value10, int value11);
/* A batch of new core records in the calling thread: between Begin and End
 * (which nest) a save of a new record (*entryId 0) only notes it, and End
 * stores all of them under one hold of the store's lock, setting each
 * *entryId (the pointer must stay valid until then); KORDeleteNotifyInfo of
 * a noted number drops it. End gives the number of records not stored
 * (their *entryId stays 0; errno tells why). */
NSTK_API void KORBeginNotifyCoreBatch(void);
NSTK_API int KOREndNotifyCoreBatch(void);
/* 1 when the calling thread's batch holds a new record of n not stored yet. */
NSTK_API int KORNotifyCorePending(int n);
/* Reads the core record of n and entryId; every out pointer may be null.
 * 1 when the store has an 80-byte record of that ID for the number n. */
NSTK_API int KORGetNotifyCoreInfo(int n, int entryId, KorNotifyDateTime* time, int* value1,
                                  int* value2, int* value3, int* value4, int* value5,
                                  int* value6, int* value7, int* value8, int* value9,
                                  KorNetGroup* net, int* value10, int* value11);
/* Replaces the status (value 6) of a stored record; 1, also when the record
 * cannot be read (then nothing is written). */
NSTK_API int KORSetNotifyInfoCoreStatus(int n, int entryId, int status);

/* ---- contents file ---------------------------------------------------------- */

NSTK_API int KORSaveNotifyAddInfo(int n, const KorNotifyContents* contents);
/* Clears the record first; 0 when a text has no type or temporary flag,
 * and 0 with errno ENOENT when the entry holds no contents at all. */
NSTK_API int KORGetNotifyAddInfo(int n, KorNotifyContents* contents);

/* Media and the keys of the medium. A pager destination without a carrier
 * takes DefaultUse of [ROOT\Setting\PokeBell] in service/Korvsreg.ini, else
 * "NoSupport". 0 when a required key cannot be written or read. */
NSTK_API int KORSaveNotifyDirectNumber(int n, const KorNotifyDirect* direct);
NSTK_API int KORGetNotifyDirectNumber(int n, KorNotifyDirect* direct);

NSTK_API int KORSaveNotifyHostInfo(int n, int hostSpecified, int addrSpecified, const char* hostName);
/* hostName receives up to 256 bytes of UTF-8 (257 with the zero). */
NSTK_API int KORGetNotifyHostInfo(int n, int* hostSpecified, int* addrSpecified, char* hostName);

/* Marks the entry as raised by the network monitor (host name when not empty). */
NSTK_API int KORSaveHostInfoFromNmon(int n, const char* hostName);
NSTK_API int KORGetHostInfoFromNmon(int n, char* hostName);
/* NotificationFromNMon of n; 0 when absent. */
NSTK_API int isNotifyFromNmon(int n);

NSTK_API int KORSaveNotifyIndirectInfo(int n, const KorNotifyIndirect* indirect);
NSTK_API int KORGetNotifyIndirectInfo(int n, KorNotifyIndirect* indirect);

/* Specified notification time (seconds since 1970, kept as local time);
 * null removes it. */
NSTK_API int KORSaveNotifyTimeInfo(int n, const time_t* when);
/* *when is -1 when the entry has no specified time. */
NSTK_API int KORGetNotifyTimeInfo(int n, time_t* when);

/* ---- status data ------------------------------------------------------------ */

NSTK_API int KORSaveNotifyDirectStatus(int n, const KorNotifyDirectStatus* status);
NSTK_API int KORGetNotifyDirectStatus(int n, KorNotifyDirectStatus* status);
NSTK_API int KORSaveNotifyNetStatus(int n, const KorNotifyNetStatus* status);
NSTK_API int KORGetNotifyNetStatus(int n, KorNotifyNetStatus* status);

/* One key of n's status data (as a status file held it: "EntryNo",
 * "NetRetry", "Entry<i>" ...), in the records' stored form (CP932 while
 * CP932 holds it exactly, else UTF-8 after EF BB BF; read it with
 * korv::records::ArrayText), cut at a character to size - 1 bytes; 1 when
 * the key is there, 0 when it is not or n has no status data. */
NSTK_API int KORGetNotifyStatusValue(int n, const char* key, char* value, int size);

/* End mark of destination `index`: destination, kind and state as comma text. */
NSTK_API int KORSetNotifyend(int n, const char* destination, int index, int kind, int state);
/* The net status and the end mark of destination `index` in one write of
 * the status file: KORSetNotifyend then KORSaveNotifyNetStatus. */
NSTK_API int KORSaveNotifyNetStatusEnd(int n, const KorNotifyNetStatus* status, const char* destination,
                                       int index, int kind, int state);
/* *state starts at 1. Mode 1: the first of the end marks 0..count-1 with
 * this destination and kind 0 gives its state; 0 there ends the call. Then
 * the end mark of `index` (absent: the call ends): in mode 1 its state counts
 * only when 4 or 5, in other modes always. 0 when an end mark is malformed. */
NSTK_API int isNotifyend(int n, const char* destination, int index, int mode, int* state,
                         int count);

/* Kept for the callers: do nothing and give 1 / nothing. */
NSTK_API int KORSaveNotifyNetInfo(int n, void* unused);
NSTK_API int KORGetNotifyNetInfo(int n, void* unused);
NSTK_API void SetlNetGroupID(void* unused1, void* unused2, void* unused3);

/* ---- mail counters ------------------------------------------------------------ */

/* One named counter; an empty or null name is "UnKnown". */
NSTK_API int KORSetMailInfo(int n, const char* name, int value);
NSTK_API int KORGetMailInfo(int n, const char* name, int* value);

/* ---- net group ---------------------------------------------------------------- */

/* 1 when the record's group ID is empty or equals groupId, or its group
 * number is non-zero; else 0. */
NSTK_API int isEqualNetGroup(const KorNetGroup* net, const char* groupId);

/* ---- deletion ------------------------------------------------------------------ */

/* Deletes the core record, then ni, ns and mm files of n (each whatever the
 * others did); the store's result. */
NSTK_API int KORDeleteNotifyInfo(int n, int entryId);
/* Deletes n's status data; 1 when it had some. */
NSTK_API int KORDeleteNotifyendInfo(int n, int unused);
/* Deletes the status data of every entry but those of the count numbers
 * given (entries no longer stored, after a start). 1 on success. */
NSTK_API int KORKeepNotifyendInfo(const int* numbers, int count);
/* Deletes the content files that the entry's contents name, when its core
 * record says it has contents (value 1), with value 5 as the selector; 1, or
 * 0 when the core record cannot be read. */
NSTK_API int KORDeleteAddInfoFile(int n, int entryId);
/* Deletes the files that the record names ("+" lists): with a non-zero
 * selector the pager message (type 0), the voice in its ja/en/zh forms (type
 * 0), mail, attachments, fax, user information (type 1), web file, web
 * image information (type 1 or 2), board messages (type 1), affix file,
 * desktop messenger/WAV/talk/patrol-lamp files, frame files, IM message
 * (type 0) and extra-variable file; always the desktop capture file and the
 * request-command environment file. Only files inside the installation
 * folder are deleted. 1. */
NSTK_API int KORDeleteAddInfoFile2(int selector, const KorNotifyContents* contents);
/* Deletes every entry's status data, and every file (all non-zero) or every
 * ns*.dat of NoticeStatus but the status store, which is emptied; 1 when the
 * listing ended normally or the folder does not exist. */
NSTK_API int KORDeleteAllNotifyendInfo(int all);
/* Clears the store, NoticeInfo and NoticeStatus. */
NSTK_API int KORDeleteAllNotifyInfo(void);

/* ---- sequence file --------------------------------------------------------------- */

/* Copies korvnstk.ini to service/Temp/korvnstk.ini.<yyyymmddhhmmss>, never
 * overwriting. Non-zero on success. */
NSTK_API int SaveInvalidNstkFile(void);
/* When FormatType is not 2, rewrites the sequence file with Sequence alone
 * and sets *converted to 1 (it is never cleared). 1, or -1 when the
 * installation folder is unknown. */
NSTK_API int ConvertNSTKFILE_OldToNewType(int* converted);
/* Writes FormatType into the sequence file under the numbering mutex, the
 * other keys kept (requesters may take numbers meanwhile). 1 on success. */
NSTK_API int KORSetNotifySequenceFormat(int formatType);

/* What the sequence file was found to be. */
#define NSTK_SEQ_CURRENT 0     /* Sequence and FormatType 2 */
#define NSTK_SEQ_OLD_LAYOUT 1  /* Sequence, no FormatType 2: an earlier build's */
#define NSTK_SEQ_MISSING 2
#define NSTK_SEQ_NOT_A_FILE 3  /* a folder, a link, a device ... */
#define NSTK_SEQ_UNREADABLE 4  /* error says why */
#define NSTK_SEQ_UNPARSEABLE 5 /* no Sequence that is a number */
#define NSTK_SEQ_EMPTY 6
#define NSTK_SEQ_NO_FORMAT 7   /* Sequence without FormatType 2 where the current layout's files stand: cut short */

/* A number is never taken from a sequence file without a readable Sequence
 * (missing, emptied or spoilt): numbering goes on after the last number
 * known (the stack store's entries, and the last number any taker wrote,
 * kept in service/korvnstk.res); the file then holds FormatType 2 and the
 * key Rebuilt with what was found (NSTK_SEQ_*), until a repair reports it. */
typedef struct KorSequenceRepair {
  int32_t found;      /* NSTK_SEQ_* */
  int32_t error;      /* errno of an unreadable file */
  int32_t before;     /* its Sequence, for the readable layouts */
  int32_t sequence;   /* Sequence now: numbering goes on after it */
  int32_t known;      /* the last number in use of those known (0: none) */
  int32_t rebuiltBy;  /* a taker of numbers made it anew, finding this (NSTK_SEQ_*; 0: no) */
  char aside[1024];   /* where what stood there was moved ("" nothing moved) */
} KorSequenceRepair;
/* At the service's start, under the numbering mutex: what is not a readable
 * sequence file is moved aside to service/Temp/korvnstk.ini.<stamp> (an
 * empty one removed) and the file made anew, Sequence the last number in
 * use (known: numbers the caller knows of, such as its journal's; the stack
 * store's and the last number written are added) and FormatType 2; a
 * current file whose Sequence is before that number is moved on to it.
 * currentLayout: files that only the current layout writes were there
 * before this start (the service's request journal or number book); a file
 * with Sequence and no FormatType 2 is then the current one cut short
 * (NSTK_SEQ_NO_FORMAT), made whole and moved on as a current one. Without
 * them it is an old layout, left as it is. 1 done (out says what was found
 * and done), 0 on failure (errno). */
NSTK_API int KORRepairNotifySequence(const int32_t* known, int count, int currentLayout, KorSequenceRepair* out);

/* What the net-status store (service/NoticeStatus/nsstore.dat) was found
 * to be at a start. */
#define NSTK_STORE_OK 0
#define NSTK_STORE_NOT_A_FILE 1  /* a folder, a link, a device ... */
#define NSTK_STORE_UNREADABLE 2  /* error says why */
#define NSTK_STORE_EMPTY 3
#define NSTK_STORE_CUT 4         /* shorter than its first page */
#define NSTK_STORE_LAYOUT 5      /* not the store's header: spoilt, or another file */
#define NSTK_STORE_MISSING 6     /* (the stack store) */
#define NSTK_STORE_SHORT 7       /* (the stack store) ends where its copy holds records */
typedef struct KorStatusStoreRepair {
  int32_t found;     /* NSTK_STORE_* */
  int32_t error;     /* errno of an unreadable file */
  char aside[1024];  /* where what stood there was moved ("" nothing moved) */
} KorStatusStoreRepair;
/* At the service's start, before anything uses the store: a store its layer
 * cannot read is moved aside to service/Temp/nsstore.dat.<stamp> (an empty
 * one removed), and the next use makes it anew; the stored entries then
 * walk their nets from the first item. 1 done (out says what was found), 0
 * when it could not be moved (errno). */
NSTK_API int KORRepairNotifyStatusStore(KorStatusStoreRepair* out);

/* The stack store at a start: service/NoticeStack/records.dat and its copy
 * records.copy beside it, which every write of a record goes to after the
 * store. What the store misses (it is missing, emptied, cut, spoilt in
 * places, or ends where its copy holds records: cut where a record ended)
 * is taken from the copy, the store written anew (what stood there kept in
 * service/Temp/records.dat.<stamp>), and the copy made equal to the store
 * (a copy missing, damaged or behind is made anew from it). Before anything
 * else of the process uses the store; what stands in either place that is
 * no file is the caller's to move aside first. */
typedef struct KorStackStoreRepair {
  int32_t found;      /* records.dat: NSTK_STORE_* */
  int32_t copyFound;  /* records.copy: NSTK_STORE_* */
  int32_t error;      /* errno of an unreadable file */
  int32_t restored;   /* records taken from the copy */
  int32_t lost;       /* places spoilt in both files: what they held is gone */
  int32_t records;    /* records the store holds now */
  int32_t copyMade;   /* 1: the copy was written anew from the store */
  char aside[1024];   /* where the damaged store was kept ("" nothing kept) */
} KorStackStoreRepair;
/* 1 done (out says what was found and done), 0 when a file could not be
 * written (errno). */
NSTK_API int KORRepairNotifyStackStore(KorStackStoreRepair* out);

/* Opens a file or folder to every member of the korvane group (group
 * korvane when it exists, group read and write, and search for folders;
 * never to other users). 0 when that access holds afterwards, 1000 on a
 * system failure, 1001 when memory runs out. log: logcore handle or null. */
NSTK_API int AddAllAccessToAllUser(const char* path, void* log);

/* ---- stack store --------------------------------------------------------------- */

/* Delivers the stored core records one per call in entry-ID order: *cursor
 * is 0 before the first call and is advanced by the call. Non-zero when a
 * record was delivered, 0 when none is left. The walk sees the records that
 * were stored when it began (cursor 0), less those deleted since. */
NSTK_API int KvnNstkBaseReadSequential(int32_t* cursor, NstkRecord* record);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* KORV_NOTIFYSTACKLIB_H */
