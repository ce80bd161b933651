// Content types of attachment names, from the system's media-type table.
#include <strings.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "regreadlib.h"

namespace {

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Extension (lower case) -> type; read once.
const std::map<std::string, std::string>& Table() {
  static std::map<std::string, std::string> table;
  static std::once_flag once;
  std::call_once(once, [] {
    std::ifstream in("/etc/mime.types");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream words(line);
      std::string type, ext;
      if (!(words >> type)) continue;
      while (words >> ext) table.emplace(Lower(ext), type);
    }
  });
  return table;
}

}  // namespace

extern "C" int KORGetContentType(const char* fileName, char* buf, int size) {
  if (!fileName || !buf || size <= 0) {
    errno = EINVAL;
    return 0;
  }
  std::string name(fileName);
  const size_t sep = name.find_last_of("/\\");
  if (sep != std::string::npos) name.erase(0, sep + 1);
  std::string type = "application/octet-stream";
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot + 1 < name.size()) {
    auto it = Table().find(Lower(name.substr(dot + 1)));
    if (it != Table().end()) type = it->second;
  }
  if (type.size() + 1 > static_cast<size_t>(size)) {
    errno = ERANGE;
    return 0;
  }
  std::memcpy(buf, type.c_str(), type.size() + 1);
  return 1;
}
