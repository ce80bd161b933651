// The notification hold store of the operation console.
#include "opdata/NotifyHold.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "korv/registry.h"
#include "monhelper.h"
#include "netdat.h"
#include "korv/filemode.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMedia = "Media";
constexpr std::string_view kNotifyId = "NotifyId";
constexpr std::string_view kNetId = "NetId";
constexpr std::string_view kCommon = "_$NotifyHoldCommon";
constexpr std::string_view kNewFormat = "NewFormat";

std::atomic<int> g_deletePauseMs{100};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
bool SameNoCase(std::string_view a, std::string_view b) { return Lower(a) == Lower(b); }
int CompareNoCase(std::string_view a, std::string_view b) {
  const int r = std::strcoll(Lower(a).c_str(), Lower(b).c_str());
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// Boolean read of the profile functions: a whole integer, non-zero.
bool BoolText(const std::optional<std::string>& v) {
  if (!v) return false;
  int n = 0;
  return KorvTryStrToInt(*v, n) && n != 0;
}
// A net key: first comma field exactly "1".
bool NetKeyText(const std::optional<std::string>& v) {
  if (!v) return false;
  const std::vector<std::string> f = KorvSplitCommaText(*v);
  return !f.empty() && f.front() == "1";
}

// One fresh read of a value; nullopt when absent or unreadable.
std::optional<std::string> FreshValue(const std::string& path, std::string_view section, std::string_view key) {
  try {
    TKorvMemIniFile ini(path);
    std::vector<std::string> keys;
    ini.ReadSection(section, keys);
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) return std::nullopt;
    return ini.ReadString(section, key, "");
  } catch (...) {
    return std::nullopt;
  }
}
std::vector<std::string> FreshKeys(const std::string& path, std::string_view section) {
  std::vector<std::string> keys;
  try {
    TKorvMemIniFile ini(path);
    ini.ReadSection(section, keys);
  } catch (...) {
    keys.clear();
  }
  return keys;
}

// A write under the store's failure rule, in the caller's hold turn.
template <class F>
void Write(const std::string& path, std::string_view failure, F&& body) {
  KorvWrapFailure(failure, [&] {
    TKorvMemIniFile ini(path);
    body(ini);
  });
}

}  // namespace

void SetNotifyHoldDeletePauseForTest(int milliseconds) { g_deletePauseMs = milliseconds; }

const char* NotifyHoldMediumKey(TKorvHoldMedium medium) {
  switch (medium) {
    case TKorvHoldMedium::Tel: return "Tel";
    case TKorvHoldMedium::PBel: return "PBel";
    case TKorvHoldMedium::PLamp: return "PLamp";
    case TKorvHoldMedium::Commd: return "Commd";
    case TKorvHoldMedium::Fax: return "Fax";
    case TKorvHoldMedium::Mail: return "Mail";
    case TKorvHoldMedium::Agent: return "Agent";
    case TKorvHoldMedium::Web: return "Web";
    case TKorvHoldMedium::Board: return "Board";
    case TKorvHoldMedium::Desktop: return "Desktop";
    case TKorvHoldMedium::All: return "All";
  }
  return "";
}

// ---------------------------------------------------------------------------

void TKorvNotifyHoldCopy::Load() {
  if (loaded_) return;
  loaded_ = true;
  sections_.clear();
  try {
    TKorvMemIniFile ini(path_);
    std::vector<std::string> names;
    ini.ReadSections(names);
    for (const std::string& s : names) {
      if (sections_.count(s)) continue;
      std::vector<std::string> keys;
      ini.ReadSection(s, keys);
      auto& list = sections_[s];
      for (const std::string& k : keys) list.emplace_back(k, ini.ReadString(s, k, ""));
    }
  } catch (...) {
    sections_.clear();  // an unreadable file holds nothing
  }
}

std::vector<std::string> TKorvNotifyHoldCopy::Keys(std::string_view section) {
  Load();
  std::vector<std::string> out;
  if (auto it = sections_.find(section); it != sections_.end())
    for (const auto& kv : it->second) out.push_back(kv.first);
  return out;
}

std::optional<std::string> TKorvNotifyHoldCopy::Value(std::string_view section, std::string_view key) {
  Load();
  if (auto it = sections_.find(section); it != sections_.end())
    for (const auto& kv : it->second)
      if (kv.first == key) return kv.second;
  return std::nullopt;
}

