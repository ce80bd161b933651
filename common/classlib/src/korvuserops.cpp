// User, user group and service copy operations of the user editors.
#include "korv/filemode.h"
#include "korvuserops.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>

#include "korv/codec.h"
#include "korv/path.h"
#include "korv/text.h"
#include "svcctllib.h"

namespace fs = std::filesystem;
using korv::text::EqualNoCase;

namespace {

constexpr std::string_view kGroupProperty = "$GroupProperty";
constexpr std::string_view kUserFileSection = "$UserFile";

std::atomic<long long> g_waitBoundMs{30000};

std::string GroupFilePath() { return KorvJoinPath(TKorvRegDat::GetGroupDir(), kUserGroupFileName); }

void GuiLog(const char* op, const std::string& text) {
  TKorvGUILog log("$guidebug", "", op);
  log.Write("%s", text.c_str());
}

std::string TrimBlanks(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return std::string(s.substr(b, e - b));
}

// The all-session mutex of a service copy, had within the wait bound or the
// write message.
class CopyLock {
 public:
  explicit CopyLock(const std::string& name) : mutex_(name) {
    if (!mutex_.LockFor(static_cast<uint32_t>(std::max<long long>(0, g_waitBoundMs.load())))) {
      GuiLog("CopyLock", "mutex " + name + " not had in time");
      throw TKorvException(std::string(kUserWriteErrorPrefix) + "サービス用ファイルがロックされています: " + name);
    }
  }
  CopyLock(const CopyLock&) = delete;
  CopyLock& operator=(const CopyLock&) = delete;

 private:
  TKorvMutexForAll mutex_;  // released by its destructor
};

std::string UserMutexName(const std::string& fileName) { return "KorvaneUserMutex_" + fileName; }

// The user's own file name part, or empty when the name cannot be one.
bool SafeName(const std::string& name) { return korv::path::IsSafeFileName(name); }

void CheckGroupName(std::string_view name) {
  if (TrimBlanks(name).empty() || !IsValidIniName(name)) throw TKorvException("グループ名が不正です。");
}

}  // namespace

void SetServiceCopyWaitBound(std::chrono::milliseconds bound) { g_waitBoundMs = bound.count(); }
std::chrono::milliseconds ServiceCopyWaitBound() { return std::chrono::milliseconds(g_waitBoundMs.load()); }

// ---------------------------------------------------------------------------

bool IsValidIniName(std::string_view name) {
  const std::string t = TrimBlanks(name);
  if (t.empty()) return false;
  std::string cp932;
  if (!korv::codec::TryFromUtf8(t, korv::codec::Codepage::Cp932, cp932)) return false;
  auto control = [](unsigned char c) { return c >= 1 && c <= 31; };
  if (control(static_cast<unsigned char>(t.front())) || control(static_cast<unsigned char>(t.back()))) return false;
  // In UTF-8 a ']' byte is always the character itself.
  return t.find(']') == std::string::npos;
}

void WriteUser(TKorvNetUserList& group, TKorvNetUser& user) {
  KorvWrapFailure(kUserWriteErrorPrefix, [&] {
    TKorvMemIniFile f(group.FilePath);
    f.BeginUpdate();  // one replacement of the file for the whole section
    user.Write(f);
    f.UpdateFile();
  });
}

TKorvNetUser* InsertUser(TKorvNetUserList& group, std::unique_ptr<TKorvNetUser>&& user) {
  if (group.FindByName(user->Name)) throw TKorvException(std::string(kDuplicateUserText));
  if (group.Count() >= group.UserMax) throw TKorvException(std::string(kUserLimitText));
  WriteUser(group, *user);
  if (!EqualNoCase(group.FileName, kDefaultUserFileName)) {
    KorvWrapFailure(kUserWriteErrorPrefix, [&] {
      TKorvMemIniFile f(GroupFilePath());
      f.WriteString(kUserFileSection, user->Name, group.FileName);
    });
  }
  TKorvNetUser* added = static_cast<TKorvNetUser*>(group.Add(std::move(user)));
  CopyUserGroupFileToService();
  return added;
}

void SetAdminUser(TKorvNetUserList& group, TKorvNetUser& user) {
  if (group.Admin && group.Admin != &user) group.Admin->IsAdmin = false;
  user.IsAdmin = true;
  group.Admin = &user;
}

TKorvNetUser* GetAdminUser(const TKorvNetUserList& group) { return group.Admin; }

namespace {
void AdminAndSync(TKorvNetUserList& group, TKorvNetUser& user) {
  if (user.IsAdmin) {
    SetAdminUser(group, user);
    group.SaveAdminSettings();
  }
  SyncUserToService(group, user);
}
}  // namespace

