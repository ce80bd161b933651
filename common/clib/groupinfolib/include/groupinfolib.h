/* groupinfolib: the services' read-only view of the notification groups.
 *
 * A group is the INI file "group.<id>" (three-digit ID) that the settings
 * programs write. Its section "Settings" holds the group's settings, every
 * other section a net named by its four-digit net ID, whose destinations are
 * the keys Entry0, Entry1, ... : comma texts whose field 1 is the item kind.
 * The file is read from <install>/service/lib/group, the service's copy,
 * when that file exists, else from <install>/lib/group. Item files that an
 * entry names (command, desktop, mail group, IP telephone group and SIP-IM
 * group files) are read from <install>/service/lib/group; an item file name
 * that is not a plain file name fails the entry.
 *
 * Everything is read at the moment of the call with the profile functions
 * (names without regard to case, blanks trimmed, one pair of quotes
 * dropped); nothing is cached. Missing keys and fields give their defaults,
 * a missing file reads as empty. Texts in the records are UTF-8, cut at a
 * character boundary to fit their array and their stored byte limit.
 *
 * Results: 1 success, 0 failure unless stated; on failure errno tells why
 * (ENOENT when the installation folder is not set).
 */
#ifndef KORV_GROUPINFOLIB_H
#define KORV_GROUPINFOLIB_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define GRPINFO_API __attribute__((visibility("default")))
#else
#define GRPINFO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- net properties --------------------------------------------------------- */

/* The properties of one net (its section). Each text holds whole what its
 * writers (the net editor, the web console, the imports) may store: n
 * stored bytes (an editor's character is up to two) are up to 3n bytes
 * here, a half-width katakana taking three. */
typedef struct KorGroupProperty {
  int32_t Size;                       /* sizeof(KorGroupProperty); set by the reader */
  int32_t ReNotify;                   /* default 1 */
  int32_t AllNotify;
  int32_t NoNotifyID;
  int32_t UseTP;
  int32_t NoConfirm;                  /* default 1 */
  int32_t Count;                      /* number of entries */
  int32_t VoiceType;
  char Voice[1561];                   /* read only when VoiceType is not 2; 520 stored bytes */
  int32_t BellMessageType;            /* default 2 */
  char BellMessage[2049];
  char MailFile[1561];                /* 520 stored bytes */
  char MailAtach[1561];
  char NewDesktopMsgText[3073];       /* 1,024 stored bytes */
  int32_t NewDesktopMsgSeverity;      /* default 4 */
  int32_t NewDesktopMsgNoWaitForCompletion;
  int32_t CalenderType;
  char CalenderRef[5];                /* read only for CalenderType 2 */
  int32_t ScheduleType;
  char ScheduleRef[5];                /* read only for ScheduleType 2 */
  int32_t UseMailConfirm;             /* the fields below only when set */
  int32_t ConfirmReply;
  int32_t ConfirmWeb;
  char ReplyAddr[1537];               /* 512 stored bytes */
  int32_t Request_MDN;
  int32_t ReplyRequestMsgType;
  char ReplyRequestMsg[3121];         /* 1,040 stored bytes */
  int32_t WebRequestMsgType;
  char WebRequestMsg[3121];           /* 1,040 stored bytes */
} KorGroupProperty;

/* ---- entries ------------------------------------------------------------------ */

/* Item kinds (field 1 of an entry). */
enum {
  KOR_GRPKIND_TEL = 0,
  KOR_GRPKIND_BELL = 1,
  KOR_GRPKIND_MAIL = 2,
  KOR_GRPKIND_FAX = 3,
  KOR_GRPKIND_COMMAND_USER = 4,
  KOR_GRPKIND_MSGHARBOR = 5,
  KOR_GRPKIND_NEWDESKTOP = 6,
  KOR_GRPKIND_COMMAND = 256,
  KOR_GRPKIND_PLAMP = 257,
  KOR_GRPKIND_WEB = 258,
  KOR_GRPKIND_BOARD = 259,
  KOR_GRPKIND_DESKTOP = 260,
  KOR_GRPKIND_MAILCONFIRM = 261,
  KOR_GRPKIND_MAILGROUP = 262,
  KOR_GRPKIND_IPTELGROUP = 263,
  KOR_GRPKIND_SIPIMGROUP = 264
};

