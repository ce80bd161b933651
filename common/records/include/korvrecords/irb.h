/* The network monitor's record (IRB) on the notification service's duplex
 * pipe "korvane_tel_isd_in", in both directions.
 *
 * Fixed 720 bytes, little-endian, 32-bit integers, texts NUL-terminated in
 * CP932. Kinds: 0 set-up result (monitor to service: status 0 done or -1
 * failed with the error code, and a text at irb_result); 1 a host's state
 * changed (monitor to service: group key, host text, host name); 2 and 3 a
 * status check (service to monitor with the host name and address; the
 * monitor answers with the same kind and the host's state code as a 32-bit
 * integer at irb_result; 3 also writes a statistics record). Every other
 * byte is zero. */
#ifndef KORVRECORDS_IRB_H
#define KORVRECORDS_IRB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KORV_IRB_PIPE_NAME "korvane_tel_isd_in"
#define KORV_IRB_SIZE 720

enum {
  KORV_IRB_SETUP = 0,
  KORV_IRB_HOST_NOTIFY = 1,
  KORV_IRB_STATUS_CHECK = 2,
  KORV_IRB_RECORD = 3
};

/* Set-up error codes (irb_code with irb_status -1). */
enum { KORV_IRB_E_THREAD = 34, KORV_IRB_E_NODE_LIBRARY = 37 };

#pragma pack(push, 1)
typedef struct KorvIrb {
  int32_t irb_type;
  int32_t irb_status;
  int32_t irb_code;
  char Key[64];
  char HostName[257];
  char IPHostName[259];
  unsigned char irb_result[128];
} KorvIrb;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(KorvIrb) == KORV_IRB_SIZE, "IRB size");
static_assert(offsetof(KorvIrb, irb_status) == 4 && offsetof(KorvIrb, irb_code) == 8 &&
                  offsetof(KorvIrb, Key) == 12 && offsetof(KorvIrb, HostName) == 76 &&
                  offsetof(KorvIrb, IPHostName) == 333 && offsetof(KorvIrb, irb_result) == 592,
              "IRB layout");
}
#else
_Static_assert(sizeof(KorvIrb) == KORV_IRB_SIZE, "IRB size");
#endif

#endif
