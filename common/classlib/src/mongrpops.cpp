// Clean-up shared by the monitor group lists.
#include "mongrpops.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "korv/filemode.h"
#include "korv/codec.h"
#include "korvfilewrite.h"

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
    const int e = plain ? korv::files::Remove(KorvJoinPath(folder, name)) : EINVAL;
    if (e != 0 && e != ENOENT) {
      if (onFileError) onFileError("ファイルの削除に失敗しました.\nファイル名: " + file);
    }
  }
}

std::string KorvFreeGroupSection(TKorvMemIniFile& ini) {
  std::vector<std::string> sections;
  ini.ReadSections(sections);
  return KorvDrawFreeName(
      [](int n) {
        if (n > 9998) return std::string();
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d", n);
        return std::string(buf);
      },
      [&](const std::string& name) {
        if (name.empty()) return true;
        for (const std::string& x : sections)
          if (x == name) return true;
        return false;
      });
}

void KorvClearSection(TKorvMemIniFile& ini, const std::string& section) {
  std::vector<std::string> keys;
  ini.ReadSection(section, keys);
  for (const std::string& k : keys) ini.DeleteKey(section, k);
}

void KorvWriteGroupListing(const std::string& path, const std::string& text) {
  const auto r = korv::files::ReplaceFileDurably(path, korv::codec::StoredText(text));
  if (!r) throw TKorvException("ファイルの書き込みに失敗しました.\nファイル名: " + path);
}
