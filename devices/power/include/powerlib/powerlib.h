/* powerlib: the power of other machines and their load.
 *
 * - Windows computers: shut down, reboot and cancel through the remote
 *   shutdown service (net rpc shutdown / abortshutdown of samba-common-bin,
 *   the account handed over in a credentials file that only the child can
 *   read, never on a command line); wake them with a Wake-on-LAN packet.
 * - SNMP host resources (net-snmp): processor load and the storage table.
 * - Remote power controllers: outlets on, off or rebooted, and their states,
 *   over TCP (a password log-in dialogue) or a COM port (38400 7N1).
 *
 * Results: 0, the shared codes (1000 unexpected, 1001 no memory, 1002 too
 * long, 1003 not found, 1004 bad format, 1005 no file, 1006 time-out, 1008
 * not supported, 1009 I/O error, 1011 access denied, 1013 host not
 * reachable, 1201 the host's name does not resolve, 9000 internal, 9001 null argument, 9002 invalid argument, 9003
 * not initialised), or the codes below. Debug lines "powerlib> ..." go to
 * the caller's log under the mutex "KorvanePowerlibDebugLogMutex".
 */
#ifndef KORV_POWERLIB_H
#define KORV_POWERLIB_H

#include <stdint.h>

#include "logcore.h"

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

enum {
  POWERLIB_E_IN_PROGRESS = 4,      /* shutdown already in progress / none to cancel */
  POWERLIB_E_SNMP_SESSION = 2000,  /* no SNMP session */
  POWERLIB_E_SNMP_REQUEST = 2001,  /* a GetNext request failed */
  POWERLIB_E_SNMP_STATUS = 2002,   /* the agent answered an error status */
  POWERLIB_E_SNMP_NODATA = 2003,   /* no variable / no value of the wanted kind */
  POWERLIB_E_LOGON = 2004,         /* account or controller password refused */
  POWERLIB_E_NO_DEVICE = 2005,     /* nothing on the COM port, or it went away */
  POWERLIB_E_SOME_OUTLETS = 2006,
  POWERLIB_E_ALL_OUTLETS = 2007,
  POWERLIB_E_BUFFER_FULL = 2008,
  POWERLIB_E_LOCK_TIMEOUT = 2009,
  POWERLIB_E_LOCKED = 2010,        /* the target needs the force flag */
  POWERLIB_E_NOT_READY = 2011,
  POWERLIB_E_NOT_IMPLEMENTED = 2012
};

#define POWERLIB_NO_REASON 0xFFFFFFFFu

/* One row of the storage table (hrStorageEntry). */
typedef struct PowerStorageEntry {
  int32_t type; /* 2 RAM, 3 virtual memory, 4 fixed disk, ... 10 network disk, 1 other */
  char* description;
  int32_t allocationUnit;
  int32_t size;
  int32_t used;
  int32_t allocationFailures;
} PowerStorageEntry;

/* lockWaitMs -1: no limit. ioTimeoutMs >= 0 (9002 otherwise). */
int Powerlib_Init(KorvLogHandle log, int lockWaitMs, int ioTimeoutMs);
void Powerlib_Term(void);

/* action 2 shut down, 3 reboot; message null: the default; delay 0-315359999 s. */
int Powerlib_WinShutdown(const char* host, const char* user, const char* password, int action,
                         const char* message, int delay, uint32_t reason, int force);
int Powerlib_WinCancelShutdown(const char* host, const char* user, const char* password);
/* Index 0-12; POWERLIB_NO_REASON otherwise. */
uint32_t Powerlib_GetSystemReasonCode(int index);
/* mac "aa:bb:cc:dd:ee:ff" or with hyphens; host null: broadcast. */
int Powerlib_WakeOnLAN(const char* mac, const char* host, int port);

/* community null: "public". *percent is -1 until a value is found. */
int Powerlib_WinGetCpuUsage(const char* host, const char* community, int* percent);
PowerStorageEntry* Powerlib_SnmpQueryStorageInfo(const char* host, const char* community, int* count, int* code);
void Powerlib_SnmpFreeStorageInfo(PowerStorageEntry* table, int count);
int Powerlib_SnmpCalcStorageUsage(const PowerStorageEntry* table, int index, int* percent);

/* host null: the COM port. action 1 power up, 3 reboot, other power down. */
int Powerlib_RcShutdown(const char* host, int port, int com, const char* password, const int* outlets, int count,
                        int action);
/* states: room for *count states (0 off, 1 on); *count gets the number delivered. */
int Powerlib_RcGetPowerStatus(const char* host, int port, int com, const char* password, int* states, int* count);

#pragma GCC visibility pop
#ifdef __cplusplus
}
#endif
#endif
