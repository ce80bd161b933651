// Descriptions of a record's notification group, net and recipient, read
// from the service's group and user files and cached, found or not.
#pragma once
#include <memory>
#include <string>

#include "korvdat.h"

namespace korv::mailconfvw {

class TKorvVwNetUserInfo {
 public:
  std::string EntryKey;
  std::string EntryText;
};

class TKorvVwNetUserList : public TKorvList<TKorvVwNetUserInfo> {
 public:
  std::string GroupKey;
  std::string GroupText;
};

class TKorvVwNetUser {
 public:
  TKorvVwNetUser() = default;
  ~TKorvVwNetUser() { Clear(); }
  TKorvVwNetUser(const TKorvVwNetUser&) = delete;
  TKorvVwNetUser& operator=(const TKorvVwNetUser&) = delete;

  bool Init(const std::string& installFolder);
  void Clear();
  bool Reset();
  std::string GroupTitle(const std::string& groupId);
  std::string NetComment(const std::string& groupId, const std::string& netId);
  std::string UserComment(const std::string& userName);
  bool NetExists(const std::string& groupId, const std::string& netId) const;

  std::unique_ptr<TKorvList<TKorvVwNetUserList>> GroupCache;
  std::unique_ptr<TKorvList<TKorvVwNetUserInfo>> UserCache;
  std::string DataRoot;

  // How many INI reads the lookups made (the cache's worth).
  int FileReads = 0;

 private:
  std::string GroupDir() const;
  std::string GroupFile(const std::string& groupId) const;
  TKorvVwNetUserList* FindGroup(const std::string& groupId) const;
};

}  // namespace korv::mailconfvw
