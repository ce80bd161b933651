// What every monitor does with files and texts that come from outside: a
// watched file is opened without ever blocking (a FIFO or device swapped in
// under a watched name would stop the group in open() or read()), and an
// outside value is escaped before it goes into a log line, so a newline in a
// file name or a trap's text cannot forge a line.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

class CKorvLogFile;

namespace korv::mon {

// Opens path for reading (O_CLOEXEC | O_NOCTTY, O_NOFOLLOW unless
// followLinks) without blocking, checks on the opened descriptor that it is
// a regular file and restores blocking reads. -1 with errno on failure;
// errno is EINVAL for anything that is not a regular file.
int OpenMonitoredFile(const std::string& path, bool followLinks = false);

// The text with every control byte (0x00-0x1F, 0x7F) and every byte that is
// not part of valid UTF-8 written as \xNN, so a line shows the bytes it was
// given and never another name.
std::string LogText(std::string_view text);

// printf-style line through LogText into the log (one line per call).
void LogLine(::CKorvLogFile& log, const char* format, va_list args);

}  // namespace korv::mon
