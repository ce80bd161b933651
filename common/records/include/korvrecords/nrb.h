/* The notification request record (NRB) and its answer record: what a
 * requester writes on the pipe "korvane_tel_dmain_nrb" and what the
 * notification service sends back on the requester's reply pipe.
 *
 * Fixed 21,816 bytes, little-endian, 32-bit integers, texts NUL-terminated
 * in CP932. The contents record and the destination records are the
 * notification stack's record types (notifystacklib.h), whose layout the
 * asserts below pin down. Reserved fields are zero when written. */
#ifndef KORVRECORDS_NRB_H
#define KORVRECORDS_NRB_H

#include <stddef.h>
#include <stdint.h>

#include <notifystacklib.h>

#include "korvrecords/textfield.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KORV_NRB_PIPE_NAME "korvane_tel_dmain_nrb"
/* Reply pipe of a requester: this prefix and its requester number in decimal. */
#define KORV_NRB_REPLY_PIPE_PREFIX "korvane_tel_dmain_nrb_res_pipe"
#define KORV_NRB_SIZE 21816
#define KORV_NRB_CONTENTS_SIZE 20196
#define KORV_NRB_DEST_SIZE 1028

/* nrb_type */
enum {
  KORV_NRB_TYPE_NOTIFY = 1,
  KORV_NRB_TYPE_INDIRECT = 4, /* nrb_dest holds a KorNotifyIndirect */
  KORV_NRB_TYPE_FILE = 5      /* nrb_dest holds the path of a -nif request file */
};

/* Answer codes (KorvNrbAnswer.code) for parallel requests of kind 2. */
enum {
  KORV_NRB_ANSWER_DONE = 0,
  KORV_NRB_ANSWER_SHORT_MODEMS = 1,
  KORV_NRB_ANSWER_SHORT = 2,
  KORV_NRB_ANSWER_CANCELLED_DONE = 3,
  KORV_NRB_ANSWER_CANCELLED_SHORT = 4
};

typedef struct KorvNrb {
  int32_t nrb_reqid;        /* 0: requester number, suffix of its reply pipe */
  int32_t nrb_type;         /* 4 */
  int32_t nrb_netid;        /* 8: 1..9998, -1 none */
  int32_t nrb_reserved12;   /* 12 */
  int32_t nrb_value4;       /* 16 */
  int32_t nrb_direct;       /* 20 */
  int32_t nrb_hascontents;  /* 24 */
  int32_t nrb_reserved28;   /* 28 */
  int32_t nrb_byhost;       /* 32 */
  int32_t nrb_byaddr;       /* 36 */
  int32_t nrb_delfiles;     /* 40 */
  int32_t nrb_parallel;     /* 44: 0, 1 or 2 */
  int32_t nrb_value8;       /* 48 */
  int32_t nrb_parcount;     /* 52 */
  KorNotifyContents nrb_contents; /* 56 */
  KORV_TEXT_FIELD(nrb_hostname, 257);   /* 20252 */
  KORV_TEXT_FIELD(nrb_filter, 257);     /* 20509 */
  KORV_TEXT_FIELD(nrb_groupid, 6);      /* 20766 */
  int32_t nrb_time;         /* 20772: set by the service */
  int32_t nrb_spectime;     /* 20776: -1 at once */
  int32_t nrb_ap;           /* 20780: 1..5, 0 = 3 */
  int32_t nrb_nstkid;       /* 20784: 0 asks the service for a number */
  union {                   /* 20788 */
    KorNotifyDirect direct;     /* type 1 with nrb_direct */
    KorNotifyIndirect indirect; /* type 4 */
    KORV_TEXT_FIELD(path, KORV_NRB_DEST_SIZE); /* type 5 */
    unsigned char raw[KORV_NRB_DEST_SIZE];
  } nrb_dest;
} KorvNrb;

/* All zero but the answer code at offset 20. */
typedef struct KorvNrbAnswer {
  unsigned char reserved0[20];
  int32_t code;
  unsigned char reserved24[KORV_NRB_SIZE - 24];
} KorvNrbAnswer;

/* The service's receipt of a request, sent back on the request's own
 * connection once the request is stored (synced) for good: a requester that
 * waits for it knows that no crash loses its request. Control records get
 * one too (number 0).
 *
 * A request with a number of its own (nrb_nstkid above 0) that the service
 * has already (it was sent again after a receipt did not come) gets the
 * receipt of the first send and makes nothing new. The same number with
 * another record (every byte alike but nrb_time; a priority of 0 counts as
 * 3) is refused: the receipt then carries KORV_REQ_REFUSED_MAGIC and the
 * number, and nothing of the record is kept. */
