/* svcctllib: start, stop and status of the product service.
 *
 * The product service is the service wrapper `korvanesvc`. It and this
 * library meet through files under <system root>/run and one named event:
 *
 *   korvanesvc.lock    an fcntl write lock on it is held by the running
 *                      service for its whole life (the kernel drops it when
 *                      the process dies, so a crashed service reads as
 *                      stopped); the lock holder's pid names the service.
 *   korvanesvc.status  one line "state wait-hint pid exit-code check-point",
 *                      replaced whole (temporary file and rename) by the
 *                      service; only believed while its pid holds the lock.
 *   "KorvaneServiceStopEvent"  named event, manual reset: KorvSrvcStop sets
 *                      it; the service reset it when it registered.
 *
 * The service side is the KorvSvc* entries below: korvanesvc registers as
 * soon as it starts (state start pending), reports running once it runs,
 * waits on the stop event, reports stop pending and unregisters at the end.
 *
 * Where the system's unit `korvane.service` serves the system root (the
 * package's /var/lib/korvane, or any root on the test bus of
 * KORVANE_SYSTEMD_BUS), KorvSrvcStart and KorvSrvcStop go through the
 * service manager (systemctl start/stop korvane): the unit runs the service
 * as its account, and the package's polkit rule lets members of the group
 * korvane ask for it. The group ID is left in <system root>/run/
 * korvanesvc.group, which korvanesvc started without one takes.
 *
 * Without the unit, KorvSrvcStart finds `korvanesvc` in the installation's
 * "program" folder (PATH00), else beside the running program, else on
 * PATH, and starts it detached, in a session of its own, with the group ID
 * (when given) and the further arguments as its arguments; only root and the
 * service account may (another account is refused, KorvSrvcRefusal saying
 * why). Either way it reports success only once the service runs (or, having
 * run, ended without an error).
 *
 * Errors are the platform's service-control error numbers, below. Every
 * entry returns non-zero on success; on failure the error is set.
 *
 * Entry numbers: 1 KorvSrvcStart, 2 KorvSrvcStop, 3 KorvGetSrvcStatus.
 */
#ifndef KORV_SVCCTLLIB_H
#define KORV_SVCCTLLIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The service status record: the platform's layout, seven 32-bit words. */
typedef struct KorvServiceStatus {
  uint32_t dwServiceType;
  uint32_t dwCurrentState;
  uint32_t dwControlsAccepted;
  uint32_t dwWin32ExitCode;
  uint32_t dwServiceSpecificExitCode;
  uint32_t dwCheckPoint;
  uint32_t dwWaitHint; /* milliseconds */
} KorvServiceStatus;

#define KORV_SERVICE_WIN32_OWN_PROCESS 0x00000010u
#define KORV_SERVICE_ACCEPT_STOP 0x00000001u

enum {
  KORV_SERVICE_STOPPED = 1,
  KORV_SERVICE_START_PENDING = 2,
  KORV_SERVICE_STOP_PENDING = 3,
  KORV_SERVICE_RUNNING = 4,
};

enum {
  KORV_SVC_OK = 0,
  KORV_SVC_ERROR_ACCESS_DENIED = 5,         /* no access to the service's files or event */
  KORV_SVC_ERROR_INVALID_NAME = 123,        /* a group ID that is not three digits */
  KORV_SVC_ERROR_REQUEST_TIMEOUT = 1053,    /* no answer to start or stop within the bound */
  KORV_SVC_ERROR_ALREADY_RUNNING = 1056,    /* start while the service runs (in any state) */
  KORV_SVC_ERROR_DOES_NOT_EXIST = 1060,     /* no korvanesvc program found */
  KORV_SVC_ERROR_CANNOT_ACCEPT_CTRL = 1061, /* stop while it is starting or stopping */
  KORV_SVC_ERROR_NOT_ACTIVE = 1062,         /* stop while it is stopped */
  KORV_SVC_ERROR_PROCESS_ABORTED = 1067,    /* it ended before it registered */
  KORV_SVC_ERROR_LOGON_FAILED = 1069,       /* it could not take on its account (service's own report) */
};

