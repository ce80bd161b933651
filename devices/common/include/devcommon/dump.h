// Interface dumps of the board and voice commands: a header line, 16 bytes
// a line as hexadecimal groups and characters, repeated lines folded into
// one "same as above" line.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace korv::dev {

// The lines of one dump. title e.g. "SEND"; pid printed in every line.
// dbcs: a CP932 double-byte character is shown as itself in the character
// column (converted to UTF-8), else unprintable bytes are '.'.
std::vector<std::string> DumpLines(int pid, const std::string& title, const void* data, size_t length,
                                   bool dbcs);

}  // namespace korv::dev
