/* userinfolib: the services' read-only view of one user of the user file.
 *
 * The users are the sections of <install>/service/lib/group/userlib.dat, the
 * service's copy, while it exists, else of <install>/lib/group/userlib.dat
 * (names without regard to case). Stored passwords are deciphered with
 * strcipher; a password that does not decipher reads as empty. Texts are
 * UTF-8, cut at a character boundary to fit their arrays.
 *
 * Entries: 3 KORGetUserTelProperty, 10 KORGetUserProperty. Both clear the
 * record (keeping nothing but setting Size) and fill every field; they
 * answer 1, or 0 with errno ENOENT (no installation folder), EINVAL (a
 * null argument or a name that cannot be a user's) or ESRCH (no such user).
 */
#ifndef KORV_USERINFOLIB_H
#define KORV_USERINFOLIB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KOR_USERPROPERTY_SIZE 6468

typedef struct KorUserProperty {
  int32_t Size;                 /* 6,468, set by the reader */
  char UserName[21];            /* the user ID as the file writes it */
  char Reserved0[3];
  int32_t IsAdmin;              /* the user is the administrator (Admin User Name) */
  int32_t AcceptOutsider;       /* VMailUse: a caller who is not a net member may use the mail box */
  char Explanation[101];        /* Comment */
  char Password[65];            /* deciphered */
  char Telephone[4][257];       /* Telephone1 to Telephone4 */
  char Reserved1[2];
  int32_t IsIPphone[4];
  int32_t TelephoneRepeat;      /* 1 when not set */
  char PokebellNumber[257];
  char PokebellCorp[65];
  char Reserved2[2];
  int32_t PokebellRepeatNumber; /* 1 when not set */
  char MailAddress[3][513];     /* MailAddress1 to MailAddress3 */
  char FaxNumber[257];
  char MsgHarborLineNum[257];
  char MsgHarborNAddr[257];
  char Lang[8];
  char Reserved4[2];
  int32_t TelAnswerIndex;       /* older answering-machine selection: 1 to 4, 0 none */
  int32_t TelWaitTime;          /* seconds to wait when a machine answers (default 10) */
  int32_t TelAnswer[4];         /* TelAnswerIndex1 to TelAnswerIndex4: number n may be answered by a machine */
  char Reserved3[2544];
} KorUserProperty;

/* Entry 3: the user's telephone, pager, mail and fax properties. */
int KORGetUserTelProperty(const char* userName, KorUserProperty* user);
/* Entry 10: every property of the record. */
int KORGetUserProperty(const char* userName, KorUserProperty* user);

#ifdef __cplusplus
}  /* extern "C" */
static_assert(sizeof(KorUserProperty) == KOR_USERPROPERTY_SIZE, "user record size");
#else
_Static_assert(sizeof(KorUserProperty) == KOR_USERPROPERTY_SIZE, "user record size");
#endif

#endif /* KORV_USERINFOLIB_H */
