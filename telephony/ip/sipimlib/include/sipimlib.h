/* sipimlib: one SIP MESSAGE with a short text to one SIP address, over a UDP
 * socket of its own, answering one 401/407 digest challenge.
 *
 * Results of Korv_SipIM_SendMessage: 0 accepted; 9001 argument missing; 1001
 * no memory or no socket; a socket error number; 1007 no server for the
 * target or no host; 9002 no user in the target or no bound port; 1000/1001
 * text conversion; 1006 no final answer within 4 seconds (the request is
 * resent meanwhile, RFC 3261 timer E); 1016 the service
 * is stopping; 1003 no usable MD5 challenge; 20000 plus the SIP status of a
 * refused message. Identifiers come from the system's random source.
 * Passwords are stored enciphered (strcipher) and never logged.
 */
#ifndef KORV_SIPIMLIB_H
#define KORV_SIPIMLIB_H

#include <stddef.h>
#include <stdint.h>

#include "clibutil/qumsg.h"

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

typedef QU_SIPADDR SipAddress;

typedef struct SipImServer {
  char display[512];
  char user[256];
  char host[256];
  char password[256];
  uint16_t port;
  char prefix[6];
  int32_t regist;
} SipImServer;

/* The longest body of a MESSAGE, in bytes as sent: a longer text is cut at
 * a character boundary. */
#define KORV_SIPIM_BODY_MAX 4096

/* Text kinds of Korv_SipIM_SendMessage. */
enum { KORV_SIPIM_TEXT_ANSI = 1, KORV_SIPIM_TEXT_UTF8 = 2 };

typedef struct SipImContext SipImContext;

SipImContext* Korv_SipIM_Create(int* code);
void Korv_SipIM_Free(SipImContext* ctx);
SipImServer* Korv_SipIM_LoadServerInfo(int* count, int* code);
void Korv_SipIM_FreeServerInfo(SipImServer* list);
int Korv_SipIM_SendMessage(SipImContext* ctx, const SipAddress* target, void* reserved, const char* text, int kind);
/* 0 when the host's own name resolved; else why not, with the name in host
 * and the address messages fall back on (the route's) in used. */
int Korv_SipIM_OwnNameStatus(SipImContext* ctx, char* host, size_t hostSize, char* used, size_t usedSize);
int Korv_SipIM_StringToAddr(const char* text, int hostOnly, SipAddress* addr);
int Korv_SipIM_AddrToString(const SipAddress* addr, char* buffer, size_t size);
int Korv_SipIM_LogDebug(SipImContext* ctx, const char* format, ...) __attribute__((format(printf, 2, 3)));
int Korv_SipIM_LogPublic(SipImContext* ctx, const char* format, ...) __attribute__((format(printf, 2, 3)));

#pragma GCC visibility pop
#ifdef __cplusplus
}
#endif
#endif
