#include "pathcheck.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace {

bool IsReservedName(std::string_view comp) {
  std::string base(comp.substr(0, comp.find('.')));
  while (!base.empty() && (base.back() == ' ')) base.pop_back();
  std::transform(base.begin(), base.end(), base.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  if (base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' &&
      base[3] <= '9')
    return true;
  return false;
}

}  // namespace

extern "C" int KorvPathCheck(const char* path) {
  if (!path || !*path) return PATHCHECK_EMPTY;
  std::string_view p(path);
  for (unsigned char c : p)
    if (c < 0x20 || c == 0x7F) return PATHCHECK_CONTROL_CHAR;
  // Components split at both separators, so "a\..\b" is caught as well.
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = p.size();
    std::string_view comp = p.substr(start, end - start);
    if (comp == "..") return PATHCHECK_PARENT_DIR;
    if (!comp.empty() && IsReservedName(comp)) return PATHCHECK_RESERVED_NAME;
    start = end + 1;
  }
  // Every existing prefix must be a folder (not a link); the name a plain file.
  std::string s(p);
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] != '/') continue;
    struct stat st {};
    if (lstat(s.substr(0, i).c_str(), &st) != 0) break;
    if (S_ISLNK(st.st_mode)) return PATHCHECK_SYMLINK;
  }
  struct stat st {};
  if (lstat(s.c_str(), &st) != 0) return PATHCHECK_OK;  // not there (yet): existence is checked elsewhere
  if (S_ISLNK(st.st_mode)) return PATHCHECK_SYMLINK;
  if (!S_ISREG(st.st_mode)) return PATHCHECK_NOT_REGULAR;
  return PATHCHECK_OK;
}