TKorvNetUser* AddUser(TKorvNetUserList& group, std::unique_ptr<TKorvNetUser>&& user) {
  TKorvNetUser* added = InsertUser(group, std::move(user));
  AdminAndSync(group, *added);
  return added;
}

void UpdateUser(TKorvNetUserList& group, TKorvNetUser& user) {
  WriteUser(group, user);
  AdminAndSync(group, user);
}

void EraseUser(TKorvNetUserList& group, TKorvNetUser* user) {
  const int index = group.IndexOf(user);
  if (index < 0) return;
  KorvWrapFailure(kUserDeleteErrorPrefix, [&] {
    TKorvMemIniFile f(group.FilePath);
    f.EraseSection(user->Name);
  });
  KorvWrapFailure(kUserDeleteErrorPrefix, [&] {
    TKorvMemIniFile f(GroupFilePath());
    f.DeleteKey(kUserFileSection, user->Name);
  });
  SetSyncNotAllowed();
  if (group.Admin == user) group.Admin = nullptr;
  group.Delete(index);
}

void DeleteUser(TKorvNetUserList& group, TKorvNetUser* user) {
  EraseUser(group, user);
  SetSyncNotAllowed();
}

void ReadUserFromFile(TKorvNetUser& user, const std::string& path) {
  TKorvMemIniFile f(path);
  user.Read(f);
}

void DeleteUserFiles(const TKorvNetUser& user) {
  if (!SafeName(user.Name)) return;
  std::error_code ec;
  fs::remove(KorvJoinPath(TKorvRegDat::GetCalenderDir(), user.Name + ".tca"), ec);
  fs::remove(KorvJoinPath(TKorvRegDat::GetScheduleDir(), user.Name + ".tsh"), ec);
}

TKorvNetUser* FindUserByPassword(const TKorvUserGroupList& groups, std::string_view storedPassword) {
  for (const auto& g : groups)
    if (g)
      for (const auto& u : *g) {
        auto* nu = static_cast<TKorvNetUser*>(u.get());
        if (nu && nu->Password == storedPassword) return nu;
      }
  return nullptr;
}

int CountAllUsers(const TKorvUserGroupList& groups) {
  int n = 0;
  for (const auto& g : groups)
    if (g) n += g->Count();
  return n;
}

bool IsUserFileUsed(const TKorvUserGroupList& groups, std::string_view path) {
  for (const auto& g : groups)
    if (g && EqualNoCase(g->FilePath, path)) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Groups

void WriteGroupFileName(const TKorvNetUserList& group) {
  KorvWrapFailure(kUserWriteErrorPrefix, [&] {
    TKorvMemIniFile f(GroupFilePath());
    f.WriteString(group.GroupName, "FileName", group.FileName);
  });
  CopyUserGroupFileToService();
}

TKorvNetUserList* CreateUserGroup(TKorvUserGroupList& groups, std::string_view name) {
  CheckGroupName(name);
  const std::string dir = TKorvRegDat::GetGroupDir();
  KorvForceDirectories(dir);
  auto form = [](int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "userlib.%03d", n % 1000);
    return std::string(buf);
  };
  std::string fileName;
  // A name is free when no group uses it and it can be made on disk: the
  // empty file made with O_EXCL keeps it from a second editor.
  KorvWrapFailure(kUserWriteErrorPrefix, [&] {
    fileName = KorvDrawFreeName(form, [&](const std::string& candidate) {
      const std::string path = KorvJoinPath(dir, candidate);
      if (IsUserFileUsed(groups, path)) return true;
      const int fd = korv::files::Create(path.c_str(), korv::files::Kind::File, O_WRONLY);
      if (fd < 0) return true;
      ::close(fd);
      return false;
    });
  });
  auto list = std::make_unique<TKorvNetUserList>(KorvJoinPath(dir, fileName));
  list->GroupName = TrimBlanks(name);
  list->LoadForKind(0);  // the user limit and the (absent) administrator
  TKorvNetUserList* added = groups.Add(std::move(list));
  WriteGroupFileName(*added);
  return added;
}

void DeleteGroupUserFile(const TKorvNetUserList& group) {
  std::error_code ec;
  fs::remove(group.FilePath, ec);
  SetSyncNotAllowed();
}

