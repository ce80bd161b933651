// The console's logs on the agent's log settings (agent root Setting\Log):
// the debug log and its error lines, and the receive log of index changes.
#pragma once

#include <string>

namespace korv::desktop {

// "[Error!] " in front of an error line.
void DtpDebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DtpErrorLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The folder watch's trace: written only while debugging is on.
void DtpDirMonLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// One index change: section, data file name, value and the routine.
void DtpRecvMsgLog(const std::string& section, const std::string& name, const std::string& value,
                   const char* routine);
}  // namespace korv::desktop
