/* presenceclient: the presence state of IP telephones for the presence
 * viewer. One SIP fetch per StartPresenceProc (SUBSCRIBE with Expires 0,
 * the NOTIFY it brings, one digest challenge answered with the password of
 * the configured SIP server of that address); the last state is kept per
 * telephone for GetPresenceBasicStatus.
 *
 * States: 0 present (basic "open"), 1 absent ("closed"), 2 not known (no
 * answer, refused, no usable document), 3 not asked yet.
 * Results: 0 success (the state is set); 9001 an argument missing; 9002 a
 * text not of the form asked for; 9003 not initialised; 1007 no state kept
 * for the key; otherwise the error of the SIP exchange (1006 time-out, a
 * status 20000 + SIP code for a refusal).
 *
 * Each exchange ends within the SipUA value NetworkRecvWaitTime (seconds,
 * default 10). The debug log "prsclient.log" never shows a password.
 */
#ifndef KORV_PRESENCECLIENT_H
#define KORV_PRESENCECLIENT_H

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

enum { KORV_PRS_PRESENT = 0, KORV_PRS_ABSENT = 1, KORV_PRS_FAILED = 2, KORV_PRS_PENDING = 3 };

int InitPresenceBasicStatus(void);
/* uri: user@host:port of the telephone ("sip:" may lead); server: host:port. */
int StartPresenceProc(const char* uri, const char* server, int* state);
/* key: the telephone as user@host, with or without the port. */
int GetPresenceBasicStatus(const char* key, int* state);
int TermPresenceBasicStatus(void);

#pragma GCC visibility pop
#ifdef __cplusplus
}
#endif
#endif
