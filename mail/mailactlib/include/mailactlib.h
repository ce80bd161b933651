/* mailactlib: what happens when a mail arrives for a watched account: the
 * account's filters choose notifications (telephone, SMS, agent, fax, net,
 * patrol lamp, command, sound, read-aloud, forward, reply), which are handed
 * to the notification service (dialreqlib) or queued (deskcmdqueue,
 * cmdqueue); control mails switch an account's notifications.
 *
 * Control mails change settings only when their text has a line beginning
 * with the control password (registry <root>\Setting\MailChk value
 * CmdPassword, stored enciphered); with no password set they are refused.
 *
 * Texts of the account items are CP932 as the account files hold them. */
#ifndef KORV_MAILACTLIB_H
#define KORV_MAILACTLIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MACT_ACCOUNT {
  struct MACT_ACCOUNT* next;
  int32_t DeleteServerMail;
  int32_t SaveReceivedMail;
  int32_t ReceivesMail;
  int32_t POP3PortNumber;
  char FileKey[64];
  char Account[256];
  char Comment[1024];
  char POP3AccountName[256];
  char POP3address[256];
  char MailAddress[256];
  char Password[256];
} MACT_ACCOUNT;

/* 1 when the mail was read and handled, 0 when the account file path, the
 * mail file or its header could not be read. Never changes the mail file. */
int MailAction(const char* accountName, const char* accountKey, const char* mailFile);
/* Every MMN*.dat of the folder, or null; freed with MactFreeAllItem. Names,
 * addresses and the password are CP932; Comment is in the request records'
 * stored form (CP932 while CP932 holds it, else UTF-8 after EF BB BF). */
MACT_ACCOUNT* MactGetAccount(const char* folder);
int MactFreeAllItem(MACT_ACCOUNT* list);

#ifdef __cplusplus
}
#endif
#endif
