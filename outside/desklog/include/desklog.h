/* desklog: the log files of the desktop agent's programs.
 *
 * A log is a kind of the agent's own log settings (subkey of
 * "SOFTWARE\Vantora soft\Korvane\Consolier\Setting\Log": FileName and the
 * renewal rule, as logcore reads them) kept in the agent's log folder, the
 * value LogPath of the agent's PathName key (logcore's own rule when it is
 * not set). A kind beginning with '$' is written only while debugging is on.
 * Each line gets logcore's date stamp; the caller's text follows as given.
 * Every line is one append, so the lines of all programs never mix. */
#ifndef KORV_DESKLOG_H
#define KORV_DESKLOG_H

#ifdef __cplusplus
extern "C" {
#endif

#define DESKLOG_AGENT_KEY "SOFTWARE\\Vantora soft\\Korvane\\Consolier"

typedef void* DtpLogHandle;

/* kind must not be empty; file (only its last component counts) may be null
 * for the kind's FileName. 0 when the log cannot be opened. */
DtpLogHandle DTP_LogOpen(const char* kind, const char* file);
/* One line; nonzero when written (a muted debug kind counts as written). */
int DTP_LogPut(DtpLogHandle log, const char* line);
int DTP_LogClose(DtpLogHandle log);

#ifdef __cplusplus
}
#include <string>
namespace korv::desklog {
// The agent's LogPath ("" when not set).
std::string LogFolder();
}
#endif
#endif
