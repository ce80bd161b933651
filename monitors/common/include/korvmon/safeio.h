// What every monitor does with files and texts that come from outside: a
// watched file is opened without ever blocking (a FIFO or device swapped in
// under a watched name would stop the group in open() or read()), and an
// outside value is escaped before it goes into a log line, so a newline in a
// file name or a trap's text cannot forge a line.
#pragma once

#include <string>
#include <string_view>

namespace korv::mon {

// Opens path for reading (O_CLOEXEC | O_NOCTTY, O_NOFOLLOW unless
// followLinks) without blocking, checks on the opened descriptor that it is
// a regular file and restores blocking reads. -1 with errno on failure;
// errno is EINVAL for anything that is not a regular file.
int OpenMonitoredFile(const std::string& path, bool followLinks = false);

// The text with every control byte (0x00-0x1F, 0x7F) written as \xNN;
// everything else, invalid UTF-8 included, kept as it is.
std::string LogText(std::string_view text);

}  // namespace korv::mon
