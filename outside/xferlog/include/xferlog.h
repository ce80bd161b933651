/* xferlog: the import/export log that the administration program shows.
 * Each call formats one message (printf rules) and appends it as one line
 * to the log "ImExLog" of the installation (logcore). */
#ifndef KORV_XFERLOG_H
#define KORV_XFERLOG_H

#ifdef __cplusplus
extern "C" {
#endif

int KORImExLogOut(const char* format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 1, 2)))
#endif
    ;

#ifdef __cplusplus
}
#endif

#endif
