/* sippresencelib: one SIP presence subscription (SUBSCRIBE / NOTIFY over
 * UDP) and the reader of the presence documents (PIDF) that NOTIFY carries.
 *
 * Sockets are iplib server records made by the caller. Receiving and the
 * digest answer use siplib (KorvSip_Sock_RecvData, KorvSip_Sip_MsgDigestUser),
 * found at run time. After Korv_SipP_SetAuthInfo the next SUBSCRIBE carries
 * an Authorization header. Nothing here logs.
 *
 * Results: 0 and the shared codes (1001, 1002, 1003, 1004, 1006, 1007, 1008,
 * 9000, 9999 unexpected), socket errors passed through, and 1102 host not
 * found or network unreachable, 1103 port unreachable, 2000 status code not
 * in the table, 2001 unsupported digest algorithm, 9106 address not
 * available, 20002/20003 server host/port missing, 20012/20013 target
 * host/port missing, 20021/20022/20023 own user/host/port missing.
 */
#ifndef KORV_SIPPRESENCELIB_H
#define KORV_SIPPRESENCELIB_H

#include <stddef.h>
#include <stdint.h>

#include "iplib.h"

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

typedef struct SipPresenceAddress {
  char display[255];
  char user[127];
  char host[128];
  uint16_t port;
} SipPresenceAddress;

typedef struct SipPresenceSubscription SipPresenceSubscription;
typedef struct SipPresenceMessage SipPresenceMessage;
typedef struct SipPresenceInfo SipPresenceInfo;

/* Basic status values and the activity bits (RFC 4480 names, alphabetical). */
enum { KORV_SIPP_CLOSED = 0, KORV_SIPP_OPEN = 1, KORV_SIPP_NOT_REPORTED = 2 };

int Korv_SipP_StringToAddr(const char* text, int hostOnly, SipPresenceAddress* out);
SipPresenceSubscription* Korv_SipP_InitSubscribe(KorvIpSvrParam* sock, const SipPresenceAddress* server,
                                                 const SipPresenceAddress* target, const SipPresenceAddress* own,
                                                 int* code);
int Korv_SipP_SendSubscribe(SipPresenceSubscription* sub, unsigned expires);
int Korv_SipP_SetAuthInfo(SipPresenceSubscription* sub, const SipPresenceMessage* challenge, const char* password);
SipPresenceMessage* Korv_SipP_ReceiveMessage(SipPresenceSubscription* sub, int seconds, int* code);
int Korv_SipP_IsValidResponseMessage(const SipPresenceSubscription* sub, const SipPresenceMessage* msg);
int Korv_SipP_GetStatusCode(const SipPresenceMessage* msg);
int Korv_SipP_GetRequestType(const SipPresenceMessage* msg);
int Korv_SipP_GetReasonPhrase(const SipPresenceMessage* msg, char* buffer, size_t size);
int Korv_SipP_GetMessageRawData(const SipPresenceMessage* msg, char* buffer, size_t size);
int Korv_SipP_SendResponse(SipPresenceSubscription* sub, const SipPresenceMessage* request, int status);
void Korv_SipP_FreeMessage(SipPresenceMessage* msg);
int Korv_SipP_Unsubscribe(SipPresenceSubscription* sub, int seconds);
void Korv_SipP_FreeSession(SipPresenceSubscription* sub);

/* Parses a message text as received (for callers that hold the text, and tests). */
SipPresenceMessage* Korv_SipP_ParseMessage(const char* text, size_t length, int* code);

SipPresenceInfo* Korv_SipP_ParsePresenceInfo(const SipPresenceMessage* msg, int* code);
void Korv_SipP_FreePresenceInfo(SipPresenceInfo* info);
int Korv_SipP_GetPresence_BasicStatus(const SipPresenceInfo* info, int* value);
int Korv_SipP_GetPresence_Activities(const SipPresenceInfo* info, uint32_t* bits);
/* buffer null: the note's length in bytes as it would be returned (UTF-8).
 * Otherwise 0 with the note as UTF-8, zero-terminated; 1002 when it does not fit. */
int Korv_SipP_GetPresence_Note(const SipPresenceInfo* info, char* buffer, size_t size);

#pragma GCC visibility pop
#ifdef __cplusplus
}
#endif
#endif