void DeleteUserGroup(TKorvUserGroupList& groups, TKorvNetUserList* group) {
  const int index = groups.IndexOf(group);
  if (index < 0) return;
  if (KorvFileExists(group->FilePath)) group->Load();
  KorvWrapFailure(kUserDeleteErrorPrefix, [&] {
    TKorvMemIniFile f(GroupFilePath());
    f.BeginUpdate();
    for (const auto& u : *group) {
      if (!u) continue;
      DeleteUserFiles(static_cast<const TKorvNetUser&>(*u));
      f.DeleteKey(kUserFileSection, u->Name);
    }
    f.UpdateFile();
  });
  DeleteGroupUserFile(*group);
  KorvWrapFailure(kUserDeleteErrorPrefix, [&] {
    TKorvMemIniFile f(GroupFilePath());
    f.EraseSection(group->GroupName);
  });
  SetSyncNotAllowed();
  groups.Delete(index);
}

bool IsAdminGroup(const TKorvUserGroupList&, std::string_view name) {
  TKorvMemIniFile f(GroupFilePath());
  return EqualNoCase(f.ReadString(kGroupProperty, "AdminGrp", ""), name);
}

std::string AdminUserFilePath(const std::string& adminName) {
  TKorvMemIniFile f(GroupFilePath());
  std::string file = adminName.empty() ? "" : f.ReadString(kUserFileSection, adminName, "");
  if (file.empty()) {
    const std::string adminGroup = f.ReadString(kGroupProperty, "AdminGrp", "");
    if (!adminGroup.empty()) file = f.ReadString(adminGroup, "FileName", "");
  }
  if (file.empty() || !SafeName(file)) return {};
  return KorvJoinPath(TKorvRegDat::GetGroupDir(), file);
}

void SetAdminGroup(TKorvUserGroupList&, const TKorvNetUserList& group) {
  KorvWrapFailure(kUserWriteErrorPrefix, [&] {
    TKorvMemIniFile f(GroupFilePath());
    f.WriteString(kGroupProperty, "AdminGrp", group.GroupName);
  });
  CopyUserGroupFileToService();
}

void RenameUserGroup(TKorvUserGroupList& groups, TKorvNetUserList* group, std::string_view newName) {
  CheckGroupName(newName);
  const std::string name = TrimBlanks(newName);
  if (TKorvNetUserList* other = groups.FindByName(name); other && other != group) DeleteUserGroup(groups, other);
  const std::string oldName = group->GroupName;
  group->GroupName = name;
  // The new section first: the old one goes only once the new one is written.
  KorvWrapFailure(kUserWriteErrorPrefix, [&] {
    TKorvMemIniFile f(GroupFilePath());
    f.BeginUpdate();
    if (oldName != name) f.EraseSection(oldName);
    f.WriteString(name, "FileName", group->FileName);
    f.UpdateFile();
  });
  CopyUserGroupFileToService();
}

// ---------------------------------------------------------------------------
// Service copies

void SetSyncNotAllowed() {
  try {
    TRegistryEx r;
    if (r.OpenKey(std::string(kKorvRootKey) + "\\Setting\\Other", true)) r.WriteInteger("$NotAllowedSynchronize", 1);
  } catch (const std::exception& e) {
    GuiLog("SetSyncNotAllowed", e.what());
  }
}

void CopyUserFileToService(const TKorvNetUserList& group) {
  if (IsSynchronizeNotAllowed()) return;
  const std::string target = TKorvRegDat::GetServiceGroupDir();
  if (!KorvForceDirectories(target)) {
    GuiLog("CopyUserFileToService", "cannot make " + target);
    return;
  }
  CopyLock lock(UserMutexName(group.FileName));
  if (!KorvCopyFile(group.FilePath, KorvJoinPath(target, group.FileName)))
    GuiLog("CopyUserFileToService", "copy of " + group.FileName + " failed");
}

void EraseServiceUsers(const std::string& fileName, const std::vector<std::string>& names) {
  if (!SafeName(fileName)) throw TKorvException(std::string(kUserDeleteErrorPrefix) + fileName);
  const std::string path = KorvJoinPath(TKorvRegDat::GetServiceGroupDir(), fileName);
  {
    CopyLock lock(UserMutexName(fileName));
    if (KorvFileExists(path)) {
      KorvWrapFailure(kUserDeleteErrorPrefix, [&] {
        TKorvMemIniFile f(path);
        f.BeginUpdate();  // the users go in one replacement of the copy
        for (const std::string& n : names) f.EraseSection(n);
        f.UpdateFile();
      });
    }
  }
  std::error_code ec;
  for (const std::string& n : names) {
    if (!SafeName(n)) continue;
    fs::remove(KorvJoinPath(TKorvRegDat::GetServiceCalenderDir(), n + ".tca"), ec);
    fs::remove(KorvJoinPath(TKorvRegDat::GetServiceScheduleDir(), n + ".tsh"), ec);
  }
}

