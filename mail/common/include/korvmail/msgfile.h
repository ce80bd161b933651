// Message files: a header block of "Name: value" lines up to the first empty
// line, then the body. A line beginning with a blank or a tab continues the
// header line before it; header names match without regard to case. Lines
// end with CR LF; a bare LF is read too. Texts are the stored bytes (CP932):
// nothing here converts them.
#pragma once
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korv::mail {

struct HeaderLine {
  std::string name;   // as written, without the colon
  std::string value;  // after ": " (or ":"), continuation lines joined as they stand
  std::vector<std::string> raw;  // the physical lines, first and continuations
};

struct MessageFile {
  std::vector<HeaderLine> headers;
  bool hasBody = false;  // an empty line ended the header block
  std::string body;      // everything after the first empty line, line ends kept
  // The first header of that name (no case), or nullopt.
  const HeaderLine* Find(std::string_view name) const;
};

// Splits text into lines (CR LF, LF or a lone CR at the end), without their ends.
std::vector<std::string> SplitLines(std::string_view text);

// Parses the whole text of a message file. A first line that is empty gives
// no header block; a text without an empty line is all header block.
MessageFile ParseMessage(std::string_view text);

// The value of a Date: line for the moment when, in local time with its
// real offset (RFC 5322 3.3: "Mon, 02 Jun 2025 14:03:07 +0900"); empty
// when the time cannot be converted.
std::string DateHeaderValue(std::time_t when);

// Reads a whole file; nullopt (errno set) when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path);
// Writes bytes to path through a temporary file in the same folder, synced,
// then renamed over path; false (errno set) on failure, nothing left behind.
bool WriteFileDurable(const std::string& path, std::string_view bytes, unsigned mode = 0660);

}  // namespace korv::mail
