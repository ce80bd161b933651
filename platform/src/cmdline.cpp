/*
 * Splits a command line into words in one pass: blanks end a word, double quotes protect blanks,
 * and a backslash is an ordinary character.
 */
#include "korv/cmdline.h"

namespace korv {

std::vector<std::string> SplitCommandWords(std::string_view text) {
  std::vector<std::string> words;
  std::string cur;
  bool inWord = false, quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          cur += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        cur += c;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (inWord) words.push_back(std::move(cur));
      cur.clear();
      inWord = false;
      continue;
    }
    // Set before the quote is looked at, so a pair of quotes alone yields an empty word.
    inWord = true;
    if (c == '"')
      quoted = true;
    else
      cur += c;
  }
  if (inWord) words.push_back(std::move(cur));
  return words;
}

}  // namespace korv
