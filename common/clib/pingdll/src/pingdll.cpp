/*
 * Blocks the caller while a one-target pinglib run goes, then copies the outcome out before
 * freeing the context that owns it.
 */
#include "pingdll.h"

#include "pinglib.h"

// Needed because pinglib's status is copied into the result unconverted.
static_assert(PINGDLL_UNRESOLVED == KS_PING_UNRESOLVED && PINGDLL_REPLIED == KS_PING_REPLIED &&
              PINGDLL_NO_REPLY == KS_PING_NO_REPLY);

extern "C" int DoPingOperation(const char* node, int count, PingDllResult* result) {
  // Status -1 stays for a null or empty node and when a pinglib step fails.
  PingDllResult r{-1, 0, 0};
  int answered = 0;
  if (node && *node) {
    const char* targets[1] = {node};
    KS_PING* ping = KS_Ping_Create(targets, 1, 0, 1000, count > 0 ? count : 1, nullptr, nullptr, nullptr);
    if (ping) {
      if (KS_Ping_Begin(ping) == 0 && KS_Ping_Wait(ping, -1) == 0) {
        if (const KS_PING_RESULT* p = KS_Ping_GetResult(ping, 0)) {
          r.status = p->status;
          r.family = p->family;
          r.delay = p->delay;
          answered = p->status == KS_PING_REPLIED;
        }
      }
      KS_Ping_Free(ping);
    }
  }
  if (result) *result = r;
  return answered ? 1 : 0;
}
