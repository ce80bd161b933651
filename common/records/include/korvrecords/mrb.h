/* The request block (MRB): the one record between the notification service
 * and a line daemon (and the IP telephone service), in both directions, on
 * the daemon's pipe "korvane_tel_modemd%d_in".
 *
 * Fixed 21,948 bytes, little-endian, 32-bit integers, texts NUL-terminated
 * in CP932. Fields that a block type does not use carry no meaning for it
 * (the service reuses its buffer) and must not be read by the receiver.
 * The contents and destination records are the notification stack's own
 * record types (notifystacklib.h). */
#ifndef KORVRECORDS_MRB_H
#define KORVRECORDS_MRB_H

#include <stddef.h>
#include <stdint.h>

#include <notifystacklib.h>

#include "korvrecords/textfield.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Pipe of line daemon n (1-based); printf format with one %d. */
#define KORV_MRB_PIPE_FORMAT "korvane_tel_modemd%d_in"
/* Pipe to the IP telephone service, same record. */
#define KORV_MRB_IPTEL_PIPE_NAME "KorvanePipeSrvcMainToIppDmn"
#define KORV_MRB_SIZE 21948
#define KORV_MRB_CONTENTS_SIZE 20196
#define KORV_MRB_DEST_SIZE 1028
#define KORV_MRB_TEXT_SIZE 536
#define KORV_MRB_LINESIDE_SIZE 64
/* Type 38: the caller's number at the start of mrb_text, the reason after it. */
#define KORV_MRB_CALLER_SIZE 21

/* mrb_type */
enum {
  KORV_MRB_TEL = 1,             /* voice call by telephone */
  KORV_MRB_BELL = 2,            /* pager call */
  KORV_MRB_STACKREQ = 3,        /* daemon asks for the line side's entries; service answers */
  KORV_MRB_CONFIRM = 4,         /* confirmation by push button */
  KORV_MRB_SCRIPTEND = 10,      /* voice script ended */
  KORV_MRB_RING = 11,           /* a ring started */
  KORV_MRB_STACK_FILLED = 12,   /* the stack became non-empty */
  KORV_MRB_STACK_EMPTY = 13,    /* the stack became empty */
  KORV_MRB_FAXREQ = 15,         /* fax request raised on the line side */
  KORV_MRB_RINGEND = 21,        /* ringing ended */
  KORV_MRB_MODEM_GIVEUP = 22,   /* no valid answer to 10 hang-up attempts */
  KORV_MRB_SETUP = 24,          /* daemon start finished (rcode 0 = ready) */
  KORV_MRB_CONFIRM_ALL = 25,    /* every entry of the line side confirmed */
  KORV_MRB_VOICE_START = 26,    /* start voice, once after every daemon is ready */
  KORV_MRB_PASSWORD_NOTICE = 27,/* text for the operation log */
  KORV_MRB_MSGCATCHER = 28,
  KORV_MRB_LAMP = 29,
  KORV_MRB_MAIL = 30,
  KORV_MRB_FAX = 31,
  KORV_MRB_COMMAND = 32,
  KORV_MRB_TPTEL = 34,          /* voice call through the TP telephone device */
  KORV_MRB_MODEM_BADRESULTS = 35,/* more than 10 bad modem results in one second */
  KORV_MRB_AGENT = 36,
  KORV_MRB_WEB = 37,
  KORV_MRB_CALLIN = 38,         /* call-in accepted on a TP device */
  KORV_MRB_BOARD = 39,
  KORV_MRB_DESKTOP = 40,
  KORV_MRB_MAILCONFIRM = 41,
  KORV_MRB_MAILGROUP = 42,
  KORV_MRB_IPTEL = 43,          /* 43 to 48, 50 to 52: IP telephone service only */
  KORV_MRB_IPTELGROUP = 44,     /* net item: IP telephone group */
  KORV_MRB_IPTEL_LIST = 45,     /* direct or indirect IP telephone list */
  KORV_MRB_SIPIMGROUP = 46,     /* result of an instant-message group */
  KORV_MRB_IPTEL_SETUP_NOTICE = 48, /* set-up notice: mrb_result, language code in mrb_text */
  KORV_MRB_NEWDESKTOP = 49,
  KORV_MRB_IPTEL_RESULT_50 = 50,/* 50 to 52: further results of the IP telephone service */
  KORV_MRB_IPTEL_RESULT_51 = 51,
  KORV_MRB_IPTEL_RESULT_52 = 52,
  KORV_MRB_LINE_FAILED = 98,    /* the COM line failed beyond recovery */
  KORV_MRB_ATCOMMAND = 99       /* AT command for every daemon; not answered */
};