/* 256: command. Field 3 the command line, field 4 CommandNoMode (required),
 * field 6 the command file (section Command). */
typedef struct KorGrpCmdAction {
  int32_t DoAction;
  int32_t CommandType;
  char CommandLine[1024];
} KorGrpCmdAction;
typedef struct KorGrpCommand {
  int32_t CommandNoMode;
  char CommandLine[1024];
  char CommandFile[521];
  int32_t Valid;                      /* field 3 or field 6 is present */
  int32_t WaitEndTime;                /* default 60 */
  int32_t WaitEndTimeUnit;            /* key WaitEntTimeUnit */
  int32_t RtnValueType;
  int32_t RtnValueMin;
  int32_t RtnValueMax;                /* default 1 */
  int32_t ActionCnt;                  /* default 2 */
  KorGrpCmdAction Action[2];          /* actions from the second on share slot 1 */
} KorGrpCommand;

/* 257: patrol lamp or relay. */
typedef struct KorGrpPLamp {
  int32_t Action;                     /* field 3, default 1 */
  char RelayNo[64];                   /* field 4, default "1" */
  int32_t SerialPort;                 /* field 5 */
  int32_t IsRemote;                   /* field 6; fields 7 to 9 only when set */
  char Location[1537];                /* 512 stored bytes */
  int32_t RemoteType;
  char Password[1537];                /* deciphered; 512 stored bytes */
  int32_t UseCalender;                /* fields 10/11 */
  char CalenderFile[32];
  int32_t UseSchedule;                /* fields 12/13 */
  char ScheduleFile[32];
  int32_t EnableAutoOff;              /* field 14; field 15 only when set */
  int32_t AutoOffTime;
  int32_t ChannelNo;                  /* fields 17 to 20 */
  int32_t PLampType;
  int32_t NoWaitOfAction;
  int32_t LocationFileSpecify;
  char NHLamp[8];                     /* field 21, default "20000" */
  char NHBuzzer[8];                   /* field 22, default "0" */
  char UserName[97];                  /* field 23; 32 stored bytes */
  int32_t SoundAction;                /* field 24 "%d:%d:%d", default 0:1:0 */
  int32_t SoundFileNo;
  int32_t SoundCount;
} KorGrpPLamp;

/* 258: web. */
typedef struct KorGrpWeb {
  char Message[521];                  /* field 3 */
  char Image[521];                    /* field 4 */
  int32_t ImageType;                  /* field 5 */
  int32_t ImageLocation;              /* field 6 */
  int32_t UseCalender;                /* field 7; field 8 when 1 */
  char CalenderFile[32];
  int32_t UseSchedule;                /* field 9; field 10 when 1 */
  char ScheduleFile[32];
  int32_t AutoRead;                   /* field 11 */
} KorGrpWeb;

/* 259: display board. A board action is one field holding its own comma
 * list; its values after the flag are taken only when the flag is set. */
typedef struct KorGrpBoardAct {
  int32_t Enabled;
  int32_t MessageType;                /* default 0 */
  char Message[3121];                 /* 1,040 stored bytes */
  int32_t Action;                     /* default 1 */
  int32_t AutoOffTime;                /* default 10 */
  int32_t DisplayMode1;
  int32_t BgColor;
  int32_t Scroll;
  int32_t DisplayMode2;
  int32_t ZoomRate;                   /* default 0 */
  int32_t FontColor;                  /* default 2 */
} KorGrpBoardAct;
typedef struct KorGrpBoard {
  int32_t IsRemote;                   /* field 3; fields 4, 6 to 9 only when set */
  int32_t RemoteType;
  int32_t SerialPort;                 /* field 5 */
  char Location[257];
  int32_t TcpPort;
  char AgentPassword[65];             /* deciphered */
  char CmdPassword[65];               /* deciphered */
  int32_t ChannelNo;                  /* field 10 */
  int32_t UseCalender;                /* field 11; field 12 when 1 */
  char CalenderFile[32];
  int32_t UseSchedule;                /* field 13; field 14 when 1 */
  char ScheduleFile[32];
  int32_t NoWaitOfAction;             /* field 15 */
  KorGrpBoardAct Act[2];              /* fields 16 and 17 */
} KorGrpBoard;

