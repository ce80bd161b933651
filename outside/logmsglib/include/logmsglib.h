/* logmsglib: the printf formats of the numbered public log lines that the
 * relay drivers, the lamp commands and the display-board command write.
 *
 * Values each format takes, in order:
 *   1150, 1151, 1155 (serial lamp driver: done, failed, failed on a write
 *   that timed out), 1152, 1153 (network lamp driver and ISA lamp command:
 *   done, failed): d s s s s s  (process id, device, action, maker or kind,
 *   channel or detail, call id).
 *   1156, 1157 (NH-series lamp command: done, failed): d s s s s s s s s
 *   (process id, place, red, yellow, green, blue, white, buzzer, call id).
 *   1160-1163 (display board: line 1 done, line 1 failed, line 2 done,
 *   line 2 failed): d s s s s (process id, target, channel, action, text).
 */
#ifndef KORV_LOGMSGLIB_H
#define KORV_LOGMSGLIB_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Room callers give KorGetLogMessage. */
#define KOR_LOGMSG_MAX 1024

/* Copies the format of the number into buffer (KOR_LOGMSG_MAX bytes) and
 * returns its length; 0 with an empty buffer for an unknown number. */
int KorGetLogMessage(int number, char* buffer);
/* The same with the buffer's size (the text is cut at a character boundary). */
int KorGetLogMessageEx(int number, char* buffer, size_t size);
/* The format itself (static storage), or null. */
const char* KorLogMessageText(int number);

#ifdef __cplusplus
}
#endif
#endif