/* mrb_rcode */
enum { KORV_MRB_RC_OK = 0, KORV_MRB_RC_FAIL = -1 };

/* mrb_result values with a meaning of their own in the service. */
enum {
  KORV_MRB_RES_OK = 0,
  KORV_MRB_RES_LINE_BLOCKED = 6,
  KORV_MRB_RES_CANCELLED = 9,       /* with rcode -1 */
  KORV_MRB_RES_DIRECT_OK_110 = 110,
  KORV_MRB_RES_DIRECT_OK_112 = 112,
  KORV_MRB_RES_ANSWERED_AS_CANCELLED = 122, /* IP telephone: picked up as the ringing call was cancelled */
  /* IP telephone: the final answers of a call that the server or the callee gave */
  KORV_MRB_RES_IPTEL_REFUSED = 123,         /* declined by the callee, or refused */
  KORV_MRB_RES_IPTEL_UNAVAILABLE = 124,     /* dial error */
  KORV_MRB_RES_IPTEL_AUTH_FAILED = 125,     /* dial error */
  KORV_MRB_RES_IPTEL_TIMED_OUT = 126,       /* dial error */
  KORV_MRB_RES_IPTEL_NOT_FOUND = 127,       /* dial error */
  KORV_MRB_RES_IPTEL_UNUSABLE_ANSWER = 128, /* dial error: answered without a usable SDP, ended at once */
  KORV_MRB_RES_IPTEL_DECLINED = 129,        /* 603: the callee declined the call */
  KORV_MRB_RES_IPTEL_TRANSPORT_ERROR = 130, /* dial error: the SIP server's port could not be reached (ICMP) */
  KORV_MRB_RES_IPTEL_UNRESOLVED = 131,      /* dial error: the SIP server's name gives no address */
  KORV_MRB_RES_UNKNOWN_TYPE = 218,  /* with rcode -1: echo of an unhandled block */
  KORV_MRB_RES_MODEM_FAILURE = 222,
  KORV_MRB_RES_LINE_FAILURE = 231,
  KORV_MRB_RES_LINE_ABANDONED = 240, /* the service gave up the line while the call was out on it */
  KORV_MRB_RES_TEXT_TOO_LONG = 241,  /* a desktop text longer than an item may send */
  KORV_MRB_RES_IM_NO_SERVER = 242,   /* an IM group none of whose members had a SIP server to go through */
  KORV_MRB_RES_WEB_NOT_SET = 243,    /* a Web item with no web console position set */
  KORV_MRB_RES_NO_SMS_TEXT = 244,    /* an SMS by mail with no text from its net or its request */
  KORV_MRB_RES_IPTEL_NOT_STARTED = 245, /* the IP telephone service was not started: no SIP server at the
                                           service's start, one set up since (taken at the next start) */
  KORV_MRB_RES_NO_RECEIVER = 246,   /* an item whose receiver is not set: a desktop item with no PC */
  KORV_MRB_RES_303 = 303,
  KORV_MRB_RES_304 = 304
};

/* mrb_detail of a type 24 start report with rcode 0: the voice modem's
 * maker and model are not in the set-up index and it is run without voice. */
enum { KORV_MRB_SETUP_NOVOICE = 1 };

/* mrb_detail of a lamp or board result (types 29, 39) with rcode 0: the
 * item is not waited for, its commands were queued or started and what they
 * did is not known here (a queued one that fails is named by the command
 * receiver). */
enum { KORV_MRB_NOT_WAITED_QUEUED = 1, KORV_MRB_NOT_WAITED_STARTED = 2 };

/* mrb_detail of a failed result that a line daemon answered again from its
 * record after a restart of the service: a service before was given the
 * same answer (and wrote its failure line). */
enum { KORV_MRB_ANSWERED_BEFORE = 8 };

