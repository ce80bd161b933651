// A string list as one separated text and back (source-name lists typed
// into one field, "+" and "," lists of names).
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The strings with the separator between each two neighbours.
std::string JoinStrings(const std::vector<std::string>& list, std::string_view separator);
// Clears the list and fills it with the items between separators, untrimmed:
// two separators in a row give an empty item, a leading one an empty first
// item, a trailing one no empty last item. No separator: the list stays
// empty. Texts are UTF-8, so a one-byte separator never matches inside a
// character.
void SplitString(std::string_view text, std::vector<std::string>& list, std::string_view separator);