#define KORV_REQ_RECEIPT_MAGIC "KRR1"
#define KORV_REQ_REFUSED_MAGIC "KRX1"
/* A net request stored like any other (the record kept as it came), whose
 * group or net the running service does not hold (a net stored after its
 * start, which it takes at its next start): the service drops it with its
 * Message.log line, and the requester learns it here. */
#define KORV_REQ_NONET_MAGIC "KRN1"
/* Not taken: the service runs, but the part that would carry the request
 * could not start (Message.log says why); nothing of the record is kept. */
#define KORV_REQ_NOTREADY_MAGIC "KRU1"
typedef struct KorvReqReceipt {
  char magic[4];   /* KORV_REQ_RECEIPT_MAGIC or KORV_REQ_REFUSED_MAGIC, no terminator */
  int32_t nstkid;  /* the notification number the request is stored under */
} KorvReqReceipt;

#ifdef __cplusplus
}  /* extern "C" */
#endif

#ifdef __cplusplus
#define KORV_NRB_ASSERT static_assert
#else
#define KORV_NRB_ASSERT _Static_assert
#endif

KORV_NRB_ASSERT(sizeof(KorNotifyContents) == KORV_NRB_CONTENTS_SIZE, "contents record size");
KORV_NRB_ASSERT(offsetof(KorNotifyContents, BellMessage) == 8, "contents layout");
KORV_NRB_ASSERT(offsetof(KorNotifyContents, NotifyId) == 4173, "contents layout");
KORV_NRB_ASSERT(offsetof(KorNotifyContents, NodeName) == 4178, "contents layout");
KORV_NRB_ASSERT(offsetof(KorNotifyContents, VMailBox) == 4536, "contents layout");
KORV_NRB_ASSERT(offsetof(KorNotifyContents, WebImageType) == 5096, "contents layout");
KORV_NRB_ASSERT(offsetof(KorNotifyContents, BoardMsg1) == 6684, "contents layout");
KORV_NRB_ASSERT(offsetof(KorNotifyContents, MailConfirm) == 14500, "contents layout");
KORV_NRB_ASSERT(offsetof(KorNotifyContents, DialcmdEnvFile) == 15040, "contents layout");
KORV_NRB_ASSERT(offsetof(KorNotifyContents, ImMessage) == 15568, "contents layout");
KORV_NRB_ASSERT(offsetof(KorNotifyContents, SpeakLang) == 20186, "contents layout");
KORV_NRB_ASSERT(sizeof(KorNotifyDirect) == KORV_NRB_DEST_SIZE, "direct record size");
KORV_NRB_ASSERT(sizeof(KorNotifyIndirect) == 32, "indirect record size");
KORV_NRB_ASSERT(offsetof(KorvNrb, nrb_contents) == 56, "NRB layout");
KORV_NRB_ASSERT(offsetof(KorvNrb, nrb_contents) + offsetof(KorNotifyContents, NotifyId) == 4229,
                "NRB layout");
KORV_NRB_ASSERT(offsetof(KorvNrb, nrb_hostname) == 20252, "NRB layout");
KORV_NRB_ASSERT(offsetof(KorvNrb, nrb_filter) == 20509, "NRB layout");
KORV_NRB_ASSERT(offsetof(KorvNrb, nrb_groupid) == 20766, "NRB layout");
KORV_NRB_ASSERT(offsetof(KorvNrb, nrb_time) == 20772, "NRB layout");
KORV_NRB_ASSERT(offsetof(KorvNrb, nrb_spectime) == 20776, "NRB layout");
KORV_NRB_ASSERT(offsetof(KorvNrb, nrb_ap) == 20780, "NRB layout");
KORV_NRB_ASSERT(offsetof(KorvNrb, nrb_nstkid) == 20784, "NRB layout");
KORV_NRB_ASSERT(offsetof(KorvNrb, nrb_dest) == 20788, "NRB layout");
KORV_NRB_ASSERT(sizeof(KorvNrb) == KORV_NRB_SIZE, "NRB size");
KORV_NRB_ASSERT(offsetof(KorvNrbAnswer, code) == 20, "answer layout");
KORV_NRB_ASSERT(sizeof(KorvNrbAnswer) == KORV_NRB_SIZE, "answer size");

#undef KORV_NRB_ASSERT

#endif /* KORVRECORDS_NRB_H */