// ---------------------------------------------------------------------------

bool TKorvNotifyHoldMedia::IsHeld(TKorvHoldMedium medium) const {
  return BoolText(FreshValue(path_, kMedia, NotifyHoldMediumKey(medium)));
}

void TKorvNotifyHoldMedia::Hold(TKorvHoldMedium medium) {
  TKorvStoreTurn turn(kHoldRecord);
  Write(path_, kNotifyHoldSetFailed, [&](TKorvMemIniFile& ini) { ini.WriteBool(kMedia, NotifyHoldMediumKey(medium), true); });
}

void TKorvNotifyHoldMedia::Release(TKorvHoldMedium medium) {
  TKorvStoreTurn turn(kHoldRecord);
  if (medium == TKorvHoldMedium::All) return;
  Write(path_, kNotifyHoldReleaseFailed, [&](TKorvMemIniFile& ini) { ini.DeleteKey(kMedia, NotifyHoldMediumKey(medium)); });
}

void TKorvNotifyHoldMedia::ReleaseAll() {
  TKorvStoreTurn turn(kHoldRecord);
  Write(path_, kNotifyHoldSetFailed, [&](TKorvMemIniFile& ini) { ini.EraseSection(kMedia); });
}

bool TKorvNotifyHoldMedia::IsEmpty() const { return FreshKeys(path_, kMedia).empty(); }

// ---------------------------------------------------------------------------

void TKorvNotifyHoldNotifyIdInfo::GetHeldIds(std::vector<std::string>& list) {
  list.clear();
  for (const std::string& k : copy_.Keys(kNotifyId))
    if (k != "All" && BoolText(copy_.Value(kNotifyId, k))) list.push_back(k);
}

bool TKorvNotifyHoldNotifyIdInfo::IsAllHeld() const { return BoolText(FreshValue(path_, kNotifyId, "All")); }

bool TKorvNotifyHoldNotifyIdInfo::IsHeld(std::string_view notifyId) const {
  return BoolText(FreshValue(path_, kNotifyId, notifyId));
}

void TKorvNotifyHoldNotifyIdInfo::Hold(std::string_view notifyId) {
  TKorvStoreTurn turn(kHoldRecord);
  KorvWrapFailure(kNotifyHoldSetFailed, [&] {
    if (IsHeld(notifyId)) return;
    TKorvMemIniFile ini(path_);
    ini.WriteBool(kNotifyId, notifyId, true);
  });
}

void TKorvNotifyHoldNotifyIdInfo::HoldAll() {
  TKorvStoreTurn turn(kHoldRecord);
  Write(path_, kNotifyHoldSetFailed, [&](TKorvMemIniFile& ini) { ini.WriteBool(kNotifyId, "All", true); });
}

void TKorvNotifyHoldNotifyIdInfo::Release(std::string_view notifyId) {
  TKorvStoreTurn turn(kHoldRecord);
  Write(path_, kNotifyHoldReleaseFailed, [&](TKorvMemIniFile& ini) { ini.DeleteKey(kNotifyId, notifyId); });
}

void TKorvNotifyHoldNotifyIdInfo::ReleaseAll() {
  TKorvStoreTurn turn(kHoldRecord);
  Write(path_, kNotifyHoldSetFailed, [&](TKorvMemIniFile& ini) { ini.EraseSection(kNotifyId); });
}

// ---------------------------------------------------------------------------

std::string TKorvNotifyHoldNetId::Key() const {
  if (!groupList.empty() && !noGroup) return groupList.front() + "/" + netId;
  return netId;
}

bool TKorvNotifyHoldNetId::IsHeld() {
  if (!firstRead_) {
    const std::optional<std::string> v = FreshValue(path_, kNetId, Key());
    firstRead_ = NetKeyText(v ? v : std::optional<std::string>(std::string()));
  }
  return *firstRead_;
}

int CompareNetIdEntries(const TKorvNotifyHoldNetId& a, const TKorvNotifyHoldNetId& b) {
  if (int c = CompareNoCase(a.netId, b.netId); c != 0) return c;
  return -CompareNoCase(a.GroupId(), b.GroupId());
}

