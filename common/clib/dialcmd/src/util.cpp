#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>

#include "korv/path.h"
#include "korv/filemode.h"
#include "regreadlib.h"
#include "request_command.h"

namespace dialcmd {

std::string InstallPath(int* error) {
  char buf[521];
  int rc = KORGetInstallPath(buf, sizeof buf);
  if (error) *error = rc;
  return rc == 0 ? std::string(buf) : std::string();
}

std::string ExpandInstPath(const std::string& text, const std::string& installPath) {
  static const std::string kVar = "~KorvInstPath~";
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '~' && text.compare(i, kVar.size(), kVar) == 0) {
      out += installPath;
      i += kVar.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

int MakeLanguageVariantName(const std::string& code, const std::string& name, std::string& out) {
  if (code.empty() || code == "ja") {
    out = name;
  } else {
    size_t slash = name.find_last_of("/\\");
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
      out = name + "." + code;
    else
      out = name.substr(0, dot) + "." + code + name.substr(dot);
  }
  return out.size() > 520 ? 1010 : 0;
}

std::string ResolveFolder(const std::string& parent, const std::string& name) {
  if (DIR* d = opendir(parent.c_str())) {
    while (dirent* e = readdir(d)) {
      if (strcasecmp(e->d_name, name.c_str()) == 0) {
        std::string found = korv::path::Join(parent, e->d_name);
        closedir(d);
        return found;
      }
    }
    closedir(d);
  }
  std::string path = korv::path::Join(parent, name);
  (void)korv::files::MkDir(path);
  return path;
}

std::string Extension(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return path.substr(dot);
}

std::vector<std::string> SplitPlus(const std::string& list, bool keepEmpty) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find('+', start);
    if (end == std::string::npos) end = list.size();
    if (end > start || keepEmpty) parts.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace dialcmd
