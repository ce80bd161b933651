/* pinglib: ICMP and ICMPv6 echo to a list of hosts at once.
 *
 * A caller creates a ping context for its targets, begins it, waits for it
 * and reads one result per target. One send thread sends the echo requests
 * pass after pass to every target that has not answered yet; one receive
 * thread per address family matches the replies (by identifier, sequence
 * and the request's payload). A run ends when every resolvable target has
 * answered, when the passes are used up (the pause after the last pass
 * included), when the caller ends it, or when the service stop event
 * "KorvaneServiceStopEvent" is set.
 *
 * Sockets: raw ICMP sockets (root or CAP_NET_RAW); where those are refused,
 * the unprivileged ICMP datagram sockets (net.ipv4.ping_group_range).
 */
#ifndef KORV_PINGLIB_H
#define KORV_PINGLIB_H

#include <stdint.h>

#include "kobjlib.h"
#include "logcore.h"

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

/* Result status of a target. */
enum {
  KS_PING_NO_REPLY = 0,
  KS_PING_REPLIED = 1,
  KS_PING_UNRESOLVED = 255 /* the name gives no IPv4 or IPv6 address */
};

/* Result codes beside the shared ones. */
enum {
  KS_PING_E_WAIT_FAILED = 9999,
  KS_PING_TIMEDOUT = 10060 /* the send thread used up its passes */
};

typedef struct KS_PING_RESULT {
  uint8_t status; /* KS_PING_NO_REPLY, KS_PING_REPLIED or KS_PING_UNRESOLVED */
  uint8_t type;   /* ICMP type of the reply: 0 (IPv4) or 129 (IPv6) */
  uint8_t code;   /* ICMP code of the reply */
  uint8_t family; /* address family of the reply: 4 or 6; 0 before a reply */
  uint32_t delay; /* milliseconds from the answered request to its reply */
} KS_PING_RESULT;

/* Where the run logs; zero-filled means "no log". With hLog each line goes
 * straight to that log. Otherwise, with logFile, the file is opened through
 * logcore (settings of the kind "System") for each line, under the mutex
 * hMutex or, when that is 0, the mutex named mutexName (when given). */
typedef struct KS_PING_LOG {
  KorvLogHandle hLog;
  KorvHandle hMutex;
  const char* logFile;
  const char* mutexName;
  int32_t outPID;  /* logcore entry 8 on each open */
  int32_t outTID;  /* logcore entry 9 */
  int32_t outMSec; /* logcore entry 12 */
} KS_PING_LOG;

/* Called from a receive thread once per target, at its first reply. */
typedef void (*KS_PING_CALLBACK)(void* value, int index, const KS_PING_RESULT* result);

typedef struct KS_PING KS_PING;

/* targets: host names or numeric addresses (copied). pauseRequestMs >= 0:
 * pause after each target's requests; pausePassMs > 0: pause after each
 * pass, also the reply time-out of a pass; passes >= 0. callback may be
 * null; log may be null (copied). Null for bad arguments or when the run's
 * objects cannot be made. */
KS_PING* KS_Ping_Create(const char* const* targets, int count, int pauseRequestMs, int pausePassMs, int passes,
                        KS_PING_CALLBACK callback, void* callbackValue, const KS_PING_LOG* log);
/* Resolves every target, opens the sockets and starts the threads: 0 (also
 * when the run was ended during resolution), the system error when no IPv4
 * socket can be opened, 1001 when a thread cannot be started, 9003 when the
 * run was begun before, 9000 for no context. An IPv6 socket that cannot be
 * opened only leaves IPv6 addresses out. */
int KS_Ping_Begin(KS_PING* ping);
/* 0 when every thread has ended (or none runs), 1006 on time-out, 9001 for a
 * negative time other than -1 (no limit), 9000 for no context. */
int KS_Ping_Wait(KS_PING* ping, int milliseconds);
/* Ends the run, waits for its threads and closes the sockets: 0, 9000 for no context. */
int KS_Ping_End(KS_PING* ping);
/* The target's result (owned by the context), null for an index outside the list. */
const KS_PING_RESULT* KS_Ping_GetResult(KS_PING* ping, int index);
/* Ends the run when it still goes and frees the context. */
void KS_Ping_Free(KS_PING* ping);

/* 1 when the target (a name or a numeric address) gives an IPv4 or IPv6
 * address now, as a ping would look it up; 0 when it would be
 * KS_PING_UNRESOLVED. For the editors, which warn of such a name. */
int KS_Ping_Resolves(const char* target);

#pragma GCC visibility pop
#ifdef __cplusplus
}
#endif

#endif /* KORV_PINGLIB_H */
