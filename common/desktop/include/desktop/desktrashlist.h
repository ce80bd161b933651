// The agent's trash list "Trash.dat" in AttFiles: files that could not be
// deleted at once, deleted later by desktrash.
#pragma once

#include <string>

namespace korv::desktop {

inline constexpr const char* kTrashListMutex = "korvdtp_mutex_for_regist_to_trash";
// Attempts a new entry gets.
inline constexpr int kTrashAttempts = 5;

// True when the path is a file beneath the agent's AttFiles, Temp or ExeCmd
// (the path's folders are resolved, its last link is not followed).
bool IsTrashablePath(const std::string& path);
// Registers a file in the trash list; false (logged) for a path outside
// those folders or when the list cannot be written. kind is kept for callers.
bool KorDtpTrashFile(const std::string& path, int kind);
// Deletes the file; when that fails it goes to the trash list. True when
// either worked or the file is gone.
bool DeleteOrTrashFile(const std::string& path, const char* routine);

}  // namespace korv::desktop
