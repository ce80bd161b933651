/*
 * Joins texts with a separator and cuts them apart again; an empty separator splits into an empty
 * list, and one at the very end adds no empty item: "a,b," gives "a" and "b".
 */
#include "korvstrings.h"

std::string JoinStrings(const std::vector<std::string>& list, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += separator;
    out += list[i];
  }
  return out;
}

void SplitString(std::string_view text, std::vector<std::string>& list, std::string_view separator) {
  list.clear();
  if (separator.empty()) return;
  while (!text.empty()) {
    const size_t at = text.find(separator);
    if (at == std::string_view::npos) {
      list.emplace_back(text);
      return;
    }
    list.emplace_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
}
