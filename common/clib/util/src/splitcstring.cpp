#include "clibutil/splitcstring.h"

namespace clibutil {

void SplitCString(std::vector<std::string>& out, std::string_view t, char sep) {
  out.clear();
  auto blank = [](char c) { return static_cast<unsigned char>(c) < '!'; };
  size_t i = 0;
  while (i < t.size() && blank(t[i])) ++i;
  if (i >= t.size()) return;
  for (;;) {
    std::string item;
    if (t[i] == '"') {
      ++i;
      while (i < t.size()) {
        if (t[i] == '"') {
          if (i + 1 < t.size() && t[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += t[i++];
      }
    } else {
      while (i < t.size() && !blank(t[i]) && t[i] != sep) item += t[i++];
    }
    out.push_back(item);
    while (i < t.size() && blank(t[i])) ++i;
    if (i >= t.size()) return;
    if (t[i] == sep) {
      ++i;
      while (i < t.size() && blank(t[i])) ++i;
      if (i >= t.size()) return;
    }
  }
}

}  // namespace clibutil
