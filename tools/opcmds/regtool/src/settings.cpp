#include "regtool/settings.h"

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
  for (int i = 0, n = number("UserCount", 0); i < n; ++i) s.users.push_back(text("UserName" + std::to_string(i), ""));
  s.mask = MaskOf(text("AccessMask", "KEY_ALL_ACCESS"));
  for (int i = 0, n = number("RootKeyCount", 0); i < n; ++i)
    s.roots.push_back(text("RootKeyEntry" + std::to_string(i), ""));
  s.onlyRoot = number("SetOnlyRoot", 1);
  s.silent = number("SilentMode", 1);
  s.batch = text("FolderAccessSettingBatFile", "rudEVORE.zod");
}

}  // namespace korv::regtool