void TKorvNotifyHoldNetIdInfo::Load(std::string_view group, bool allGroups, bool heldOnly) {
  allHeld = BoolText(copy_.Value(kNetId, "All"));
  const std::vector<std::string> keys = FreshKeys(path_, kNetId);
  heldGroups.clear();
  for (const std::string& key : keys) {
    auto e = std::make_unique<TKorvNotifyHoldNetId>(path_);
    const size_t slash = key.find('/');
    std::string g;
    if (slash != std::string::npos) {
      g = key.substr(0, slash);
      e->groupList.push_back(g);
      e->netId = key.substr(slash + 1);
    } else {
      e->netId = key;
    }
    if (!allGroups && !g.empty() && g != group) continue;
    if (g.empty()) e->noGroup = true;
    if (SameNoCase(e->netId, "All")) {
      heldGroups.push_back(g);
      e->groupWide = true;
    }
    e->held = true;
    e->registered = false;
    Add(std::move(e));
  }
  auto inHeldGroup = [&](const TKorvNotifyHoldNetId& e) {
    if (e.groupList.empty()) return false;
    for (const std::string& h : heldGroups)
      if (SameNoCase(h, e.GroupId())) return true;
    return false;
  };
  for (int i = Count() - 1; i >= 0; --i) {
    const TKorvNotifyHoldNetId* e = Get(i);
    if (inHeldGroup(*e) && !SameNoCase(e->netId, "All")) Delete(i);
  }
  if (!heldOnly) {
    std::string wanted(group);
    if (wanted.empty()) wanted = ReadDefaultGroupId();
    try {
      TKorvGroupList groups;
      groups.LoadFromDir(TKorvRegDat::GetGroupDir());
      for (const auto& g : groups) {
        if (!g) continue;
        if (!allGroups && g->GroupId != wanted) continue;
        g->LoadNetViews(TKorvRegDat::GetGroupDir());
        bool held = false;
        for (const std::string& h : heldGroups)
          if (SameNoCase(h, g->GroupId)) held = true;
        if (held) continue;
        for (const auto& net : *g) {
          if (!net) continue;
          auto e = std::make_unique<TKorvNotifyHoldNetId>(path_);
          e->netId = net->NetId;
          e->groupList.push_back(g->GroupId);
          e->registered = true;
          Add(std::move(e));
        }
      }
    } catch (const TKorvException&) {
      // unreadable group files: the entries made so far stay
    }
  }
  std::stable_sort(Items().begin(), Items().end(), [](const auto& a, const auto& b) {
    return CompareNetIdEntries(*a, *b) < 0;
  });
  for (int i = Count() - 1; i >= 1; --i) {
    TKorvNotifyHoldNetId* e = Get(i);
    TKorvNotifyHoldNetId* f = Get(i - 1);
    if (e->netId == f->netId && (e->GroupId() == f->GroupId() || e->noGroup || f->noGroup)) {
      f->held = f->held || e->held;
      f->registered = f->registered || e->registered;
      f->noGroup = f->noGroup || e->noGroup;
      Delete(i);
    }
  }
}

void TKorvNotifyHoldNetIdInfo::Reload(std::string_view group, bool allGroups, bool heldOnly) {
  copy_.Forget();
  FreeAll();
  Load(group, allGroups, heldOnly);
}

bool TKorvNotifyHoldNetIdInfo::IsRegistered(std::string_view text) const {
  const size_t slash = text.find('/');
  const std::string_view net = text.substr(0, slash);
  const std::string_view group = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
  for (const auto& e : *this) {
    if (!e || e->netId != net) continue;
    if (!group.empty() && e->GroupId() != group) continue;
    return e->registered;
  }
  return false;
}

bool TKorvNotifyHoldNetIdInfo::IsAllHeld() const { return BoolText(FreshValue(path_, kNetId, "All")); }

bool TKorvNotifyHoldNetIdInfo::IsKeyHeld(std::string_view key) const {
  return NetKeyText(FreshValue(path_, kNetId, key));
}

void TKorvNotifyHoldNetIdInfo::HoldKey(std::string_view key) {
  TKorvStoreTurn turn(kHoldRecord);
  KorvWrapFailure(kNotifyHoldSetFailed, [&] {
    if (IsKeyHeld(key)) return;
    TKorvMemIniFile ini(path_);
    ini.WriteBool(kNetId, key, true);
  });
}

void TKorvNotifyHoldNetIdInfo::HoldAll() {
  TKorvStoreTurn turn(kHoldRecord);
  Write(path_, kNotifyHoldSetFailed, [&](TKorvMemIniFile& ini) { ini.WriteBool(kNetId, "All", true); });
}