/* 260: desktop; the lists belong to the record until KORFreeGroupEntryN. */
typedef struct KorGrpDesktopNotify {
  int32_t Local;                      /* non-zero: this computer, Host "127.0.0.1" */
  int32_t AllowCancel;
  char Host[257];
} KorGrpDesktopNotify;
typedef struct KorGrpDesktopFrame {
  int32_t FrameType;
  int32_t Red;
  int32_t Green;
  int32_t Blue;
  char FrameImage[521];
} KorGrpDesktopFrame;
/* The longest lamp message and read-aloud text of a desktop item, in stored
 * (CP932) bytes; their fields hold that much whole in UTF-8. */
enum { KOR_GRP_DESKTOP_TEXT_MAX = 4096 };
typedef struct KorGrpDesktop {
  char DetailFile[521];               /* field 3 */
  int32_t UseCalender;                /* field 4; field 5 when set */
  char CalenderFile[32];
  int32_t UseSchedule;                /* field 6; field 7 when set */
  char ScheduleFile[32];
  /* [Common] */
  int32_t NoWaitNotify;
  char NotifyPortNo[8];               /* default "39000" */
  int32_t NotifyCount;                /* entries in Notify */
  KorGrpDesktopNotify* Notify;
  /* [PatoLamp] */
  int32_t UsePatoLamp;
  int32_t Switch;                     /* default 1 */
  int32_t AutoOff;
  int32_t AutoOffInterval;            /* default 60 */
  char Frame[32];                     /* default "0" */
  int32_t UsePlampBeep;
  int32_t PlampBeepRepeat;            /* default 60 */
  char PlampBeepPattern[256];         /* default "0" */
  int32_t UsePlampMesssage;
  int32_t PlampMessageType;
  char PlampMessage[3 * KOR_GRP_DESKTOP_TEXT_MAX + 1];
  char PlampMsgStringColor[32];       /* default "0,0,0" */
  char PlampMsgBackColor[32];         /* default "255,255,255" */
  KorGrpDesktopFrame Frames[8];
  /* [Sound] */
  int32_t UseSound;
  char WavFile[521];
  int32_t SoundRepeat;
  /* [ReadMessage] */
  int32_t UseReadMsg;
  int32_t ReadMsgType;
  char ReadMsg[3 * KOR_GRP_DESKTOP_TEXT_MAX + 1];
  int32_t ReadRepeat;
  /* [Beep] */
  int32_t UseBeep;
  int32_t BeepRepeat;
  char BeepPattern[256];
  /* Non-zero: the stored PlampMessage or ReadMsg is longer than
   * KOR_GRP_DESKTOP_TEXT_MAX and its field holds only its start. */
  int32_t TextCut;
} KorGrpDesktop;

/* 261: mail with read confirmation. */
typedef struct KorGrpMailConfirm {
  int32_t WaitConfirmTime;            /* field 3, minutes, default 10 */
  int32_t ConfirmCondition;           /* field 4: 0 all, 1 any, 2 selected users */
  char UserSection[64];               /* condition 2: field 5, section of the users */
  char GroupFile[4096];               /* condition 2: the group file holding it */
  int32_t UserScope;                  /* condition 2: field 6 */
  int32_t ConfirmAction;              /* field 7 */
  int32_t NoConfirmAction;            /* field 8 */
  int32_t NotifyOthersNet;            /* field 9; 0 when field 10 is empty */
  /* Fields 10 to 13 only with NotifyOthersNet. The other nets: up to five
   * comma-separated entries (a net "0002", "001/0002" or a pattern "12*"),
   * as the editor's 50 characters and the import's five entries hold them. */
  char NotifyNetID[64];
  char Message[3121];                 /* 1,040 stored bytes */
  char UserInfo[3121];                /* 1,040 stored bytes */
  int32_t UserInfoType;
} KorGrpMailConfirm;

