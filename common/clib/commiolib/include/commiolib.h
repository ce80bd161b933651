/* commiolib: one way to wait on and move fixed-size records over message
 * pipes, serial lines, TCP lines (plain or TLS) and events.
 *
 * A channel is an int handle, -1 for none. The callers' pattern: create or
 * open the channels once; then in a loop KOR_SIM_FD_ZERO, KOR_SIM_FD_SET for
 * each channel, KOR_SIM_SELECT, KOR_SIM_FD_ISSET and KOR_SIM_READ of a whole
 * record from each ready one. After a failure, KORGetIOErrorName/Func/Code
 * of the channel (or KORGetSELECTError... of the set) tell what failed.
 *
 * Codes reported as "system errors" are errno values; a TCP line reports
 * the socklib result codes of the shared table instead (1205 when the peer
 * has disconnected). */
#ifndef KORV_COMMIOLIB_H
#define KORV_COMMIOLIB_H

#include <stdint.h>
#include <sys/time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KOR_SIM_SETSIZE 64

/* A select set, allocated by the caller. */
typedef struct KorSimFdSet {
  int32_t count;      /* channels in the set (at most 64) */
  int32_t ready;      /* index of the last channel found ready, -1 when none */
  int32_t accepted;   /* 1 once a server pipe of the set accepted a client (never cleared) */
  uint32_t mask[2];   /* bit i of word i/32: channel i is ready */
  int32_t error;      /* index of the channel whose I/O failed in the last select, -1 */
  int32_t fds[KOR_SIM_SETSIZE];
} KorSimFdSet;

/* Line protocols of KOROpenCOM. */
enum { KOR_LINE_SERIAL = 0, KOR_LINE_TCP = 1, KOR_LINE_TLS = 2 };

/* Flags of KORCancelIO for pipes. */
enum { KOR_CANCEL_READ = 1, KOR_CANCEL_WRITE = 2, KOR_CANCEL_CONNECT = 4 };

#ifndef KOR_SECURITY_ATTRIBUTES_DEFINED
#define KOR_SECURITY_ATTRIBUTES_DEFINED
/* Kept for the callers' sake: objects are always open to the service group. */
typedef struct KOR_SECURITY_ATTRIBUTES {
  uint32_t nLength;
  void* lpSecurityDescriptor; /* release with free() */
  int32_t bInheritHandle;
} KOR_SECURITY_ATTRIBUTES;
#endif

/* Lines. Serial: the device path, opened exclusively (EBUSY while another
 * process holds it), raw 9600 8N1 until the caller sets it up through the
 * descriptor of KORGetHandle. TCP and TLS: the host is the text after the
 * first four characters of the name ("TCP:192.168.1.20"), port 50000; TLS
 * verifies the server as socklib does (see KS_Sock_SetOption: a pinned
 * certificate or CA file set as the process default applies). bufferSize:
 * the most a select reads ahead. -1 on failure with errno set (for TCP and
 * TLS to the socklib code, 1201 when the name cannot be resolved). */
int KOROpenCOM(const char* deviceName, int bufferSize, int protocol);
int KORCloseCOM(int channel);
/* The descriptor behind the channel: serial device, socket, pipe connection
 * (or its listening socket while it waits for a client), or for an event
 * the descriptor that becomes readable when it may have been set. -1 for a
 * bad channel. */
int KORGetHandle(int channel);

/* Events. create 1: a manual-reset event, not set; with a name it is the
 * named event every process of the installation shares, without one a
 * private event. create 0: opens an existing named event (-1 when none). */
int KOROpenEvent(const char* name, int create);
/* A channel that is ready while the descriptor is readable (a pidfd of a
 * child, an eventfd a thread writes when it ends, ...). The channel keeps a
 * duplicate: the caller's descriptor stays the caller's. */
int KORInitEvent(int fd);
void KORCloseEvent(int channel);
/* Set, reset and wait for an event channel (the platform has no SetEvent
 * on a bare descriptor). Set/Reset give 1 or 0. Wait gives 0 when it is
 * set, 258 on time-out, -1 on failure; milliseconds 0xFFFFFFFF: no limit. */
int KORSetEvent(int channel);
int KORResetEvent(int channel);
int KORWaitEvent(int channel, uint32_t milliseconds);

/* Pipes. Names without any prefix ("korvane_tel_dmain_nrb"). Only peers
 * of the service account, root or the korvane group get through. On
 * failure -1, errno set and *failedStep (may be null) names the step. */
int KORCreatePipe(const char* name, int recordSize, int oneShot, const char** failedStep);
int KOROpenPipe(const char* name, int recordSize, int oneShot, const char** failedStep);
/* Closes either side; 0 and -1 are ignored. */
void KORClosePipe(int channel);

void KOR_SIM_FD_ZERO(KorSimFdSet* set);
void KOR_SIM_FD_SET(int channel, KorSimFdSet* set);
int KOR_SIM_FD_ISSET(int channel, const KorSimFdSet* set);
/* 1 when at least one channel is ready, 0 on time-out, -1 on failure.
 * timeout null: no limit. The count and the two further sets are ignored. */
int KOR_SIM_SELECT(int count, KorSimFdSet* readSet, void* writeSet, void* exceptSet,
                   const struct timeval* timeout);
/* Bytes delivered, or -1. Fewer than are waiting leaves the rest for the
 * next read. A one-shot client pipe is closed after the read. */
int KOR_SIM_READ(int channel, void* buffer, int size);
/* Bytes written, or -1. A one-shot client pipe is closed after the write. */
int KOR_SIM_WRITE(int channel, const void* data, int size);
/* Bytes written, 0 while the write is still outstanding after 1,000 ms (call
 * again to go on waiting for it), or -1. */
int KOR_SIM_WRITEOVLAP(int channel, const void* data, int size);

int KORCancelIO_COM(int channel);
int KORCancelIO(int channel, int flags);

const char* KORGetIOErrorName(int channel);
const char* KORGetIOErrorFunc(int channel);
int KORGetIOErrorCode(int channel);
const char* KORGetSELECTErrorName(const KorSimFdSet* set);
const char* KORGetSELECTErrorFunc(const KorSimFdSet* set);
int KORGetSELECTErrorCode(const KorSimFdSet* set);

/* The logcore handle (KorvLogHandle) for the TCP lines' messages; gives it back. */
void* KORSetKssLogHandle(void* logHandle);
/* Fills the record (length 12, a zeroed 20-byte descriptor to free(), not
 * inherited): 1, or 0. */
int InitFreeSa(KOR_SECURITY_ATTRIBUTES* sa);

#ifdef __cplusplus
}

namespace korv {
class SerialPort;
}
/* The serial port of a serial line channel (modem lines, purge, settings),
 * null for any other channel. Valid until the channel is closed. */
korv::SerialPort* KORGetSerialPort(int channel);
#endif

#endif
