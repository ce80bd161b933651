/* pingdll: one host pinged for the ping sender, looked up by name
 * (DoPingOperation) after the library is loaded at run time.
 *
 * DoPingOperation (node, count, result): sends up to `count` ICMP echo
 * requests (one a second, at least one) to the node through pinglib until
 * one is answered. 1 when the node answered, 0 when it did not or its name
 * gave no address. The result record (may be null) gets the details.
 */
#ifndef KORV_PINGDLL_H
#define KORV_PINGDLL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

/* Result status values. */
#define PINGDLL_NO_REPLY 0
#define PINGDLL_REPLIED 1
#define PINGDLL_UNRESOLVED 255 /* the name gives no address: neither answered nor silent */

typedef struct PingDllResult {
  int32_t status;  /* 0 no reply, 1 replied, 255 name not resolved, -1 the ping could not run */
  int32_t family;  /* 4 or 6 once answered */
  uint32_t delay;  /* milliseconds from the answered request to its reply */
} PingDllResult;

typedef int (*DoPingOperationFn)(const char* node, int count, PingDllResult* result);
int DoPingOperation(const char* node, int count, PingDllResult* result);

#pragma GCC visibility pop
#ifdef __cplusplus
}
#endif
#endif