/* 262 and 263: an addressee. Kind non-zero: Text is an address (262) or a
 * telephone number (263). Kind 0: Text is a user ID; for 262 Number and
 * Index choose the user's address, for 263 Number is the user's telephone
 * index counted from 0. */
typedef struct KorGrpAddressee {
  int32_t Kind;
  int32_t Number;
  char Text[521];
  int32_t Index;
} KorGrpAddressee;
typedef struct KorGrpAddressList {
  int32_t Count;
  KorGrpAddressee* Items;
} KorGrpAddressList;
typedef struct KorGrpMailGroup {
  char DetailFile[521];               /* field 3 */
  int32_t UseCalender;
  char CalenderFile[32];              /* field 5 */
  int32_t UseSchedule;
  char ScheduleFile[32];              /* field 7 */
  KorGrpAddressList To, Cc, Bcc, ReplyTo;
} KorGrpMailGroup;
typedef struct KorGrpIpTelGroup {
  char DetailFile[521];
  int32_t UseCalender;
  char CalenderFile[32];
  int32_t UseSchedule;
  char ScheduleFile[32];
  KorGrpAddressList To;
} KorGrpIpTelGroup;

/* 264: SIP-IM group. A message given as text (IMMessageType 1) holds at
 * most KORV_GRP_SIPIM_MESSAGE_MAX bytes of UTF-8, the body a SIP MESSAGE
 * carries: the net editor refuses a longer one, and the sender cuts one that
 * its variables made longer, with a Message.log line. */
#define KORV_GRP_SIPIM_MESSAGE_MAX 4096
/* 264: SIP-IM group. */
typedef struct KorGrpSipImMember {
  char UserId[121];                   /* a user name: 40 stored bytes */
  int32_t UseTel[4];
  int32_t UseUserSchedule;
} KorGrpSipImMember;
typedef struct KorGrpSipImGroup {
  char DetailFile[521];
  int32_t UseCalender;
  char CalenderFile[32];
  int32_t UseSchedule;
  char ScheduleFile[32];
  int32_t IMMessageType;              /* default 1 */
  char IMMessage[24577];              /* 8,192 stored bytes */
  int32_t Count;
  KorGrpSipImMember* Members;
} KorGrpSipImGroup;

/* One destination of a net. Dest is field 0 of the entry for every kind
 * (the user or address of kinds 0 to 6). */
typedef struct KorGroupEntry {
  char GroupId[4];
  char NetId[8];
  int32_t EntryNo;
  int32_t Kind;
  char Dest[588];
  union {
    KorGrpCommand Command;
    KorGrpPLamp PLamp;
    KorGrpWeb Web;
    KorGrpBoard Board;
    KorGrpDesktop Desktop;
    KorGrpMailConfirm MailConfirm;
    KorGrpMailGroup MailGroup;
    KorGrpIpTelGroup IpTelGroup;
    KorGrpSipImGroup SipImGroup;
  } u;
} KorGroupEntry;

/* User IDs of a mail-confirmation item's selected users. Start zeroed. */
typedef struct KorConfirmUserList {
  int32_t Count;
  char (*UserId)[121];                /* user names: 40 stored bytes */
} KorConfirmUserList;

/* ---- entries of the library ------------------------------------------------------ */

/* The net IDs of a group: the section names after a leading "Settings" (up
 * to 8,192 bytes of names), each zero-terminated, then an extra zero.
 * buffer null: *length gets the bytes needed (names and terminators, less
 * one). Else *length is the buffer's size on entry; whole names that fit are
 * copied, the copy ends with two zero bytes and *length becomes the bytes
 * copied less two. */