void ReadServiceUser(TKorvNetUser& user, const std::string& fileName) {
  const std::string path = KorvJoinPath(TKorvRegDat::GetServiceGroupDir(), fileName);
  try {
    CopyLock lock(UserMutexName(fileName));
    if (!KorvFileExists(path)) return;
    TKorvMemIniFile f(path);
    user.Read(f);
  } catch (const TKorvException& e) {
    // A copy that cannot be had in time must not be half-replaced: the
    // caller's own copy step raises the same way.
    if (std::string_view(e.what()).starts_with(kUserWriteErrorPrefix)) throw;
    GuiLog("ReadServiceUser", e.what());
  } catch (const std::exception& e) {
    GuiLog("ReadServiceUser", e.what());
  }
}

bool HasServicePortOfType0Or2() {
  try {
    const std::string install = TKorvRegDat::GetInstallDir();
    const std::string path = KorvJoinPath(KorvJoinPath(install, "service"), "Korvsreg.ini");
    if (!KorvFileExists(path)) return false;
    TKorvMemIniFile f(path);
    std::vector<std::string> sections;
    f.ReadSections(sections);
    for (const std::string& s : sections) {
      if (!korv::text::StartsNoCase(s, "ROOT\\Setting\\Port\\")) continue;
      const int type = f.ReadInteger(s, "PortType", 1);
      if (type == 0 || type == 2) return true;
    }
  } catch (const std::exception&) {
  }
  return false;
}

bool MayReplaceServiceUser(const TKorvNetUserList& group, const TKorvNetUser& edited,
                           const TKorvNetUser& serviceUser, const TKorvServiceSyncRule& rule) {
  KorvServiceStatus status{};
  uint32_t error = 0;
  if (KorvGetSrvcStatus(&status, &error) == 0) return false;
  if (status.dwCurrentState != KORV_SERVICE_RUNNING && status.dwCurrentState != KORV_SERVICE_START_PENDING)
    return true;
  if (!HasServicePortOfType0Or2()) return true;
  if (!KorvFileExists(KorvJoinPath(TKorvRegDat::GetServiceGroupDir(), group.FileName))) return true;
  return edited.Password == serviceUser.Password && edited.Telephone == serviceUser.Telephone &&
         (!rule.KeepIPphone || edited.IsIPphone == serviceUser.IsIPphone);
}

void SyncUserToService(const TKorvNetUserList& group, const TKorvNetUser& user, const TKorvServiceSyncRule& rule) {
  if (IsSynchronizeNotAllowed()) return;
  // Logged always; raised too when the caller must not report success.
  auto failed = [&](const std::string& why) {
    GuiLog("SyncUserToService", why);
    if (rule.Strict) throw TKorvException(std::string(kUserWriteErrorPrefix) + std::string(kServiceCopyErrorText) + why);
  };
  TKorvNetUser service;
  service.Name = user.Name;
  ReadServiceUser(service, group.FileName);
  const std::string dir = TKorvRegDat::GetServiceGroupDir();
  if (MayReplaceServiceUser(group, user, service, rule)) {
    if (!rule.Strict) {
      CopyUserFileToService(group);
      return;
    }
    if (!KorvForceDirectories(dir)) return failed("cannot make " + dir);
    CopyLock lock(UserMutexName(group.FileName));
    if (!KorvCopyFile(group.FilePath, KorvJoinPath(dir, group.FileName)))
      return failed("copy of " + group.FileName + " failed");
    return;
  }
  if (!KorvForceDirectories(dir)) return failed("cannot make " + dir);
  const std::string temp = KorvJoinPath(dir, "userlib.bak");
  const std::string target = KorvJoinPath(dir, group.FileName);
  CopyLock lock(UserMutexName(group.FileName));
  if (!KorvCopyFile(group.FilePath, temp)) return failed("copy of " + group.FileName + " to userlib.bak failed");
  try {
    TKorvMemIniFile f(temp);
    f.BeginUpdate();
    f.WriteString(user.Name, "Password", service.Password);
    for (int i = 0; i < 4; ++i) f.WriteString(user.Name, "Telephone" + std::to_string(i + 1), service.Telephone[i]);
    if (rule.KeepIPphone)
      for (int i = 0; i < 4; ++i) f.WriteBool(user.Name, "IsIPphone" + std::to_string(i + 1), service.IsIPphone[i]);
    f.UpdateFile();
  } catch (const std::exception& e) {
    std::error_code ec;
    fs::remove(temp, ec);
    return failed(e.what());
  }
  // The temporary file was synced by its writer; the rename replaces the
  // copy whole, and the synced folder keeps it.
  if (::rename(temp.c_str(), target.c_str()) != 0) return failed("rename to " + group.FileName + " failed");
  const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    ::fsync(d);
    ::close(d);
  }
}
