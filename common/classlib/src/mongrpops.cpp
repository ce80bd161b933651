// Clean-up shared by the monitor group lists.
#include "mongrpops.h"

#include <unistd.h>

#include <cerrno>

namespace {

std::string TrimmedName(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

}  // namespace

void KorvDeleteGroupFiles(TKorvMemIniFile& ini, const std::string& section,
                          const std::string& folder,
                          const std::function<void(const std::string&)>& onFileError) {
  const std::string names[] = {ini.ReadString(section, "CalendarFile", ""),
                               ini.ReadString(section, "ScheduleFile", "")};
  for (const std::string& file : names) {
    const std::string name = TrimmedName(file);
    if (name.empty()) continue;
    bool plain = true;
    try {
      KorvCheckFileName(name, "ファイル");
    } catch (const TKorvException&) {
      plain = false;
    }
    if (!plain || (::unlink(KorvJoinPath(folder, name).c_str()) != 0 && errno != ENOENT)) {
      if (onFileError) onFileError("ファイルの削除に失敗しました.\nファイル名: " + file);
    }
  }
}
