/* msgidlib: notification of numbered product messages found by the message
 * monitor, by the per-message-ID rules of its settings.
 *
 * CallMeMain is called once per detected line; each call reads its rules and
 * settings afresh, notifies, traces to "korcalme.log" and keeps no state.
 * Programs are started (or handed to the notification service through
 * cmdqueue) as argument vectors; they are looked up in the "program" folder
 * of the installation. */
#ifndef KORV_MSGIDLIB_H
#define KORV_MSGIDLIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* line: the message line (UTF-8), "[yyyy/mm/dd hh:mm:ss] NNN-L text";
 * unused: any value; root: the registry root of monitorKey (0x80000002 for
 * HKEY_LOCAL_MACHINE, 0x80000001 for HKEY_CURRENT_USER); monitorKey: the
 * message monitor's settings key; itemKey: the subkey of the monitored item.
 * 1 when a rule entry matched and the notification step ran, else 0. */
__attribute__((visibility("default"))) int CallMeMain(const char* line, intptr_t unused,
                                                      uintptr_t root, const char* monitorKey,
                                                      const char* itemKey);

#ifdef __cplusplus
}
#endif

#endif /* KORV_MSGIDLIB_H */
