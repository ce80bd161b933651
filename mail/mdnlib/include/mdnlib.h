/* mdnlib: mail disposition notifications: the text side (encoded headers,
 * confirmation tags and links, delivery status reports and the resend of a
 * failed notification mail) and the record side (statistics lines, public
 * messages, notices to the viewers and the notification service).
 *
 * Texts are UTF-8 (bytes that are no UTF-8, from a caller of the older CP932
 * form, are read as CP932); a received header is decoded once to UTF-8.
 * A confirmation record's texts are read in the record library's form
 * (korvrecords/textfield.h), its subject file in the installation's
 * (CP932, else UTF-8 after a byte-order mark). Texts the library allocates
 * come from malloc and are freed by the caller with free().
 *
 * Confirmation tag in a subject: '%', the low byte of the acceptance number
 * as two hexadecimal digits, the record number in decimal, '-', the record's
 * 32-digit confirmation key, '%'. Confirmation link in a body:
 * "/korvane-mdn/mdnconfirmcgi.cgi?mdnid=<n>&accept=<a>&key=<32 hex>".
 * A tag or link without the key confirms nothing. */
#ifndef KORV_MDNLIB_H
#define KORV_MDNLIB_H

#include <stddef.h>
#include <stdint.h>

#include "mailconflib.h"
#include "strlistlib.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MDN_TEXT_SIZE 1024
#define MDN_LINK_PATH "/korvane-mdn/mdnconfirmcgi.cgi"

/* ---- header decoding and delivery reports ---- */
char* MDNDSN_Decode_HeaderInfo(const char* value);
/* keyHex: MLCF_KEY_HEX_SIZE bytes. 1 when a keyed tag was found. */
int MDNDSN_Get_NotifyMailNo(const char* subject, uint32_t* recNo, uint8_t* acceptByte, char* keyHex);
/* 1 when mdnid=, accept= and key= were all found. */
int MDNDSN_Get_WebMConfInfo(const char* text, uint32_t* recNo, int32_t* acceptId, char* keyHex);
/* fp positioned after a delimiter line: 1 delivery-status, 2 returned mail, 0 neither. */
int MDNDSN_Get_DSN_ContentType(void* fp, const char* delimiter);
int MDNDSN_GetDSNBoundary(const char* reportPath, char* boundary, size_t size);
/* *recipients: null on entry; created with the first final recipient (strlistlib). */
int MDNDSN_GetOriginalMailInfo(const char* reportPath, const char* boundary, KORV_STRINGLIST** recipients,
                               char* subject, char* from, int* retry, char* link);
int MDNDSN_GetDSNInfo(const char* reportPath, KORV_STRINGLIST** recipients, int* retry, uint32_t* recNo,
                      int32_t* acceptId, char* subject, char* from, char* link, char* keyHex);
/* The Original-Message-ID of a disposition notification's
 * message/disposition-notification part into out; 1 when found. */
int MDNDSN_GetOriginalMessageID(const char* reportPath, char* out, size_t size);
/* outPath: 521 bytes. */
int MDNDSN_Make_SendMailFile(const char* reportPath, const char* installFolder, const char* boundary, int newRetry,
                             char* outPath);
/* Queues mailsendcmd for the record, only when the report's returned mail
 * carries that record's key and acceptance number and the address is one of
 * the record's recipients. */
int MDNDSN_Retry_SendMail(const char* reportPath, const char* address, uint32_t recNo, int32_t acceptId, int newRetry,
                          int interval);

/* ---- records, messages, notices ---- */
typedef struct MDNREC MDNREC;
MDNREC* MDNREC_Open(const char* kind, const char* subFolder);
int MDNREC_AddString(MDNREC* w, const char* text);
int MDNREC_AddNumber(MDNREC* w, const char* number);
int MDNREC_WriteRecord(MDNREC* w);
int MDNREC_Close(MDNREC* w);
char* MDNREC_GetMailSubject(const MailStatusRec* rec);
int MDNREC_WriteMDNRecord(const MailStatusRec* rec);
int MDNREC_WriteErrorMDNRecord(const char* errorText, const char* subject, const char* detail,
                               const MailStatusRec* rec);
/* Public message of the number with its arguments (printf style, UTF-8 texts). */
int MDNMSG_MsgLogPut(int number, ...);
int MDNINF_Inform_Viewer(uint32_t recNo);
int MDNINF_Inform_Service(uint32_t recNo);

#define MDN_VIEWER_MAILSLOT MLCF_WATCHER_MAILSLOT
#define MDN_SERVICE_PIPE "mailconfview_korservice_confrim_notify"

#ifdef __cplusplus
}
#endif
#endif /* KORV_MDNLIB_H */