GRPINFO_API int KOREnumGroupId(const char* groupId, char* buffer, int32_t* length);
/* 1 when the group's file exists (the service's copy or the settings'
 * one); 0 with errno ENOENT when neither does, or as GroupFile fails. */
GRPINFO_API int KORGroupExists(const char* groupId);

/* Clears the record and reads every field of the net's properties: the
 * record is written whole even when it fails, so the caller need not clear
 * it first. */
GRPINFO_API int KORGetGroupProperty(const char* groupId, const char* netId, KorGroupProperty* prop);
/* Read only the contents (voice, pager message, mail files, desktop
 * message), the calendar or the schedule fields. */
GRPINFO_API int KORGetGroupContentsProperty(const char* groupId, const char* netId, KorGroupProperty* prop);
GRPINFO_API int KORGetGroupCalProperty(const char* groupId, const char* netId, KorGroupProperty* prop);
GRPINFO_API int KORGetGroupSchProperty(const char* groupId, const char* netId, KorGroupProperty* prop);

/* Entry n of the net with everything its kind carries (lists included,
 * release with KORFreeGroupEntryN). 0 when the entry is empty, its kind
 * unknown, a required field missing or a list cannot be allocated. The
 * record (when not null) is cleared first, whatever follows. */
GRPINFO_API int KORGetGroupEntryN_Full(const char* groupId, const char* netId, int n, KorGroupEntry* entry);
/* As the Full form, with the lists freed at once (counts 0). */
GRPINFO_API int KORGetGroupEntryN(const char* groupId, const char* netId, int n, KorGroupEntry* entry);
/* Frees the list of a desktop, mail group, IP telephone group or SIP-IM
 * group entry; the counts become 0. */
GRPINFO_API void KORFreeGroupEntryN(KorGroupEntry* entry);
/* Each frees the list of its kind only; other records are left alone. */
GRPINFO_API void KORFreeDesktopNotifyList(KorGroupEntry* entry);
GRPINFO_API void KORFreeMailGroupNotifyList(KorGroupEntry* entry);
GRPINFO_API void KORFreeIpTelGroupNotifyList(KorGroupEntry* entry);
GRPINFO_API void KORFreeIMsgGroupNotifyList(KorGroupEntry* entry);

/* One value of the group file (up to 1,023 bytes, empty when absent) into a
 * buffer of 1,024 bytes. */
GRPINFO_API int KORGetGroupCommand(const char* groupId, const char* section, const char* key, char* buffer);

/* Appends SelectUser_0 .. SelectUser_<SelectUserCount - 1> of the section
 * (empty ones skipped, a user name of 40 stored bytes each) to the list. */
GRPINFO_API int GetConfirmSpecUserList(KorConfirmUserList* list, const char* section, const char* filePath);
GRPINFO_API void FreeConfirmSpecUserList(KorConfirmUserList* list);

/* 1 for kind 0, 1, 2, 3 and 5 respectively, else 0. */
GRPINFO_API int isKORVTel(int kind);
GRPINFO_API int isKORVBell(int kind);
GRPINFO_API int isKORVMail(int kind);
GRPINFO_API int isKORVFax(int kind);
GRPINFO_API int isKORVCatch(int kind);

/* Between the two calls, the calling thread's reads of group files look at
 * each file once: a walk over many entries does not re-check the same
 * files for every value. Changes made by others show after the end. The
 * calls nest; every Begin needs its End on the same thread. */
GRPINFO_API void KORGroupReadScopeBegin(void);
GRPINFO_API void KORGroupReadScopeEnd(void);

/* Copies at most n bytes of src into dst (n + 1 bytes), cut at a UTF-8
 * character boundary, and terminates it; 1 when src was longer. */
GRPINFO_API int CopyStringLimited(char* dst, size_t n, const char* src);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* KORV_GROUPINFOLIB_H */