/* mrb_ns_status: kind of destination */
enum { KORV_MRB_DEST_NET = 1, KORV_MRB_DEST_DIRECT = 7, KORV_MRB_DEST_INDIRECT = 8 };

/* mrb_flushmode of a type 3 request */
enum { KORV_MRB_FLUSH_SECTION = 1, KORV_MRB_FLUSH_ALL = 2, KORV_MRB_FLUSH_USER = 3 };

typedef struct KorvMrb {
  int32_t mrb_arg;          /* 0: type 99 the crb_reqid; else 0 */
  int32_t mrb_type;         /* 4 */
  int32_t mrb_id;           /* 8: net ID as a number */
  int32_t mrb_rcode;        /* 12 */
  int32_t mrb_result;       /* 16 */
  int32_t mrb_detail;       /* 20: type 24: failed start's sub-code, or a ready one's note */
  int32_t mrb_nstkrealcnt;  /* 24 */
  int32_t mrb_nstktime;     /* 28: seconds since 1970, 32-bit on the wire */
  int32_t mrb_outcall;      /* 32 */
  int32_t mrb_dialerr;      /* 36 */
  KORV_TEXT_FIELD(mrb_lineside, KORV_MRB_LINESIDE_SIZE); /* 40: the daemon's own; not read by the service */
  int32_t mrb_entryno;      /* 104 */
  int32_t mrb_mediaindex;   /* 108 */
  int32_t mrb_flushmode;    /* 112 */
  KORV_TEXT_FIELD(mrb_flushsect, 8);    /* 116 */
  int32_t mrb_addinfo;      /* 124: 1 = mrb_notifyinfo is filled */
  int32_t mrb_direct;       /* 128 */
  int32_t mrb_value3;       /* 132 */
  int32_t mrb_value4;       /* 136 */
  KorNotifyContents mrb_notifyinfo; /* 140 */
  KORV_TEXT_FIELD(mrb_groupid, 4);      /* 20336: three digits */
  KORV_TEXT_FIELD(mrb_netid, 8);        /* 20340: four digits */
  int32_t mrb_ns_status;    /* 20348 */
  union {                   /* 20352 */
    KorNotifyDirect direct;     /* kind 7 */
    KorNotifyIndirect indirect; /* kind 8 */
    unsigned char raw[KORV_MRB_DEST_SIZE];
  } mrb_dest;
  int32_t mrb_nstkid;       /* 21380 */
  int32_t mrb_nsseq;        /* 21384 */
  int32_t mrb_lineinfo;     /* 21388 */
  int32_t mrb_mdnid;        /* 21392 */
  int32_t mrb_ap;           /* 21396 */
  int32_t mrb_cmdwait;      /* 21400 */
  int32_t mrb_cmdtimeout;   /* 21404 */
  int32_t mrb_cmdretval;    /* 21408 */
  union {                   /* 21412 */
    KORV_TEXT_FIELD(text, KORV_MRB_TEXT_SIZE);
    struct {                /* type 38 */
      KORV_TEXT_FIELD(caller, KORV_MRB_CALLER_SIZE);
      KORV_TEXT_FIELD(reason, KORV_MRB_TEXT_SIZE - KORV_MRB_CALLER_SIZE);
    } callin;
  } mrb_text;
} KorvMrb;

#ifdef __cplusplus
}  /* extern "C" */
#endif

#ifdef __cplusplus
#define KORV_MRB_ASSERT static_assert
#else
#define KORV_MRB_ASSERT _Static_assert
#endif

