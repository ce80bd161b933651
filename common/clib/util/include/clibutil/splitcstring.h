// The column splitter the device libraries and the import/export libraries
// share.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace clibutil {

// Items of a text: blanks and control characters (bytes below '!') separate
// items as the separator does; an item in double quotes keeps them ("" for
// one quote); empty items between two separators are kept; an empty text
// gives no item.
void SplitCString(std::vector<std::string>& out, std::string_view text, char separator);

}  // namespace clibutil