#define KORV_SERVICE_STOP_EVENT "KorvaneServiceStopEvent"
/* Held by the running service process for its life (one per system root). */
#define KORV_SERVICE_INSTANCE_MUTEX "KorvaneServiceInstanceMutex"
/* The wrapper's PID, in the environment of the service process it starts. */
#define KORV_SERVICE_WRAPPER_PID_ENV "KORVANESVC_PID"
/* The service process's PID, in the environment of the programs it starts. */
#define KORV_SERVICE_PID_ENV "KORVANE_SERVICE_PID"
/* A program the service starts that holds ports sets the event of this
 * name and its own name ("KorvaneChildReady-agentsvc") once it holds them
 * (or needs none): the service's start waits for it before it says it runs.
 * Made and reset by the service before the program starts. */
#define KORV_CHILD_READY_EVENT_PREFIX "KorvaneChildReady-"
/* Sets that event for the program name: it holds its ports (or needs none).
 * False when the event could not be made (errno). */
int KorvChildSayReady(const char* name);
/* The exit code of such a program that could not take its port because
 * another process holds it: the program alone ends, said, never the service. */
#define KORV_CHILD_PORT_IN_USE 4

/* After a registration that failed: the file or object it could not make
 * and why ("/root/run/korvanesvc.status.42: No space left on device"),
 * empty when it failed otherwise. */
const char* KorvSvcRegisterFailure(void);

/* Entry 1. groupId null or empty: the service's default group. */
int KorvSrvcStart(const char* groupId, uint32_t* error, uint32_t argc, const char* const* argv);
/* Why the last start or stop of this thread was refused or failed, naming
 * the account and who may ("" when it was not). */
const char* KorvSrvcRefusal(void);
/* Entry 2. Asks the running service to stop and returns once it has taken
 * the request (stop pending or stopped); status gets the state then. */
int KorvSrvcStop(KorvServiceStatus* status, uint32_t* error);
/* Entry 3. */
int KorvGetSrvcStatus(KorvServiceStatus* status, uint32_t* error);

/* The same for another service of the product, named by service (the base
 * of its files under <system root>/run: "<service>.lock", "<service>.status";
 * its stop event "<service>_ServiceStopEvent"); start runs program. */
int KorvSrvcStartNamed(const char* service, const char* program, uint32_t* error, uint32_t argc,
                       const char* const* argv);
int KorvSrvcStopNamed(const char* service, KorvServiceStatus* status, uint32_t* error);
int KorvGetSrvcStatusNamed(const char* service, KorvServiceStatus* status, uint32_t* error);
/* How long start and stop wait for the service's answer (default 30000 ms). */
void KorvSrvcSetControlTimeout(uint32_t milliseconds);

/* ---- the service's side (korvanesvc) ---- */

typedef struct KorvSvcRegistration* KorvSvcHandle;

/* Takes the service lock, resets the stop event and reports start pending.
 * Null with 1056 when another live service holds the lock, 5 without access. */
KorvSvcHandle KorvSvcRegister(uint32_t* error);
/* The same for a named service; its stop event's name into out. */
KorvSvcHandle KorvSvcRegisterNamed(const char* service, uint32_t* error);
void KorvSvcStopEventName(const char* service, char* out, uint32_t size);
/* Reports a state (2, 3 or 4) with its wait hint. Non-zero on success. */
int KorvSvcSetStatus(KorvSvcHandle handle, uint32_t state, uint32_t waitHint);
/* Reports stopped with the exit code (0, or a service-control error number
 * such as 1069), releases the lock and frees the handle. */
void KorvSvcUnregister(KorvSvcHandle handle, uint32_t exitCode);

#ifdef __cplusplus
}

#include <string>

/* The words of a program's line when another process holds its port:
 * "ポート[162]はほかのプログラム(pid 1234 (python3))が使用中です。", the holder as far
 * as /proc shows it ("見つけられません" when it cannot be found). */
std::string KorvPortHeldText(int port, bool udp);
#endif


#endif
