/* deskshell: the desktop agent's trash list.
 *
 * Files the agent's programs could not delete at once, and the sound and
 * text files handed to its players, are entered in "Trash.dat" of the
 * message box's "AttFiles" (section "TrashList", key the path, value the
 * attempts left), under the named mutex DESKSHELL_TRASH_MUTEX; desktrash
 * deletes them later. Only files beneath the agent's AttFiles, Temp or
 * ExeCmd may be entered (the folders resolved, the file's own link not
 * followed): anything else is refused and logged. */
#ifndef KORV_DESKSHELL_H
#define KORV_DESKSHELL_H

#ifdef __cplusplus
extern "C" {
#endif

#define DESKSHELL_TRASH_MUTEX "korvdtp_mutex_for_regist_to_trash"
#define DESKSHELL_TRASH_ATTEMPTS 5

/* Nonzero when the path was entered (kind is kept for the callers' sake). */
int KorDtpTrashFile(const char* path, int kind);
/* Nonzero for a file the agent's programs may delete or enter. */
int KorDtpIsAgentFile(const char* path);

#ifdef __cplusplus
}
#include <string>
namespace korv::deskshell {
// The agent's install and message box folders (PathName InstallPath and
// MsgBoxPath, the latter defaulting to <install>/MsgBox); "" when not set.
std::string InstallFolder();
std::string MsgBoxFolder();
// <message box>/AttFiles/Trash.dat, or "" without an agent.
std::string TrashList();
}
#endif
#endif
