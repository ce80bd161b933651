/* nethold: hold (suspend) and release network monitoring of hosts.
 *
 * KORNetmonHold and KORNetmonRelease check the operator (as dialcancel
 * does: the user file, or the pager reception file) and write one control
 * record (CRB, mode 12, korvrecords/crb.h) on the pipe
 * "korvane_tel_dmain_crb"; the notification service then writes the hold
 * file. A host text ending in "*" names every host whose name begins with
 * the text before it; "*" alone names every host.
 *
 * The hold file is service/netmon_hd.dat of the installation: section
 * NetMonHold, one key per held host (its name as given) with the value "1".
 * isKORNetmonHold and KORNetmonShowHold read it.
 *
 * Hold and release answer non-zero when the service took the record, else 0
 * with the calling thread's last error (kobjlib KorvGetLastError):
 *   0x20000001 the service is not there or did not take the record
 *   0x20000002 user name or password not registered or wrong
 *   0x20000004 the host text is empty, too long (259 CP932 bytes) or not
 *              something a host name can be (line breaks, '=', '[', ']')
 * Texts are UTF-8. */
#ifndef KORV_NETHOLD_H
#define KORV_NETHOLD_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KORV_NETHOLD_E_NOSERVICE 0x20000001u
#define KORV_NETHOLD_E_OPERATOR 0x20000002u
#define KORV_NETHOLD_E_BUFFER 0x20000003u
#define KORV_NETHOLD_E_BADARG 0x20000004u

int KORNetmonHold(const char* host, const char* user, const char* password);
int KORNetmonRelease(const char* host, const char* user, const char* password);

/* 1 when monitoring of the host is held, 0 when it is not, -1 when the
 * question cannot be answered (no host, no installation folder, hold file
 * unreadable). Host names match without regard to ASCII letter case. */
int isKORNetmonHold(const char* host);

/* Fills buffer with the held hosts, each followed by a zero byte, and one
 * more zero byte at the end (an empty list is a single zero byte). Non-zero
 * on success; 0 with last error 0x20000003 when the buffer is too small,
 * 0x20000004 for a null buffer or size 0, ENOENT when the installation
 * folder is unknown. */
int KORNetmonShowHold(char* buffer, size_t size);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* KORV_NETHOLD_H */
