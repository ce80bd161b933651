/* SIP messages and addresses of the service side: the address record and
 * its text form, a parsed message (first line, header lines, body), the
 * method and status-code tables.
 *
 * Parsers take zero-terminated text and never read past its terminator.
 * Results are the shared codes of clibutil/errcode.h: 1001 no memory, 1002 a
 * part too long, 1004 bad form, 1100 status code outside the table, 1103
 * method outside the table, 9001 missing argument, 9002 bad argument.
 *
 * Two variants of the readers exist. The plain one is strict; the lenient one
 * (QU_SIP_LENIENT) also skips CR and LF before the first line, reads the
 * request URI of a REGISTER as a host only, and ends a host at a blank. */
#ifndef CLIBUTIL_QUMSG_H
#define CLIBUTIL_QUMSG_H

#include <stddef.h>
#include <stdint.h>

#include "clibutil/qu.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { QU_SIP_STRICT = 0, QU_SIP_LENIENT = 1 };

/* Address record: display name, user and host without quotes; an IPv6 host
 * keeps its brackets. port 0 = none; scheme 0 none, 1 "sip:", 2 "sips:". */
typedef struct QU_SIPADDR {
  char display[512];
  char user[256];
  char host[256];
  uint16_t port;
  uint8_t scheme;
} QU_SIPADDR;

/* Text such as "\"Duty Desk\" <sip:desk@pbx:5080>", "desk@[fe80::1]:5060" or,
 * with hostOnly, "pbx:5070". 0, 1002, 1004, 9001. */
int QU_SipAddr_FromString(const char* text, int hostOnly, QU_SIPADDR* addr);
int QU_SipAddr_FromStringEx(const char* text, int hostOnly, QU_SIPADDR* addr, int variant);
/* Writes the record as text into buffer (at least 1022 bytes): 0, 1002, 9001,
 * 9002 (scheme above 2). */
int QU_SipAddr_ToString(const QU_SIPADDR* addr, char* buffer, size_t size);

/* Method codes. */
enum {
  QU_SIP_REGISTER = 1, QU_SIP_INVITE, QU_SIP_ACK, QU_SIP_CANCEL, QU_SIP_BYE,
  QU_SIP_OPTIONS, QU_SIP_SUBSCRIBE, QU_SIP_PUBLISH, QU_SIP_NOTIFY, QU_SIP_MESSAGE
};

typedef struct QU_MSG QU_MSG;

/* Parses a whole message; null with *code set on failure. */
QU_MSG* QU_Msg_CreateFromString(const char* text, int* code);
QU_MSG* QU_Msg_CreateFromStringEx(const char* text, int variant, int* code);
void QU_Msg_Free(QU_MSG* msg);
/* 0 for a request or null. */
int QU_Msg_GetStatusCode(const QU_MSG* msg);
/* Method code of a request, 0 for a response or null. */
int QU_Msg_GetMethod(const QU_MSG* msg);
/* 1 "SIP/", 2 "MPP/". */
int QU_Msg_GetProtocol(const QU_MSG* msg);
const QU_SIPADDR* QU_Msg_GetRequestUri(const QU_MSG* msg);
/* The body (every byte after the empty line) and its length. */
const char* QU_Msg_GetBody(const QU_MSG* msg, size_t* length);
size_t QU_Msg_GetHeaderCount(const QU_MSG* msg);
/* The logical header line (folding joined), null past the end. */
const char* QU_Msg_GetHeaderLine(const QU_MSG* msg, size_t index);
/* Value of the first header line named name, or named by its compact form
 * ("Call-ID" also finds "i"), the names compared without regard to case:
 * 0; 1003 none, or the first match has no value (buffer empty); 1002 the
 * value does not fit; 9001 / 9002 bad arguments. */
int QU_Msg_GetHeaderValue(const QU_MSG* msg, const char* name, char* buffer, size_t size);
/* Length of that value, 0 when there is none. */
size_t QU_Msg_GetHeaderValueLength(const QU_MSG* msg, const char* name);

/* Whether a header line of the given name (length bytes, the text before
 * its colon) is the header `name`: the same name or the other of its long
 * and compact forms, without regard to case, blanks before the colon
 * allowed. */
int QU_Msg_IsHeaderName(const char* lineName, size_t length, const char* name);
/* Where the value of a header line "name: value" begins (blanks after the
 * colon skipped) when the line is the header `name` as above; -1 when it is
 * another header or no header line. */
long QU_Msg_HeaderValueOffset(const char* line, size_t length, const char* name);

/* Method code of the first table name that begins text, 0 when none. */
int QU_Msg_GetMethodFromName(const char* text);
/* Name of a method code, null outside 1 to 10. */
const char* QU_Msg_GetMethodName(int method);
/* Reason phrase of a listed status code, null for any other. */
const char* QU_Msg_IsValidStatusCode(int code);

#ifdef __cplusplus
}
#endif
#endif
