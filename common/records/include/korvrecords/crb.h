/* The control request record (CRB): cancels pending notifications, holds
 * and releases network monitoring of a host, or sends an AT command to every
 * line daemon. Written on "korvane_tel_dmain_crb" (one record per client);
 * the same 548 bytes on "korvane_tel_dmain_crb2" are read and not
 * interpreted.
 *
 * Fixed 548 bytes, little-endian, 32-bit integers, texts NUL-terminated in
 * CP932. Reserved fields are zero when written. */
#ifndef KORVRECORDS_CRB_H
#define KORVRECORDS_CRB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KORV_CRB_PIPE_NAME "korvane_tel_dmain_crb"
#define KORV_CRB2_PIPE_NAME "korvane_tel_dmain_crb2"
#define KORV_CRB_SIZE 548
#define KORV_CRB_ATTEXT_SIZE 128
#define KORV_CRB_KEY_SIZE 260
#define KORV_CRB_GROUP_SIZE 256
#define KORV_CRB_OPERATOR_SIZE 24

/* crb_mode */
enum {
  KORV_CRB_MODE_AT = 6,      /* AT command text to every line daemon */
  KORV_CRB_MODE_CANCEL = 8,  /* cancel pending notifications (crb_kind 1 to 7) */
  KORV_CRB_MODE_NETHOLD = 12 /* hold (crb_kind non-zero) or release a host */
};

/* crb_kind of a cancel and the form of its key. */
enum {
  KORV_CRB_CANCEL_KIND_MIN = 1,
  KORV_CRB_CANCEL_NET = 2,        /* key number: net ID; crb_group: group or "" */
  KORV_CRB_CANCEL_NOTIFYID = 3,   /* key text: notification ID */
  KORV_CRB_CANCEL_NUMBER = 5,     /* key number: notification number */
  KORV_CRB_CANCEL_HOST = 6,       /* key text: host name */
  KORV_CRB_CANCEL_PRIORITY = 7,   /* key number: priority */
  KORV_CRB_CANCEL_KIND_MAX = 7
};

typedef struct KorvCrb {
  int32_t crb_reqid;        /* 0 */
  int32_t crb_mode;         /* 4 */
  unsigned char crb_reserved8[20]; /* 8 */
  char crb_attext[KORV_CRB_ATTEXT_SIZE]; /* 28 */
  int32_t crb_kind;         /* 156 */
  union {                   /* 160 */
    char text[KORV_CRB_KEY_SIZE];
    struct {
      int32_t number;
      char crb_group[KORV_CRB_GROUP_SIZE]; /* 164: kind 2 only */
    } num;
  } crb_key;
  char crb_operator[KORV_CRB_OPERATOR_SIZE]; /* 420 */
  int32_t crb_time;         /* 444: set by the service, 32-bit on the wire */
  int32_t crb_lastid;       /* 448: set by the service */
  /* 452: set by the service when it takes the record: the operator text the
   * writer gave, kept beside crb_operator, which the service sets to the
   * account that wrote the record. */
  char crb_claimed[KORV_CRB_OPERATOR_SIZE];
  unsigned char crb_reserved476[72]; /* 476 */
} KorvCrb;

#ifdef __cplusplus
}  /* extern "C" */
#endif

#ifdef __cplusplus
#define KORV_CRB_ASSERT static_assert
#else
#define KORV_CRB_ASSERT _Static_assert
#endif

KORV_CRB_ASSERT(offsetof(KorvCrb, crb_mode) == 4, "CRB layout");
KORV_CRB_ASSERT(offsetof(KorvCrb, crb_attext) == 28, "CRB layout");
KORV_CRB_ASSERT(offsetof(KorvCrb, crb_kind) == 156, "CRB layout");
KORV_CRB_ASSERT(offsetof(KorvCrb, crb_key) == 160, "CRB layout");
KORV_CRB_ASSERT(offsetof(KorvCrb, crb_key.num.crb_group) == 164, "CRB layout");
KORV_CRB_ASSERT(offsetof(KorvCrb, crb_operator) == 420, "CRB layout");
KORV_CRB_ASSERT(offsetof(KorvCrb, crb_time) == 444, "CRB layout");
KORV_CRB_ASSERT(offsetof(KorvCrb, crb_lastid) == 448, "CRB layout");
KORV_CRB_ASSERT(offsetof(KorvCrb, crb_claimed) == 452, "CRB layout");
KORV_CRB_ASSERT(offsetof(KorvCrb, crb_reserved476) == 476, "CRB layout");
KORV_CRB_ASSERT(sizeof(KorvCrb) == KORV_CRB_SIZE, "CRB size");

#undef KORV_CRB_ASSERT

#endif /* KORVRECORDS_CRB_H */
