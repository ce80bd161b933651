// wclogfile's one row: GetDatf, whatever the request code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "webcore/frame.h"

namespace wclogfile {

TKorvWebProgram Program();

// The body lines of a file's text (CP932 bytes): text-mode reading in
// pieces of at most 4,095 bytes, each cut at a CR or LF after its first
// other byte; stops before the line that would take the lines' stored size
// (each with CR LF) past maxBytes, *capped then set.
std::vector<std::string> BodyLines(std::string_view text, size_t maxBytes, bool* capped);

}  // namespace wclogfile
