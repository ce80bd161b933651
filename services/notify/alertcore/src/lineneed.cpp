// Whether any net of the installation holds an item that goes out over a
// line (a modem, voice or TP line): only then is a start without such a
// line worth a word to the operator.
#include "lineneed.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "groupinfolib.h"
#include "korv/registry.h"
#include "korvnotify/netwalk.h"

namespace korv::alertcore {

namespace {

namespace fs = std::filesystem;

// The group IDs whose files the settings or the service's copy hold.
std::set<std::string> GroupIds(const std::string& install) {
  std::set<std::string> ids;
  for (const char* dir : {"lib/group", "service/lib/group"}) {
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(install) / dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.size() == 9 && name.compare(0, 6, "group.") == 0 &&
          std::all_of(name.begin() + 6, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        ids.insert(name.substr(6));
    }
  }
  return ids;
}

std::vector<std::string> NetIds(const std::string& group) {
  std::vector<std::string> nets;
  int32_t length = 0;
  if (!KOREnumGroupId(group.c_str(), nullptr, &length) || length <= 0) return nets;
  std::vector<char> buf(static_cast<size_t>(length) + 2, '\0');
  int32_t got = static_cast<int32_t>(buf.size());
  if (!KOREnumGroupId(group.c_str(), buf.data(), &got)) return nets;
  for (const char* p = buf.data(); *p != '\0' && p < buf.data() + buf.size(); p += std::strlen(p) + 1)
    nets.emplace_back(p);
  return nets;
}

bool ItemNeedsLine(const KorGroupEntry& entry) {
  using korv::notify::MediaNeedsLine;
  korv::notify::NetUser user;
  const bool userKind = entry.Kind >= 0 && entry.Kind <= 7 && entry.Dest[0] != '\0';
  if (userKind && korv::notify::GetNetUserProperty(entry.Dest, user) && user.Known && entry.Kind == 0) {
    // A telephone item: one of the user's numbers that is not an IP telephone.
    for (int i = 0; i < 4; ++i)
      if (!user.Telephone[i].empty() && MediaNeedsLine(0, &user, &entry, i)) return true;
    return false;
  }
  return MediaNeedsLine(entry.Kind, userKind ? &user : nullptr, &entry, 0);
}

}  // namespace

bool AnyNetItemNeedsLine() {
  const std::string install = korv::reg::InstallPath();
  if (install.empty()) return true;  // nothing to read: say what the start always said
  KORGroupReadScopeBegin();
  bool needs = false;
  for (const std::string& group : GroupIds(install)) {
    for (const std::string& net : NetIds(group)) {
      KorGroupProperty prop{};
      if (!KORGetGroupProperty(group.c_str(), net.c_str(), &prop)) continue;
      for (int n = 0; n < prop.Count && !needs; ++n) {
        KorGroupEntry entry{};
        if (KORGetGroupEntryN(group.c_str(), net.c_str(), n, &entry)) needs = ItemNeedsLine(entry);
      }
      if (needs) break;
    }
    if (needs) break;
  }
  KORGroupReadScopeEnd();
  return needs;
}

}  // namespace korv::alertcore
