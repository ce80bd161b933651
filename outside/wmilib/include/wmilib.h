/* wmilib: the load of a computer for the power monitor: processor load,
 * physical and virtual memory use and the use of one drive, in percent.
 * Entries, by ordinal:
 *   1 KorWMI_Init           opens a session (optional log)
 *   2 KorWMI_Term           ends a session
 *   3 KorWMI_ConnectServer  connects the session to a computer
 *   4 KorWMI_GetDiskInfo    use of one drive
 *   5 KorWMI_GetCpuUsage    processor load
 *   6 KorWMI_GetMemoryInfo  physical and virtual memory use
 *
 * This system answers for itself only: the local computer (no host, an
 * empty one, "localhost", its own name or one of its own addresses) is
 * measured from /proc/stat, /proc/meminfo and statvfs. Credentials for the
 * local computer are refused with the last error KORWMI_E_LOCAL_HOST (the
 * caller then connects without them); any other computer cannot be asked
 * from here: the connection fails with KORWMI_E_REMOTE_UNSUPPORTED.
 *
 * Drives: "C:" (or "C") is the system drive, the root file system; a drive
 * given as an absolute path ("/var", a trailing ':' ignored) is the file
 * system holding that path. Other letters are not found (1003).
 *
 * Results: non-zero success, 0 failure with the thread's last error
 * (KorvGetLastError of kobjlib) telling why: 9001 a null argument, 9003 not
 * connected, 1003 no such drive, 1009 a system file could not be read, or
 * the codes below. A session is used by one thread at a time.
 */
#ifndef KORV_WMILIB_H
#define KORV_WMILIB_H

#include <stdint.h>

#include "logcore.h"

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

enum {
  KORWMI_E_LOCAL_HOST = 0x200003EF,          /* credentials given for the local computer */
  KORWMI_E_REMOTE_UNSUPPORTED = 0x200003F0,  /* another computer cannot be asked from here */
};

/* What a query fills; -1 where it has no figure. Sizes in bytes. */
typedef struct KORWMI_COMINFO {
  int32_t cpuUsage;
  int32_t diskUsage;
  int32_t physMemUsage;
  int32_t virtMemUsage;
  uint64_t diskTotal, diskFree;
  uint64_t physTotal, physFree;
  uint64_t virtTotal, virtFree;
} KORWMI_COMINFO;

typedef struct KorWmiSession KorWmiSession;

int KorWMI_Init(KorvLogHandle log, KorWmiSession** session);
void KorWMI_Term(KorWmiSession* session);
/* host null (or the local computer) and no credentials: the local computer. */
int KorWMI_ConnectServer(KorWmiSession* session, const char* host, const char* user, const char* password,
                         const char* domain);
int KorWMI_GetDiskInfo(KorWmiSession* session, const char* drive, KORWMI_COMINFO* info);
/* Two readings of /proc/stat half a second apart. */
int KorWMI_GetCpuUsage(KorWmiSession* session, KORWMI_COMINFO* info);
int KorWMI_GetMemoryInfo(KorWmiSession* session, KORWMI_COMINFO* info);

#pragma GCC visibility pop
#ifdef __cplusplus
}
#endif
#endif
