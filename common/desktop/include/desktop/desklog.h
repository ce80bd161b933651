// The console's logs through desklog (the agent's log kinds in its LogPath):
// the debug log and its error lines, the folder watch's trace and the
// receive log. Every line is "[pid] text".
#pragma once

#include <string>

namespace korv::desktop {

// "[Error!] " in front of an error line.
void DtpDebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DtpErrorLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The folder watch's trace: written only while debugging is on.
void DtpDirMonLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// One line of the kind; false when it could not be written.
bool WriteDtpLog(const char* kind, const std::string& text);
// An index entry whose section, name or value holds a line feed is written
// as "section,name,value,routine"; any other writes nothing (true).
bool DtpRecvMsgLog(const std::string& section, const std::string& name, const std::string& value,
                   const char* routine);
}  // namespace korv::desktop
