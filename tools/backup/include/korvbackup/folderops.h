// Folder operations of the restore: create with parents, copy one tree onto
// another (read-only targets overwritten), delete with protected names kept.
// A failed file never stops a walk: it is logged and makes the result false.
#pragma once

#include <sys/types.h>

#include <string>

namespace korv::backup {

class CBackupLog;

// Copies one file over another (never through a link at the target),
// keeping the source's times; the target gets its mode and group by
// KorGiveFileMode. 0 or the errno.
int KorCopyFile(const std::string& from, const std::string& to);
// A copied file's mode: the source's, never wider than the installation's
// mode of a file (0660), with the group korvane; a saved copy so keeps the
// mode it had, and a file of the set comes in with a file's mode.
void KorGiveFileMode(int fd, mode_t sourceMode);
bool KorCreateDirectory(CBackupLog* log, const std::string& folder);
// skipMissing: a missing destination is left alone (true), and files whose
// names begin with "$" are not copied from the top folder.
bool KorCopyDirectory(CBackupLog* log, const std::string& source, const std::string& dest, bool skipMissing);
// The same, leaving out the seven custom message files of the top folder.
bool KorCopyDirNotMwToQX(CBackupLog* log, const std::string& source, const std::string& dest, bool skipMissing);
bool KorDeleteDirectory(CBackupLog* log, const std::string& folder, bool withSubfolders, bool dollarRule,
                        const std::string& keep);
bool KorDeleteAllDirectory(CBackupLog* log, const std::string& folder);

}  // namespace korv::backup
