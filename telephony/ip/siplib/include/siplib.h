/* siplib: the SIP user agent of the IP telephone service.
 *
 * Every operation works on one context (SipMainInfo) that the caller creates,
 * loads from the registry (Setting\IPPhone\SipUA and SdpSetting below the
 * product root) and frees. Exports return 1 for success and 0 for failure
 * and leave a per-operation code for KorvSip_GetLastError; the thread's last
 * error (KorvGetLastError of kobjlib) holds the system error or, after a
 * final SIP error response, its status code.
 *
 * Inside one process only the relay thread (KorvSip_Thread_SipMessage) owns
 * the UDP socket of the own SIP port; registrations and calls reach it over
 * the local socket "Korvane_IPCmn_LSock_Pipe" and the relay routes messages
 * by Call-ID. A call runs three threads (RTP receiver, RTP sender, BYE
 * watch). Nothing here logs a password.
 */
#ifndef KORV_SIPLIB_H
#define KORV_SIPLIB_H

#include <stdint.h>

#include "iplib.h"
#include "kobjlib.h"
#include "logcore.h"

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

typedef struct SipMainInfo SipMainInfo;

/* Input record of KorvSip_Rtp_StoppablePlayVoice. */
typedef struct KorvSipInputPB {
  uint32_t nMaxCount;        /* digits that complete the input; 0: the first digit does */
  int32_t nTimeoutSec;       /* seconds to wait for the next digit after the voice */
  const char* pszEndChars;   /* end text, or null */
  int32_t nInputCount;       /* out: bytes written to pInputDigits */
  char* pInputDigits;        /* out: the digits (no terminator written) */
} KorvSipInputPB;

/* Voice types of the playbacks. */
enum { KORVSIP_VOICE_MEMORY = 0, KORVSIP_VOICE_WAV = 1, KORVSIP_VOICE_RAW = 2 };

/* ---- context and settings ---- */
SipMainInfo* KorvSip_Create_MainInfo(void);
void KorvSip_Free_MainInfo(SipMainInfo* ctx);
int KorvSip_Load_FixedInfo(SipMainInfo* ctx);
void KorvSip_Set_LogInfo(SipMainInfo* ctx, KorvLogHandle log, KorvLogHandle log2);
int KorvSip_GetLastError(SipMainInfo* ctx);
int KorvSip_Get_SvrInfo(SipMainInfo* ctx, char* address, uint16_t* port);
int KorvSip_Get_IntegerData(SipMainInfo* ctx, int which);

/* ---- transport and relay ---- */
unsigned KorvSip_Thread_SipMessage(KorvLogHandle log);
int KorvSip_Sock_RecvData(int sock, KorvHandle stopEvent, char* buffer, int size, int* length, int seconds);
int KorvSip_CreateSocket(SipMainInfo* ctx, int kind);
int KorvSip_CreateSipListenSocket(SipMainInfo* ctx);
uint16_t KorvSip_GetListenPort(void);
/* The relay thread's start: 0 starting, 1 it holds its SIP port (or needs
 * none: no SIP line set up), -1 it ended first. With -1, failedPort and
 * failedErr get the last SIP port it could not bind and the system's error
 * (0 when no bind failed). */
int KorvSip_RelayState(uint16_t* failedPort, int* failedErr);
void KorvSip_GetNtpTime(uint32_t* seconds, uint32_t* fraction);

/* ---- digest ---- */
int KorvSip_Sip_MsgDigestUser(char* response, const char* user, const char* password, const char* host,
                              const char* method, const char* realm, const char* nonce);
int KorvSip_Sip_MsgDigestPrxy(char* response, const char* target, const char* user, const char* password,
                              const char* host, const char* method, const char* realm, const char* nonce);

/* ---- registration ---- */
int KorvSip_Register_Regist(SipMainInfo* ctx);
int KorvSip_Register_Delete(SipMainInfo* ctx);
int KorvSip_Register_Regist_forTel(int serverIndex, const char* prefix, KorvLogHandle log, void** thread);
int KorvSip_Register_Delete_forTel(SipMainInfo* ctx);

/* ---- calls ---- */
int KorvSip_Set_CallInfo(SipMainInfo* ctx, const char* uri, const char* display, const uint16_t* port);
int KorvSip_Invite_Redundant(SipMainInfo* ctx);
// Besides the codes of its tables, KorvSip_Invite fails with 223 when the
// callee answered (2xx) as the CANCEL left: the answer is acknowledged and
// the call ended with BYE. A callee that answers and hangs up before its
// first RTP packet leaves an answered call whose playbacks report the
// hang-up. Once answered, the callee's requests inside the call are
// answered (a re-INVITE with our SDP) and a repeated 2xx is acknowledged
// again. A 2xx whose SDP gives no voice we can send (no body, no
// connection line, no address, the audio stream refused or without PCMU)
// fails with 224: it is acknowledged and the call ended with BYE at once.
// A server whose port could not be reached fails with 225, one whose name
// gives no address with 226.
int KorvSip_Invite(SipMainInfo* ctx);
int KorvSip_Bye(SipMainInfo* ctx);
int KorvSip_Rtp_PlayVoice(SipMainInfo* ctx, int type, int size, const void* data);
int KorvSip_Rtp_StoppablePlayVoice(SipMainInfo* ctx, int type, int size, const void* data, KorvSipInputPB* input);

/* ---- presence ---- */
int KorvSip_Get_Presence(SipMainInfo* ctx);
int KorvSip_Get_Presence_forTel(SipMainInfo* ctx);

#pragma GCC visibility pop
#ifdef __cplusplus
}
#endif
#endif
