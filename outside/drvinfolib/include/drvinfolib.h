/* drvinfolib: the services and drivers of this machine as one list.
 *
 * Services are the systemd service units (korv/unitctl.h): name = unit name
 * without ".service", display name = the unit's description (its name when
 * it has none); state 4 running (active, reloading), 2 start pending
 * (activating), 3 stop pending (deactivating), 1 stopped (inactive, failed,
 * or only on file); start type 2 enabled, 4 disabled, 3 static and others.
 *
 * Drivers are kernel modules of the running kernel: installed = the modules
 * of <root>/lib/modules/<release>/modules.dep and modules.builtin (release:
 * <root>/proc/sys/kernel/osrelease, else uname); name = file name without
 * ".ko" and compression, "-" read as "_"; state 4 running (loaded: "Live" in
 * <root>/proc/modules, or built in and present in <root>/sys/module), 2 or 3
 * while loading or unloading, 1 stopped (installed, not loaded); display
 * name = the module's description (libkmod), else its name; start type 0
 * built in, 2 listed in modules-load.d or <root>/etc/modules, 4 blacklisted
 * in modprobe.d, else 3. A module loaded but not on file counts as installed.
 * The root is "/" unless KorSetDriverInfoRoot (or the environment variable
 * KORVANE_MODULE_ROOT) names another (fixture trees of the tests).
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

void KorSetDriverInfoRoot(const char* root);
int KorGetServiceDriverInfoList(KorServiceDriverInfo** head, uint32_t typeMask);
void FreeServiceDriverInfoList(KorServiceDriverInfo* head);
/* What the last KorGetServiceDriverInfoList of this thread that failed
 * could not read, in words ("<file or source>: <system error text>"); ""
 * after a listing that succeeded. Valid until the thread's next listing. */
const char* KorGetServiceDriverInfoError(void);

#ifdef __cplusplus
}
#endif

#endif
