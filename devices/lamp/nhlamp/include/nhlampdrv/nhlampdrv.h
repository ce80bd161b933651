/* nhlampdrv: the NH-series network patrol lamp (five lamps and a buzzer)
 * over TCP. Each call opens its own connection, holds the device lock
 * "nhlampdrv_IP<numeric address>.lock" while it talks to the lamp, sends
 * one or two messages ("XX" 'S'|'C' 0 length:2 [6 state bytes]) and waits
 * for ACK (0x06) or NAK (0x15).
 *
 * States, in the order red, yellow, green, blue, white, buzzer. Lamps:
 * 0 off, 1 on, 2 blink 1, 3 blink 2, 9 keep (anything else is sent as 9).
 * Buzzer: 0 off, 1-4 pattern, 9 keep (anything else is sent as 9).
 *
 * Results: 0 or a code of the shared table, and of this library 1020 NAK,
 * 1021 the lamp closed the connection, 1022 no host or a name that does not
 * resolve. Settings: section "Commnication" of <install>/program/
 * nhlampdrv.ini: timeoutOfConnect (10), retry (5), retryinterval (0),
 * timeout (1), seconds and counts.
 */
#ifndef KORV_NHLAMPDRV_H
#define KORV_NHLAMPDRV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

enum { NHLAMP_E_NAK = 1020, NHLAMP_E_DISCONNECT = 1021, NHLAMP_E_NAME_RESOLVE = 1022 };

/* service: a port number or a services name; null or empty: "netlampdrv".
 * seconds > 0: switch off again what was switched on after that long. */
int Nhlampdrv_Action(const char* host, const char* service, int seconds, const int32_t* states);
int Nhlampdrv_AllClear(const char* host, const char* service);

/* The debug log nhlampdrvdbg.log: open (0, 1000 no mutex, 1007 no log),
 * close, one line (nothing while closed or for a format starting "#"). */
int Nhlampdrv_LogInit(void);
void Nhlampdrv_LogClose(void);
void Nhlampdrv_LogDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
/* One line of the relay-driver log from the logmsglib text of the number. */
void Nhlampdrv_LogRelayDrv(int number, ...);
/* Kept for the callers; writes nothing. */
void Nhlampdrv_LogPublic(int status, ...);
/* This library's name of a result code ("(UNKNOWN_CODE)" for others). */
const char* Nhlampdrv_ErrorName(int code);

#pragma GCC visibility pop
#ifdef __cplusplus
}
#endif
#endif
