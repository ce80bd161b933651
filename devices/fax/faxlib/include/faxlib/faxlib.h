/* faxlib: sends one text file as a fax over a Class 1 (T.31) fax modem,
 * driving the T.30 calling side itself (no ECM, MH coding).
 *
 * The caller owns the serial line and lends its descriptor for one send:
 * KSFaxSetComHandle before every KSFaxSend. The library saves the line's
 * termios settings and file status flags, sets its own, restores them at
 * the end of the send and never closes the descriptor.
 *
 * Results are 0 or a fax error code (0x2000xxxx, texts by
 * KSFaxGetMessageText) or a system error code (errno values of the calls
 * that failed; 13, 14, 87 as the page library sets them).
 *
 * Trace logs (logcore, kind "System"): "sfaxs<port>.log" calls,
 * "sfaxe<port>.log" results, "sfaxt<port>.log" the protocol trace.
 *
 * Settings (<product root>\Setting, read at every send): FAX_speed (0-5:
 * 2400 ... 14400), FAX_ModemCmd, FAX_vres (0 normal, 1 fine), FAX_psize
 * (0 A4, 1 B4, 2 A3), FAX_tsi, FAX_ArcTimer1, FAX_ArcTimer2 (seconds). */
#ifndef KORV_FAXLIB_H
#define KORV_FAXLIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

/* Lends the opened line (a descriptor; -1 none) for the next send and sets
 * the port number of the log names. */
void KSFaxSetComHandle(int handle, int port);
/* faxNumber: the dial command ("ATDT0312345678"), or two parts split by one
 * ";". headerFile may be empty. dialResponse receives the last modem answer
 * of the dialling ("CONNECT" on success), cut to its size. */
uint32_t KSFaxSend(const char* faxNumber, const char* textFile, const char* headerFile, char* dialResponse,
                   int dialResponseSize);
/* The text of the last error, cut to size - 1 bytes and terminated (UTF-8). */
void KSFaxGetMessageText(char* buffer, int size);
uint32_t KSFaxGetErrorCode(void);
void KSFaxResetInitATCmd(void);
void KSFaxSetInitATCmd(const char* command);

#pragma GCC visibility pop
#ifdef __cplusplus
}
#endif

#endif
