// Shared helpers of the monitor settings programs.
#include "monhelper.h"

#include <algorithm>

#include "iplib.h"
#include "korv/profile.h"
#include "korv/text.h"
#include "korvdat.h"
#include "korvuser.h"
#include "netdat.h"
#include "pathcheck.h"
#include "strlistlib.h"

namespace {

bool AllDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Full-width capitals U+FF21-U+FF3A (EF BC A1-BA) and ASCII capitals fold.
std::string FoldNames(std::string_view s) {
  std::string r(s);
  for (size_t i = 0; i < r.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(r[i]);
    if (c >= 'A' && c <= 'Z') {
      r[i] = static_cast<char>(c + 0x20);
    } else if (c == 0xEF && i + 2 < r.size() && static_cast<unsigned char>(r[i + 1]) == 0xBC) {
      unsigned char t = static_cast<unsigned char>(r[i + 2]);
      if (t >= 0xA1 && t <= 0xBA) {
        r[i + 1] = static_cast<char>(0xBD);
        r[i + 2] = static_cast<char>(t - 0xA1 + 0x81);
      }
      i += 2;
    }
  }
  return r;
}

}  // namespace

bool IsFourDigitText(std::string_view text) { return text.size() == 4 && AllDigits(text); }

bool IsValidNetId(std::string_view text) {
  return IsFourDigitText(text) && text != "0000" && text != "9999";
}

bool IsValidNetIdPattern(std::string_view text) {
  if (text.find_first_not_of("0123456789*/") != std::string_view::npos) return false;
  const auto stars = std::count(text.begin(), text.end(), '*');
  if (stars == 0) {
    const size_t slash = text.find('/');
    if (slash == std::string_view::npos) return text.size() == 4 && text != "0000" && text != "9999";
    std::string_view group = text.substr(0, slash);
    std::string_view net = text.substr(slash + 1);
    return group.size() == 3 && net.size() == 4 && net != "0000" && net != "9999";
  }
  if (stars == 1) return text.size() <= 4 && text.back() == '*';
  return false;
}

bool PathContainsReservedName(std::string_view path) {
  const std::string p(path);
  // The part checks come first in the path check; what it refuses after
  // them (links, folders, devices) is about the file, not its name.
  switch (KorvPathCheck(p.c_str())) {
    case PATHCHECK_OK:
    case PATHCHECK_SYMLINK:
    case PATHCHECK_NOT_REGULAR:
      return false;
    default:
      return true;
  }
}

bool ResolveHostAddresses(std::string_view hostName, std::vector<std::string>& list) {
  if (!KorvIP_SOCK_Startup(0, nullptr)) return false;
  list.clear();
  if (KORV_STRINGLIST* sl = Korv_StringList()) {
    const std::string host(hostName);
    if (KorvIP_SOCK_GetIPAddrFromHost(host.c_str(), sl, 0, nullptr)) {
      const int n = Korv_StringList_Count(sl);
      for (int i = 0; i < n; ++i)
        if (const char* s = Korv_StringList_GetString(sl, i)) list.emplace_back(s);
    }
    Delete_Korv_StringList(sl);
  }
  KorvIP_SOCK_Cleanup();
  return !list.empty();
}

std::string GetRemoteRequestHelpText() {
  static const char* const kLines[] = {
      "【ネットワーク経由で依頼する場合】",
      "  name#100.100.100.1(依頼先のIPアドレス)",
      "  name#100.100.100.1:ポート番号",
      "",
      "  (複数に依頼する場合)",
      "  name#100.100.100.1+100.100.100.2(全てに依頼)",
      "  anywhere#100.100.100.1+100.100.100.2(先頭の宛先から順に依頼、成功したらその後には依頼しない)",
      "",
      "【電話回線経由で依頼する場合】",
      "  name*045-123-4567(依頼先の電話番号)",
  };
  std::string text;
  for (const char* l : kLines) {
    text += l;
    text += '\n';
  }
  return text;
}

std::string ReadDefaultGroupId() {
  try {
    TRegistryEx reg;
    if (!reg.OpenKeyReadOnly(std::string(kKorvRootKey) + "\\Setting")) return {};
    return reg.ReadString("DefaultGroup");
  } catch (const std::exception&) {
    return {};
  }
}