KORV_MRB_ASSERT(sizeof(KorNotifyContents) == KORV_MRB_CONTENTS_SIZE, "contents record size");
KORV_MRB_ASSERT(sizeof(KorNotifyDirect) == KORV_MRB_DEST_SIZE, "direct record size");
KORV_MRB_ASSERT(offsetof(KorNotifyDirect, u) == 4, "direct record layout");
KORV_MRB_ASSERT(sizeof(KorNotifyIndirect) == 32, "indirect record size");
KORV_MRB_ASSERT(offsetof(KorvMrb, mrb_type) == 4, "MRB layout");
KORV_MRB_ASSERT(offsetof(KorvMrb, mrb_id) == 8, "MRB layout");
KORV_MRB_ASSERT(offsetof(KorvMrb, mrb_rcode) == 12, "MRB layout");
KORV_MRB_ASSERT(offsetof(KorvMrb, mrb_result) == 16, "MRB layout");
KORV_MRB_ASSERT(offsetof(KorvMrb, mrb_detail) == 20, "MRB layout");
KORV_MRB_ASSERT(offsetof(KorvMrb, mrb_nstkrealcnt) == 24, "MRB layout");
KORV_MRB_ASSERT(offsetof(KorvMrb, mrb_nstktime) == 28, "MRB layout");
KORV_MRB_ASSERT(offsetof(KorvMrb, mrb_outcall) == 32, "MRB layout");
KORV_MRB_ASSERT(offsetof(KorvMrb, mrb_dialerr) == 36, "MRB layout");
KORV_MRB_ASSERT(offsetof(KorvMrb, mrb_lineside) == 40, "MRB layout");
KORV_MRB_ASSERT(offsetof(KorvMrb, mrb_entryno) == 104, "MRB layout");
KORV_MRB_ASSERT(offsetof(KorvMrb, mrb_mediaindex) == 108, "MRB layout");
KORV_MRB_ASSERT(offsetof(KorvMrb, mrb_flushmode) == 112, "MRB layout");
KORV_MRB_ASSERT(offsetof(KorvMrb, mrb_flushsect) == 116, "MRB layout");
KORV_MRB_ASSERT(offsetof(KorvMrb, mrb_addinfo) == 124, "MRB layout");
KORV_MRB_ASSERT(offsetof(KorvMrb, mrb_direct) == 128, "MRB layout");
KORV_MRB_ASSERT(offsetof(KorvMrb, mrb_value3) == 132, "MRB layout");
KORV_MRB_ASSERT(offsetof(KorvMrb, mrb_value4) == 136, "MRB layout");
KORV_MRB_ASSERT(offsetof(KorvMrb, mrb_notifyinfo) == 140, "MRB layout");
KORV_MRB_ASSERT(offsetof(KorvMrb, mrb_notifyinfo) + offsetof(KorNotifyContents, SpeakLang) ==
                    20326, "MRB layout");
KORV_MRB_ASSERT(offsetof(KorvMrb, mrb_groupid) == 20336, "MRB layout");
KORV_MRB_ASSERT(offsetof(KorvMrb, mrb_netid) == 20340, "MRB layout");
KORV_MRB_ASSERT(offsetof(KorvMrb, mrb_ns_status) == 20348, "MRB layout");
KORV_MRB_ASSERT(offsetof(KorvMrb, mrb_dest) == 20352, "MRB layout");
KORV_MRB_ASSERT(offsetof(KorvMrb, mrb_dest) + offsetof(KorNotifyDirect, u) == 20356, "MRB layout");
KORV_MRB_ASSERT(offsetof(KorvMrb, mrb_nstkid) == 21380, "MRB layout");
KORV_MRB_ASSERT(offsetof(KorvMrb, mrb_nsseq) == 21384, "MRB layout");
KORV_MRB_ASSERT(offsetof(KorvMrb, mrb_lineinfo) == 21388, "MRB layout");
KORV_MRB_ASSERT(offsetof(KorvMrb, mrb_mdnid) == 21392, "MRB layout");
KORV_MRB_ASSERT(offsetof(KorvMrb, mrb_ap) == 21396, "MRB layout");
KORV_MRB_ASSERT(offsetof(KorvMrb, mrb_cmdwait) == 21400, "MRB layout");
KORV_MRB_ASSERT(offsetof(KorvMrb, mrb_cmdtimeout) == 21404, "MRB layout");
KORV_MRB_ASSERT(offsetof(KorvMrb, mrb_cmdretval) == 21408, "MRB layout");
KORV_MRB_ASSERT(offsetof(KorvMrb, mrb_text) == 21412, "MRB layout");
KORV_MRB_ASSERT(offsetof(KorvMrb, mrb_text.callin.reason) == 21433, "MRB layout");
KORV_MRB_ASSERT(sizeof(KorvMrb) == KORV_MRB_SIZE, "MRB size");

#undef KORV_MRB_ASSERT

#endif /* KORVRECORDS_MRB_H */
