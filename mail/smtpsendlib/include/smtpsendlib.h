/* smtpsendlib: sends one mail file by SMTP through the product's mail
 * servers (the MailServer entries of <installation>/service/lib/Network/
 * network.dat), with maillib's SMTP client.
 *
 * Entry 2 (Korv_SMTP_MailSend, also named Func_SMTP_MailSend): tries each
 * complete server entry in order (SMTPServer, From and Address set) until
 * one takes the mail: protocol 1 plain, 2 TLS from the start, 3 STARTTLS;
 * NeedSMTPAuth with SMTPAuthType 1 POP-before-SMTP (Pop3Server, Pop3User,
 * Pop3Pass) or 2 SMTP authentication (SMTPAccount, SMTPPassword and the
 * allowed mechanisms SMTPAuthMechLOGIN/PLAIN/CMD5). The envelope sender is
 * the entry's Address; recipients are the To, Cc and Bcc lines of the file,
 * or the request's recipient text when given. The mail file is completed
 * (Date, Message-ID, MIME lines) in place and converted to ISO-2022-JP on
 * the wire. Non-zero when sent; else 0 with result1 = the step's result
 * (223 mail server not in use or no usable entry, 0 refused, -1 local
 * failure) and result2 = the SMTP client's error code (maillib.h). */
#ifndef KORV_SMTPSENDLIB_H
#define KORV_SMTPSENDLIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SmtpMailRequest {
  uint32_t reserved1;
  uint32_t reserved2;
  uint32_t port;          /* 25 */
  const char* mailFile;   /* the mail file to send */
  uint32_t reserved5[10];
  uint32_t replyConfirm;  /* member 15: reply confirmation with a reply address */
  const char* recipients; /* member 16: joined To text for a Bcc mail, or null */
  uint32_t reserved17[8];
} SmtpMailRequest;

typedef struct SmtpSendRequest {
  SmtpMailRequest* request;
  uint32_t webConfirm;
  int32_t result1;
  uint32_t result2;
} SmtpSendRequest;

int Korv_SMTP_MailSend(SmtpSendRequest* req);
/* A step of the calling thread run the moment a server has taken the mail
 * (its 250 to the message's end), before the session is closed: a sender
 * that must not send the mail again after a crash records it there. Applies
 * to this thread's later sends until cleared with null. */
typedef void (*KorvSmtpAcceptedHook)(void* arg);
void Korv_SMTP_SetAcceptedHook(KorvSmtpAcceptedHook hook, void* arg);
int Func_SMTP_MailSend(SmtpSendRequest* req);

#ifdef __cplusplus
}
#endif
#endif
