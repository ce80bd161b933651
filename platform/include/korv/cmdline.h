// Command lines from settings become argument vectors before anything runs:
// programs are started from vectors (never through a shell), so variables
// are expanded in each word on its own and no value can add an argument.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace korv {

// Words of a command line: blanks, tabs and line breaks separate words, a
// double-quoted part may hold blanks (the quotes are dropped; "" inside
// quotes is one quote character; a quoted empty text is an empty word).
// Backslashes are ordinary characters (Windows paths).
std::vector<std::string> SplitCommandWords(std::string_view text);

}  // namespace korv