bool TryReadRegString(TRegistryEx& reg, std::string_view name, std::string& text) {
  try {
    if (!reg.ValueExists(name)) return false;  // the registry reads an absent text as ""
    text = reg.ReadString(name);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TryReadRegInteger(TRegistryEx& reg, std::string_view name, int& value) {
  try {
    value = reg.ReadInteger(name);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TryReadRegBool(TRegistryEx& reg, std::string_view name, bool& value) {
  int v = 0;
  if (!TryReadRegInteger(reg, name, v)) return false;
  value = v != 0;
  return true;
}

bool EqualNamesNoCase(std::string_view a, std::string_view b) { return FoldNames(a) == FoldNames(b); }

// ---------------------------------------------------------------------------
// Groups, nets and user groups

void TKorvGroup::LoadNetViews(const std::string& folder) {
  FreeAll();
  for (const std::string& name : korv::profile::SectionNames(GroupFilePath(folder))) {
    if (korv::text::EqualNoCase(name, "Settings") || name.starts_with("MCONF_")) continue;
    auto v = std::make_unique<TKorvNetView>();
    v->NetId = name;
    Add(std::move(v));
  }
}

TKorvNetView* TKorvGroupList::FindNet(std::string_view groupId, std::string_view netId) const {
  TKorvGroup* g = FindById(groupId);
  if (!g) return nullptr;
  for (const auto& v : *g)
    if (v && v->NetId == netId) return v.get();
  return nullptr;
}

int TKorvGroupList::GetNetCount() const {
  int n = 0;
  for (const auto& g : items_)
    if (g) n += g->Count();
  return n;
}

TKorvNetUserList* TKorvUserGroupList::FindByName(std::string_view name) const {
  for (const auto& g : items_)
    if (g && EqualNamesNoCase(g->GroupName, name)) return g.get();
  return nullptr;
}

TKorvNetUserList* TKorvUserGroupList::FindByProperty(std::string_view key) const {
  const std::string file = KorvJoinPath(TKorvRegDat::GetGroupDir(), kUserGroupFileName);
  TKorvMemIniFile ini(file);
  const std::string name = ini.ReadString("$GroupProperty", key, "");
  if (name.empty()) return nullptr;
  return FindByName(name);
}

TKorvUser* TKorvUserGroupList::FindUser(std::string_view userName) const {
  for (const auto& g : items_)
    if (g)
      if (TKorvUser* u = g->FindByName(userName)) return u;
  return nullptr;
}

void LoadAllUserLists(TKorvList<TKorvNetUserList>& target, const TKorvUserGroupList& groups) {
  target.FreeAll();
  for (const auto& g : groups) {
    if (!g) continue;
    auto copy = std::make_unique<TKorvNetUserList>(g->FilePath);
    copy->Assign(*g);
    copy->GroupName = g->GroupName;
    target.Add(std::move(copy));
  }
}

void TKorvUserGroupList::WriteProperty(const TKorvNetUserList& group, std::string_view key) const {
  // One key a window keeps for itself (the group it showed last), written
  // alone: it takes its turn but never the user window's lock.
  TKorvStoreTurn turn(kUserRecord);
  const std::string file = KorvJoinPath(TKorvRegDat::GetGroupDir(), kUserGroupFileName);
  TKorvMemIniFile ini(file);
  ini.WriteString("$GroupProperty", key, group.GroupName);
}

bool IsMailServerInUse() {
  try {
    TKorvMemIniFile ini(KorvJoinPath(TKorvRegDat::GetNetworkDir(), "network.dat"));
    return ini.ReadBool("MailServer", "Use", true);
  } catch (const std::exception&) {
    return true;
  }
}

void UpdateMonGroupCount(const std::string& path, std::string_view commonSection) {
  try {
    TKorvMemIniFile ini(path);
    std::vector<std::string> sections;
    ini.ReadSections(sections);
    const auto count = std::count_if(sections.begin(), sections.end(),
                                     [&](const std::string& s) { return s != commonSection; });
    ini.WriteInteger(commonSection, "MonGroupCount", static_cast<int>(count));
  } catch (const std::exception&) {
    // The count is advisory for the service; the group itself is stored.
  }
}

std::array<std::string, 3> GetAdminMailAddresses() {
  TKorvNetUserList users(KorvJoinPath(TKorvRegDat::GetGroupDir(), kDefaultUserFileName));
  users.Load();
  if (!users.Admin) return {};
  return users.Admin->MailAddress;
}
