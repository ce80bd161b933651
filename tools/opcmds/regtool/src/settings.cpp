#include "regtool/settings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "korv/profile.h"

namespace korv::regtool {

uint32_t MaskOf(const std::string& t) { return t == "KEY_READ" ? kKeyRead : t == "KEY_WRITE" ? kKeyWrite : kKeyAll; }

void ReadIni(const std::string& ini, Settings& s) {
  using korv::profile::ReadString;
  auto text = [&](const std::string& key, const std::string& def) {
    std::string v = ReadString(ini, "Property", key, def);
    if (v.size() > 1023) v.resize(1023);
    return v;
  };
  auto number = [&](const std::string& key, int def) { return std::atoi(text(key, std::to_string(def)).c_str()); };
  const std::vector<std::string> keys = korv::profile::KeyNames(ini, "Property");
  // Entries 0 to count - 1; those past the last one the file holds all read
  // empty and act alike, so one of them stands for the rest: a damaged count
  // (millions) takes no hours and no gigabytes, and still fails as before.
  auto entries = [&](const std::string& count, const std::string& entry, std::vector<std::string>& out) {
    const int n = number(count, 0);
    int last = -1;
    for (const std::string& k : keys) {
      if (k.size() <= entry.size() || !std::equal(entry.begin(), entry.end(), k.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          }))
        continue;
      const std::string digits = k.substr(entry.size());
      if (digits.size() > 9 || (digits.size() > 1 && digits[0] == '0') ||
          !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        continue;
      last = std::max(last, std::atoi(digits.c_str()));
    }
    for (int i = 0; i < n && i <= last + 1; ++i) out.push_back(text(entry + std::to_string(i), ""));
  };
  entries("UserCount", "UserName", s.users);
  s.mask = MaskOf(text("AccessMask", "KEY_ALL_ACCESS"));
  entries("RootKeyCount", "RootKeyEntry", s.roots);
  s.onlyRoot = number("SetOnlyRoot", 1);
  s.silent = number("SilentMode", 1);
  s.batch = text("FolderAccessSettingBatFile", "rudEVORE.zod");
}

}  // namespace korv::regtool
