// Numbered message texts with positional inserts ("%1", "%2", ...), filled
// the way the system message formatter fills them, and system error texts.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

namespace korv::helpers {

// The highest number that directly follows a percent sign in the template
// ("%%" skipped); 0 when there is none.
int HighestInsertNumber(std::string_view templ);

// The template with "%n" (n = 1 to 99) replaced by insert n; an insert that
// is not given keeps its "%n" visible. "%%" gives one percent sign; "%n" and
// "%r" give a line break and a carriage return, "%0" ends the text.
std::string FormatInserts(std::string_view templ, const std::vector<std::string>& inserts);

// printf-style text of at most 4,095 bytes, cut at a character.
std::string FormatText(const char* format, va_list args);

// The system's text of an error code (strerror) without line breaks.
bool GetSystemErrorText(int code, std::string& text);

}  // namespace korv::helpers
