/* drvinfolib: the services and drivers of this machine as one list.
 *
 * Services are the systemd service units (korv/unitctl.h): name = unit name
 * without ".service", display name = the unit's description (its name when
 * it has none); state 4 running (active, reloading), 2 start pending
 * (activating), 3 stop pending (deactivating), 1 stopped (inactive, failed,
 * or only on file); start type 2 enabled, 4 disabled, 3 static and others.
 *
 * Drivers are kernel modules (see KorSetDriverInfoRoot).
 *
 * KorGetServiceDriverInfoList fills *head with a new list of the kinds in
 * typeMask (service types: 0x10 own process, 0x20 shared process = service
 * units; 0x01 kernel driver, 0x02 file system driver = modules), sorted by
 * name; non-zero on success, 0 with errno set when a source could not be
 * read. FreeServiceDriverInfoList frees a whole list (null is fine). */
#ifndef KORV_DRVINFOLIB_H
#define KORV_DRVINFOLIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KorServiceDriverInfo {
  char* lpServiceName;
  char* lpDisplayName;
  /* the status record */
  uint32_t dwServiceType;
  uint32_t dwCurrentState;
  uint32_t dwControlsAccepted;
  uint32_t dwWin32ExitCode;
  uint32_t dwServiceSpecificExitCode;
  uint32_t dwCheckPoint;
  uint32_t dwWaitHint;
  /* the configuration */
  uint32_t dwConfigServiceType;
  uint32_t dwStartType;
  uint32_t dwErrorControl;
  char* lpBinaryPathName;
  char* lpLoadOrderGroup;
  uint32_t dwTagId;
  char* lpDependencies;
  char* lpServiceStartName;
  char* lpConfigDisplayName;
  struct KorServiceDriverInfo* next;
} KorServiceDriverInfo;

#define KOR_SERVICE_KERNEL_DRIVER 0x01u
#define KOR_SERVICE_FILE_SYSTEM_DRIVER 0x02u
#define KOR_SERVICE_WIN32_OWN_PROCESS 0x10u
#define KOR_SERVICE_WIN32_SHARE_PROCESS 0x20u

int KorGetServiceDriverInfoList(KorServiceDriverInfo** head, uint32_t typeMask);
void FreeServiceDriverInfoList(KorServiceDriverInfo* head);

#ifdef __cplusplus
}
#endif

#endif
