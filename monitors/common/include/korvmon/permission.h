// Commands that a monitored file or a received message asks for run only
// when the administrator allows their program, and are logged in the
// protocol-header log that the agent service writes too.
//
// The allow-list is section "AllowCommandExecution" of
// <install>/program/korvane.ini: a key whose value is 1 names a program,
// either by file name (meaning <install>/program/<name>) or by absolute
// path; a name ending in ".exe" also names the file without it. A command's
// program is allowed when its path, resolved without a search path and
// canonicalised, is the same file as one of the keys, or as one of the
// built-in patrol-lamp commands of the installation (lampmancmd,
// netlampcmd). A section without keys allows nothing.
#pragma once

#include <optional>
#include <string>

namespace korv::mon {

// The canonical path of the program when it is allowed.
std::optional<std::string> AllowedProgram(const std::string& programWord, const std::string& installFolder);

// One line (printf-style, at most 4,095 bytes) to the log "Protocolhdr",
// opened and closed around the line under the mutex "KorvanePrctlhdrLogMutex".
void PutProtocolHeaderLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace korv::mon
