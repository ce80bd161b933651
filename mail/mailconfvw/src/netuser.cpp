/*
 * Looks up descriptions of groups, nets and users in INI files and remembers the answers. Groups
 * are cached with their title and a list of the nets asked for so far, and users have a cache of
 * their own. Blank answers are cached too, so a change on disk shows only after Reset. Init must
 * run first: without the caches the lookups return empty texts and NetExists returns false.
 */
#include "korv/mailconfvw/netuser.h"

#include <vector>

namespace korv::mailconfvw {

namespace {
// IDs become file names: digits only.
bool IsDigits(const std::string& s) {
  // An empty ID is refused as well, since it would name no group.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}
}  // namespace

bool TKorvVwNetUser::Init(const std::string& installFolder) {
  DataRoot = installFolder;
  GroupCache = std::make_unique<TKorvList<TKorvVwNetUserList>>();
  UserCache = std::make_unique<TKorvList<TKorvVwNetUserInfo>>();
  return GroupCache && UserCache;
}

void TKorvVwNetUser::Clear() {
  GroupCache.reset();
  UserCache.reset();
}

bool TKorvVwNetUser::Reset() {
  Clear();
  // DataRoot survives Clear, so the caches can be rebuilt for the same folder.
  return Init(DataRoot);
}

std::string TKorvVwNetUser::GroupDir() const { return DataRoot + "/service/lib/group"; }

std::string TKorvVwNetUser::GroupFile(const std::string& groupId) const {
  // An ID with any other character gives no path, and callers treat that like a missing file;
  // "007" gives "group.007".
  if (!IsDigits(groupId)) return {};
  return GroupDir() + "/group." + groupId;
}

// Callers must have checked GroupCache, which is used here unchecked. The pointer belongs to the
// cache and is valid until Clear or Reset.
TKorvVwNetUserList* TKorvVwNetUser::FindGroup(const std::string& groupId) const {
  for (const auto& g : *GroupCache)
    if (g->GroupKey == groupId) return g.get();
  return nullptr;
}

std::string TKorvVwNetUser::GroupTitle(const std::string& groupId) {
  if (groupId.empty() || !GroupCache) return {};
  if (auto* g = FindGroup(groupId)) return g->GroupText;
  auto g = std::make_unique<TKorvVwNetUserList>();
  g->GroupKey = groupId;
  const std::string file = GroupFile(groupId);
  if (!file.empty() && KorvFileExists(file)) {
    ++FileReads;
    g->GroupText = TKorvIniFile(file).ReadString("Settings", "Title", "");
  }
  // Stored even when no file was found, so a missing group is not looked for again at each
  // repaint.
  return GroupCache->Add(std::move(g))->GroupText;
}

std::string TKorvVwNetUser::NetComment(const std::string& groupId, const std::string& netId) {
  if (groupId.empty() || netId.empty() || !GroupCache) return {};
  const std::string file = GroupFile(groupId);
  const bool exists = !file.empty() && KorvFileExists(file);
  TKorvVwNetUserList* g = FindGroup(groupId);
  if (g) {
    // A cached group lists only nets asked for before, so a miss here still leads to the file.
    for (const auto& e : *g)
      if (e->EntryKey == netId) return e->EntryText;
  } else {
    auto ng = std::make_unique<TKorvVwNetUserList>();
    ng->GroupKey = groupId;
    if (exists) {
      ++FileReads;
      // The title is read along with the new group because GroupTitle trusts whatever a cached
      // group holds; a blank here would hide the real title.
      ng->GroupText = TKorvIniFile(file).ReadString("Settings", "Title", "");
    }
    g = GroupCache->Add(std::move(ng));
  }
  auto e = std::make_unique<TKorvVwNetUserInfo>();
  e->EntryKey = netId;
  if (exists) {
    ++FileReads;
    e->EntryText = TKorvIniFile(file).ReadString(netId, "Comment", "");
  }
  return g->Add(std::move(e))->EntryText;
}

std::string TKorvVwNetUser::UserComment(const std::string& userName) {
  if (userName.empty() || !UserCache) return {};
  for (const auto& u : *UserCache)
    if (u->EntryKey == userName) return u->EntryText;
  ++FileReads;
  // The index names the file that holds the user. Only a user without an entry falls back to
  // userlib.dat; a listed file that is missing gives an empty comment.
  const std::string fileName = TKorvIniFile(GroupDir() + "/usergrp.dat").ReadString("$UserFile", userName, "");
  std::string text;
  if (!fileName.empty()) {
    // The user file must be a plain name in the group folder.
    if (fileName.find('/') == std::string::npos && fileName.find('\\') == std::string::npos && fileName != ".." &&
        KorvFileExists(GroupDir() + "/" + fileName)) {
      ++FileReads;
      text = TKorvIniFile(GroupDir() + "/" + fileName).ReadString(userName, "Comment", "");
    }
  } else {
    ++FileReads;
    text = TKorvIniFile(GroupDir() + "/userlib.dat").ReadString(userName, "Comment", "");
  }
  auto e = std::make_unique<TKorvVwNetUserInfo>();
  e->EntryKey = userName;
  e->EntryText = text;
  return UserCache->Add(std::move(e))->EntryText;
}

// Reads the file afresh at each call and caches nothing, so it reflects what is on disk now.
bool TKorvVwNetUser::NetExists(const std::string& groupId, const std::string& netId) const {
  if (groupId.empty() || netId.empty() || !GroupCache) return false;
  const std::string file = GroupFile(groupId);
  if (file.empty() || !KorvFileExists(file)) return false;
  std::vector<std::string> sections;
  TKorvIniFile(file).ReadSections(sections);
  for (const auto& s : sections)
    if (s == netId) return true;
  return false;
}

}  // namespace korv::mailconfvw