void TKorvNotifyHoldNetIdInfo::ReleaseKey(std::string_view key) {
  TKorvStoreTurn turn(kHoldRecord);
  Write(path_, kNotifyHoldSetFailed, [&](TKorvMemIniFile& ini) { ini.DeleteKey(kNetId, key); });
}

void TKorvNotifyHoldNetIdInfo::ReleaseAll() {
  TKorvStoreTurn turn(kHoldRecord);
  Write(path_, kNotifyHoldReleaseFailed, [&](TKorvMemIniFile& ini) { ini.EraseSection(kNetId); });
}

void TKorvNotifyHoldNetIdInfo::ReleaseGroup(std::string_view groupId) {
  TKorvStoreTurn turn(kHoldRecord);
  try {
    TKorvMemIniFile ini(path_);
    std::vector<std::string> keys;
    ini.ReadSection(kNetId, keys);
    for (const std::string& k : keys) {
      const size_t slash = k.find('/');
      if (slash != std::string::npos && SameNoCase(std::string_view(k).substr(0, slash), groupId))
        ini.DeleteKey(kNetId, k);
    }
  } catch (...) {
  }
}

void TKorvNotifyHoldNetIdInfo::ReleaseNetInAllGroups(std::string_view netId) {
  TKorvStoreTurn turn(kHoldRecord);
  try {
    TKorvMemIniFile ini(path_);
    std::vector<std::string> keys;
    ini.ReadSection(kNetId, keys);
    for (const std::string& k : keys) {
      const size_t slash = k.find('/');
      const std::string_view net = slash == std::string::npos ? std::string_view(k) : std::string_view(k).substr(slash + 1);
      if (SameNoCase(net, netId)) ini.DeleteKey(kNetId, k);
    }
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------

void ListGroupIds(std::vector<std::string>& list, const std::string& folder) {
  list.clear();
  std::string dir = folder;
  if (dir.empty()) {
    const std::string inst = korv::reg::InstallPath();
    if (inst.empty()) return;
    dir = KorvJoinPath(KorvJoinPath(inst, "lib"), "group");
  }
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("group.", 0) != 0 || name.front() == '.') continue;
    std::error_code ec2;
    if (!it->is_regular_file(ec2) || it->is_symlink(ec2)) continue;
    list.push_back(name.substr(6, 3));
  }
}

// ---------------------------------------------------------------------------

TKorvNotifyHold::TKorvNotifyHold() {
  TKorvRegDat reg;
  reg.Load();
  path_ = KorvJoinPath(TKorvRegDat::GetLibDir(), std::string(kNotifyHoldFileName));
  EnsureNewFormat();
  media_ = std::make_unique<TKorvNotifyHoldMedia>(path_);
  netIds_ = std::make_unique<TKorvNotifyHoldNetIdInfo>(path_);
  notifyIds_ = std::make_unique<TKorvNotifyHoldNotifyIdInfo>(path_);
}

TKorvNotifyHold::~TKorvNotifyHold() = default;

void TKorvNotifyHold::EnsureNewFormat() {
  // One turn from the check to the new file: two programs starting at once
  // convert it once, and the older holds' copy is not overwritten.
  TKorvStoreTurn turn(kHoldRecord);
  if (BoolText(FreshValue(path_, kCommon, kNewFormat))) return;
  TKorvGUILog log("System", "", "TKorvNotifyHold::EnsureNewFormat");
  std::error_code ec;
  if (fs::exists(fs::symlink_status(path_, ec))) {
    // The holds of an older version are kept beside the new file.
    const std::string bak = path_ + ".bak";
    if (!fs::is_regular_file(path_, ec) || !KorvCopyFile(path_, bak)) {
      log.Write("%s cannot be kept as %s; the file is used unchanged", path_.c_str(), bak.c_str());
      return;
    }
    log.Write("%s is of an older format: kept as %s and replaced", path_.c_str(), bak.c_str());
    bool deleted = false;
    for (int attempt = 0; attempt < 10 && !deleted; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(g_deletePauseMs.load()));
      deleted = korv::files::Remove(path_) == 0;
    }
    if (!deleted) {
      log.Write("%s cannot be deleted; the file is used unchanged", path_.c_str());
      return;
    }
  }
  try {
    TKorvMemIniFile ini(path_);
    ini.WriteBool(kCommon, kNewFormat, true);
  } catch (...) {
    // never reported: the next start tries again
  }
}
