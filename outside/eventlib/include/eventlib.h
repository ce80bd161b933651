/* eventlib: the system event log, which is the systemd journal here.
 *
 * Entry 2 writes one entry: an event type (1 error, 2 warning, 4
 * information, 8 and 16 audit success/failure), an event identifier and
 * insertion texts (UTF-8). The entry carries these journal fields:
 *   MESSAGE              the insertion texts joined by " " (the event's text)
 *   PRIORITY             3 for type 1, 4 for type 2, 6 otherwise
 *   SYSLOG_IDENTIFIER    the source, "Korvane" unless set by EventLog_SetSource
 *   KORVANE_EVENT_ID     the identifier as 8 hex digits ("80000009")
 *   KORVANE_EVENT_TYPE   the type in decimal
 *   KORVANE_EVENT_STRING_<n>  each insertion text (n from 1)
 * so a reader (the event-log monitor, journalctl) can select the product's
 * entries by identifier. Non-zero when the journal took the entry; 0 with
 * errno set when no journal listens (ENOENT, ECONNREFUSED) or the arguments
 * are bad (EINVAL). Control characters other than TAB and LF in a text are
 * replaced by blanks, so a text cannot forge fields. */
#ifndef KORV_EVENTLIB_H
#define KORV_EVENTLIB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  EVENTLOG_TYPE_ERROR = 1,
  EVENTLOG_TYPE_WARNING = 2,
  EVENTLOG_TYPE_INFORMATION = 4,
  EVENTLOG_TYPE_AUDIT_SUCCESS = 8,
  EVENTLOG_TYPE_AUDIT_FAILURE = 16,
};

/* The identifier's field: its name, and its value's form (8 upper-case hex
 * digits). Writers and readers of the field use these two alone. */
#define EVENTLOG_ID_FIELD "KORVANE_EVENT_ID"
/* Writes the value for id into out (at least 9 bytes, zero-terminated). */
void EventLog_FormatId(uint32_t id, char* out);
/* 1 and *id when text (len bytes, the field's value) is 1 to 8 hex
 * digits; 0 otherwise. */
int EventLog_ParseId(const char* text, size_t len, uint32_t* id);

/* Entry 2. count texts (count may be 0; at most 64). */
int EventLog_Report(int type, uint32_t eventId, int count, const char* const* strings);
/* The source name of the following entries of this process (at most 64 bytes). */
void EventLog_SetSource(const char* source);

#ifdef __cplusplus
}
#endif
#endif
