// The last lines of a log file, newest first, read backwards from its end
// so that only what is sent is ever held.
#pragma once

#include <cstddef>
#include <string>

namespace wclog {

struct LogTail {
  // The lines as the reply stores them: CP932 bytes as in the file, the
  // file's last line first, each followed by CR LF.
  std::string Text;
  size_t Count = 0;     // lines in Text
  bool Capped = false;  // stopped at the byte cap before count
  bool OpenFailed = false;
};

// count 0: every line; a negative count: none. Lines end at LF (a CR LF
// pair counts as one end; a CR after other text cuts the line there).
// maxBytes caps Text's size; the line that would pass it is not taken. A
// last LF ends the last line.
LogTail ReadLogTail(const std::string& path, int count, size_t maxBytes);

}  // namespace wclog
