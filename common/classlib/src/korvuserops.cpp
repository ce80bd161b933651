// User, user group and service copy operations of the user editors.
#include "korv/filemode.h"
#include "korvuserops.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "korv/codec.h"
#include "korv/path.h"
#include "korv/text.h"
#include "svcctllib.h"

namespace fs = std::filesystem;
using korv::text::EqualNoCase;

namespace {

constexpr std::string_view kGroupProperty = "$GroupProperty";
constexpr std::string_view kUserFileSection = "$UserFile";

// Milliseconds, so 30 seconds until SetServiceCopyWaitBound changes it. It is atomic because it
// may be set while another thread reads it. CopyLock and CopyUserGroupFileToService read it when
// they start to wait, so a change counts from the next lock on.
std::atomic<long long> g_waitBoundMs{30000};

std::string GroupFilePath() { return KorvJoinPath(TKorvRegDat::GetGroupDir(), kUserGroupFileName); }

void GuiLog(const char* op, const std::string& text) {
  TKorvGUILog log("$guidebug", "", op);
  log.Write("%s", text.c_str());
}

// Cuts only the plain blank; tabs and full-width spaces stay. "  A 1 " gives "A 1", and a text of
// blanks alone gives an empty one, since b runs up to e.
std::string TrimBlanks(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return std::string(s.substr(b, e - b));
}

// Leaves the reason in the log and raises the one exception type that ServiceCopies::Try holds
// back.
[[noreturn]] void ServiceCopyFailed(const char* op, const std::string& why) {
  GuiLog(op, why);
  throw EKorvServiceCopy(std::string(kUserWriteErrorPrefix) + std::string(kServiceCopyErrorText) + why);
}

// The all-session mutex of a service copy, had within the wait bound or the
// write message.
class CopyLock {
 public:
  // serviceCopy picks the exception for a lock not had in time: EKorvServiceCopy can be put off by
  // ServiceCopies, while a TKorvException goes straight past it to the caller. Either way the
  // constructor throws, so no step runs without the lock.
  explicit CopyLock(const std::string& name, bool serviceCopy = false) : mutex_(name) {
    // A negative bound is raised to 0 before the cast: as an unsigned number, -1 would become
    // 4294967295 ms, a wait of some 49 days.
    if (!mutex_.LockFor(static_cast<uint32_t>(std::max<long long>(0, g_waitBoundMs.load())))) {
      GuiLog("CopyLock", "mutex " + name + " not had in time");
      const std::string text = std::string(kUserWriteErrorPrefix) + "サービス用ファイルがロックされています: " + name;
      if (serviceCopy) throw EKorvServiceCopy(text);
      throw TKorvException(text);
    }
  }
  // One object stands for one hold of the mutex, so it must not be copied.
  CopyLock(const CopyLock&) = delete;
  CopyLock& operator=(const CopyLock&) = delete;

 private:
  TKorvMutexForAll mutex_;  // released by its destructor
};

// One mutex for each user file, so work on the copy of one group does not hold up that of another.
std::string UserMutexName(const std::string& fileName) { return "KorvaneUserMutex_" + fileName; }

// The user's own file name part, or empty when the name cannot be one.
bool SafeName(const std::string& name) { return korv::path::IsSafeFileName(name); }

// The service copies one operation renews: each is tried after the
// installation's own files were written; the first failure is raised once
// all were tried.
class ServiceCopies {
 public:
  // Only EKorvServiceCopy is held back; any other exception leaves at once and the remaining
  // copies are not tried. If the first and third of three copies fail, all three are still tried
  // and Raise throws the failure of the first.
  template <class F>
  void Try(F&& f) {
    try {
      f();
    } catch (const EKorvServiceCopy& e) {
      if (!first_) first_.emplace(e);
    }
  }
  // Has to be called after the last Try, or a stored failure is lost without a word to the caller.
  void Raise() {
    if (first_) throw *first_;
  }

 private:
  std::optional<EKorvServiceCopy> first_;
};

// A group's name becomes a section of usergrp.dat, so the ini rules apply. Blanks at its ends
// pass, because CreateUserGroup and RenameUserGroup store the trimmed name.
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
  // The converted text is thrown away; what counts is whether the name can be written in CP932 at
  // all. The search for ']' stays on the UTF-8 text, because in CP932 the second byte of a
  // character can have the same value as ']'.
  std::string cp932;
  if (!korv::codec::TryFromUtf8(t, korv::codec::Codepage::Cp932, cp932)) return false;
  auto control = [](unsigned char c) { return c >= 1 && c <= 31; };
  if (control(static_cast<unsigned char>(t.front())) || control(static_cast<unsigned char>(t.back()))) return false;
  // In UTF-8 a ']' byte is always the character itself.
  return t.find(']') == std::string::npos;
}

// Rewrites the section of this one user and leaves the others in the file, unlike
// TKorvUserList::Save. The list itself is not changed, and the lengths are checked before the turn
// is taken or the file is opened.
void WriteUser(TKorvNetUserList& group, TKorvNetUser& user) {
  if (auto tooLong = UserTextTooLong(user)) throw TKorvException(std::string(kUserWriteErrorPrefix) + tooLong->Text);
  TKorvSaveTurn turn(kUserRecord, "", &group.Stamp);
  KorvWrapFailure(kUserWriteErrorPrefix, [&] {
    TKorvMemIniFile f(group.FilePath);
    f.BeginUpdate();  // one replacement of the file for the whole section
    user.Write(f);
    f.UpdateFile();
  });
}

namespace {
// Whatever can refuse the user comes before Add. The && parameter is only a reference, so after a
// duplicate, a full group or a failed write the caller's pointer still owns the user. Once Add has
// taken it, a failed service copy is merely noted in copies and does not undo the insertion.
TKorvNetUser* Insert(TKorvNetUserList& group, std::unique_ptr<TKorvNetUser>&& user, ServiceCopies& copies) {
  TKorvSaveTurn turn(kUserRecord, "", &group.Stamp);
  if (group.FindByName(user->Name)) throw TKorvException(std::string(kDuplicateUserText));
  // The limit holds for each group by itself. With UserMax 50, the 50th user goes in while Count
  // is 49, and the next one is refused at 50.
  if (group.Count() >= group.UserMax) throw TKorvException(std::string(kUserLimitText));
  WriteUser(group, *user);
  // The $UserFile entry tells AdminUserFilePath which file a user is in. Users of the default file
  // get no entry; for them that lookup falls back on the file of the administrators' group.
  if (!EqualNoCase(group.FileName, kDefaultUserFileName)) {
    KorvWrapFailure(kUserWriteErrorPrefix, [&] {
      TKorvMemIniFile f(GroupFilePath());
      f.WriteString(kUserFileSection, user->Name, group.FileName);
    });
  }
  TKorvNetUser* added = static_cast<TKorvNetUser*>(group.Add(std::move(user)));
  copies.Try([] { CopyUserGroupFileToService(); });
  return added;
}
}  // namespace

// Leaves out the administrator and the copy of the user file, which AddUser sees to. When Raise
// throws, the user is already in the file and in the list, so a second try with the same name
// would end as a duplicate.
TKorvNetUser* InsertUser(TKorvNetUserList& group, std::unique_ptr<TKorvNetUser>&& user) {
  ServiceCopies copies;
  TKorvNetUser* added = Insert(group, std::move(user), copies);
  copies.Raise();
  return added;
}

// Changes memory only; SaveAdminSettings records the choice. The mark moves from the former
// administrator, so Admin and IsAdmin keep naming the same user. The address is kept, so user must
// be an item of this group.
void SetAdminUser(TKorvNetUserList& group, TKorvNetUser& user) {
  if (group.Admin && group.Admin != &user) group.Admin->IsAdmin = false;
  user.IsAdmin = true;
  group.Admin = &user;
}

TKorvNetUser* GetAdminUser(const TKorvNetUserList& group) { return group.Admin; }

namespace {
// The user must be in the user file by now, since SyncUserToService reads it from there.
// SaveAdminSettings may run under Try because its copy step comes last; a failure of the registry
// or of usergrp.dat itself still passes through at once. A user without the mark leaves the
// recorded administrator alone.
void AdminAndSync(TKorvNetUserList& group, TKorvNetUser& user, ServiceCopies& copies) {
  if (user.IsAdmin) {
    SetAdminUser(group, user);
    copies.Try([&] { group.SaveAdminSettings(); });
  }
  copies.Try([&] { SyncUserToService(group, user); });
}
}  // namespace

TKorvNetUser* AddUser(TKorvNetUserList& group, std::unique_ptr<TKorvNetUser>&& user) {
  // Taken here although Insert takes it too, so that writing the user and renewing the service's
  // copies fall within one turn.
  TKorvSaveTurn turn(kUserRecord, "", &group.Stamp);
  ServiceCopies copies;
  TKorvNetUser* added = Insert(group, std::move(user), copies);
  AdminAndSync(group, *added, copies);
  copies.Raise();
  return added;
}

void UpdateUser(TKorvNetUserList& group, TKorvNetUser& user) {
  TKorvSaveTurn turn(kUserRecord, "", &group.Stamp);
  // A failure here ends the update before any service copy is touched.
  WriteUser(group, user);
  ServiceCopies copies;
  AdminAndSync(group, user, copies);
  copies.Raise();
}

void EraseUser(TKorvNetUserList& group, TKorvNetUser* user) {
  // A user that is not in this group is left alone without an error.
  const int index = group.IndexOf(user);
  if (index < 0) return;
  TKorvSaveTurn turn(kUserRecord, "", &group.Stamp);
  // Copied because group.Delete destroys the user, while the service's copies are still cleaned by
  // name afterwards.
  const std::string name = user->Name;
  KorvWrapFailure(kUserDeleteErrorPrefix, [&] {
    TKorvMemIniFile f(group.FilePath);
    f.EraseSection(name);
  });
  KorvWrapFailure(kUserDeleteErrorPrefix, [&] {
    TKorvMemIniFile f(GroupFilePath());
    f.DeleteKey(kUserFileSection, name);
  });
  // Admin would otherwise point at a destroyed user. The list changes only after both files did,
  // so a failure above leaves the user in it.
  if (group.Admin == user) group.Admin = nullptr;
  group.Delete(index);
  // The running service stops calling the user at once; later changes of
  // other users still reach its copies.
  ServiceCopies copies;
  copies.Try([&] { EraseServiceUsers(group.FileName, {name}); });
  copies.Try([] { CopyUserGroupFileToService(); });
  copies.Raise();
}

void DeleteUser(TKorvNetUserList& group, TKorvNetUser* user) { EraseUser(group, user); }

// The user's Name picks the section, so it must be set before the call.
void ReadUserFromFile(TKorvNetUser& user, const std::string& path) {
  TKorvMemIniFile f(path);
  user.Read(f);
}

// Covers the installation's folders; EraseServiceUsers does the same for the service's. The
// results are ignored because a user without an own calendar or schedule has no such file. The
// name becomes part of a path, hence the check.
void DeleteUserFiles(const TKorvNetUser& user) {
  if (!SafeName(user.Name)) return;
  (void)korv::files::Remove(KorvJoinPath(TKorvRegDat::GetCalenderDir(), user.Name + ".tca"));
  (void)korv::files::Remove(KorvJoinPath(TKorvRegDat::GetScheduleDir(), user.Name + ".tsh"));
}

// Compares the stored form exactly, so the caller must pass the password enciphered in the same
// way. Groups loaded with any kind will do, as ReadFields reads the password for each of them.
TKorvNetUser* FindUserByPassword(const TKorvUserGroupList& groups, std::string_view storedPassword) {
  for (const auto& g : groups)
    if (g)
      for (const auto& u : *g) {
        auto* nu = static_cast<TKorvNetUser*>(u.get());
        if (nu && nu->Password == storedPassword) return nu;
      }
  return nullptr;
}

// Adds up the groups as they are in memory: groups of 3 and 2 users give 5, even if the same name
// is in both.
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
  TKorvSaveTurn turn(kUserRecord, "", &group.Stamp);
  KorvWrapFailure(kUserWriteErrorPrefix, [&] {
    TKorvMemIniFile f(GroupFilePath());
    f.WriteString(group.GroupName, "FileName", group.FileName);
  });
  CopyUserGroupFileToService();
}

TKorvNetUserList* CreateUserGroup(TKorvUserGroupList& groups, std::string_view name) {
  CheckGroupName(name);
  TKorvSaveTurn turn(kUserRecord, "", &groups.Stamp);
  const std::string dir = TKorvRegDat::GetGroupDir();
  KorvForceDirectories(dir);
  auto form = [](int n) {
    char buf[16];
    // Number 7 gives "userlib.007". The remainder keeps the number to three digits, so 1007 gives
    // that name again; the 11 characters and the closing zero fit into the 16 bytes.
    std::snprintf(buf, sizeof buf, "userlib.%03d", n % 1000);
    return std::string(buf);
  };
  std::string fileName;
  // A name is free when no group uses it and it can be made on disk: the
  // empty file made with O_EXCL keeps it from a second editor.
  KorvWrapFailure(kUserWriteErrorPrefix, [&] {
    // The callback answers true for a name that is taken. A file left on disk that no group uses
    // counts as taken too, because creating it fails. The descriptor is closed at once; the empty
    // file itself is what holds the name.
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
  (void)korv::files::Remove(group.FilePath);
  if (!SafeName(group.FileName)) return;
  const std::string copy = KorvJoinPath(TKorvRegDat::GetServiceGroupDir(), group.FileName);
  CopyLock lock(UserMutexName(group.FileName), true);
  // A copy that is not there is no failure: the result is the one wanted.
  if (const int e = korv::files::Remove(copy); e != 0 && e != ENOENT)
    ServiceCopyFailed("DeleteGroupUserFile", "removal of " + group.FileName + " failed: " + korv::pending::ErrorText(e));
}

void DeleteUserGroup(TKorvUserGroupList& groups, TKorvNetUserList* group) {
  const int index = groups.IndexOf(group);
  if (index < 0) return;
  TKorvSaveTurn turn(kUserRecord, "", &groups.Stamp);
  // Reads the users as the file has them now, so entries and calendars of users that this list did
  // not know yet are removed too. The index stays valid, since only the group's own users are
  // replaced. Without a file, the users in memory are used.
  if (KorvFileExists(group->FilePath)) group->Load();
  std::vector<std::string> names;
  KorvWrapFailure(kUserDeleteErrorPrefix, [&] {
    TKorvMemIniFile f(GroupFilePath());
    f.BeginUpdate();
    for (const auto& u : *group) {
      if (!u) continue;
      DeleteUserFiles(static_cast<const TKorvNetUser&>(*u));
      f.DeleteKey(kUserFileSection, u->Name);
      names.push_back(u->Name);
    }
    f.UpdateFile();
  });
  // An empty list that carries just the path and file name. DeleteGroupUserFile needs them after
  // groups.Delete has destroyed the group itself; names was gathered above for the same reason.
  const TKorvNetUserList kept(group->FilePath);
  KorvWrapFailure(kUserDeleteErrorPrefix, [&] {
    TKorvMemIniFile f(GroupFilePath());
    f.EraseSection(group->GroupName);
  });
  groups.Delete(index);
  // The service's copies follow: the group's users, their calendars and
  // schedules and its user file go from them too.
  ServiceCopies copies;
  copies.Try([&] { EraseServiceUsers(kept.FileName, names); });
  copies.Try([&] { DeleteGroupUserFile(kept); });
  copies.Try([] { CopyUserGroupFileToService(); });
  copies.Raise();
}

// Asks usergrp.dat and not the list passed in, so it goes by what is stored at the moment of the
// call.
bool IsAdminGroup(const TKorvUserGroupList&, std::string_view name) {
  TKorvMemIniFile f(GroupFilePath());
  return EqualNoCase(f.ReadString(kGroupProperty, "AdminGrp", ""), name);
}

// Looks first for the administrator's own $UserFile entry. Without a name or an entry it takes the
// group named by AdminGrp and that group's FileName. The result is empty when neither gives a file
// or the name found cannot be a file name.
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

void SetAdminGroup(TKorvUserGroupList& groups, const TKorvNetUserList& group) {
  TKorvSaveTurn turn(kUserRecord, "", &groups.Stamp);
  KorvWrapFailure(kUserWriteErrorPrefix, [&] {
    TKorvMemIniFile f(GroupFilePath());
    f.WriteString(kGroupProperty, "AdminGrp", group.GroupName);
  });
  CopyUserGroupFileToService();
}

void RenameUserGroup(TKorvUserGroupList& groups, TKorvNetUserList* group, std::string_view newName) {
  CheckGroupName(newName);
  TKorvSaveTurn turn(kUserRecord, "", &groups.Stamp);
  const std::string name = TrimBlanks(newName);
  // Taking the name of another group deletes that group first, together with its users and files.
  // The comparison with group lets a group be renamed to a name that already finds itself, such as
  // its own.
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

void CopyUserFileToService(const TKorvNetUserList& group) {
  // Replaces the copy whole, including the passwords and telephone numbers in it;
  // SyncUsersToService is the way that can keep those.
  const std::string target = TKorvRegDat::GetServiceGroupDir();
  if (!KorvForceDirectories(target)) ServiceCopyFailed("CopyUserFileToService", "cannot make " + target);
  CopyLock lock(UserMutexName(group.FileName), true);
  if (!KorvCopyFile(group.FilePath, KorvJoinPath(target, group.FileName)))
    ServiceCopyFailed("CopyUserFileToService", "copy of " + group.FileName + " failed");
}

// Takes the users out of the existing copy instead of copying the file anew, so the entries of
// other users stay as the service has them. Without a copy there is nothing to erase, but the
// calendars and schedules are still removed.
void EraseServiceUsers(const std::string& fileName, const std::vector<std::string>& names) {
  if (!SafeName(fileName)) throw EKorvServiceCopy(std::string(kUserDeleteErrorPrefix) + fileName);
  const std::string path = KorvJoinPath(TKorvRegDat::GetServiceGroupDir(), fileName);
  {
    // Stands outside the try, so its own EKorvServiceCopy is not caught and reported a second
    // time.
    CopyLock lock(UserMutexName(fileName), true);
    if (KorvFileExists(path)) {
      try {
        TKorvMemIniFile f(path);
        f.BeginUpdate();  // the users go in one replacement of the copy
        for (const std::string& n : names) f.EraseSection(n);
        f.UpdateFile();
      } catch (const std::exception& e) {
        ServiceCopyFailed("EraseServiceUsers", e.what());
      }
    }
  }
  for (const std::string& n : names) {
    // The section of such a name is already gone; it is only kept out of the paths built below.
    if (!SafeName(n)) continue;
    (void)korv::files::Remove(KorvJoinPath(TKorvRegDat::GetServiceCalenderDir(), n + ".tca"));
    (void)korv::files::Remove(KorvJoinPath(TKorvRegDat::GetServiceScheduleDir(), n + ".tsh"));
  }
}

// The user's Name must be set. Without a copy the user stays as it came in, and a copy that cannot
// be read is logged but does not stop the caller.
void ReadServiceUser(TKorvNetUser& user, const std::string& fileName) {
  const std::string path = KorvJoinPath(TKorvRegDat::GetServiceGroupDir(), fileName);
  try {
    CopyLock lock(UserMutexName(fileName), true);
    if (!KorvFileExists(path)) return;
    TKorvMemIniFile f(path);
    user.Read(f);
  } catch (const EKorvServiceCopy&) {
    // A copy that cannot be had in time must not be half-replaced: the
    // caller's own copy step would fail the same way.
    throw;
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
      // A port without a PortType line counts as 1 and so does not match; the search goes on until
      // a port of type 0 or 2 is found.
      const int type = f.ReadInteger(s, "PortType", 1);
      if (type == 0 || type == 2) return true;
    }
  } catch (const std::exception&) {
  }
  return false;
}

// True means that the copy may take the edited user whole; false makes SyncUsersToService keep the
// password and telephone numbers the copy has. The comparison at the end is reached only when the
// service runs or starts, has a port of type 0 or 2 and has a copy. If then Telephone1 goes from
// "100" to "200", the copy keeps "100" while a changed comment still gets through.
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

// Works from the user file and not from users in memory, so changes must be written before the
// call. Users whose values must stay are gathered first; if there are none, the file is simply
// copied.
void SyncUsersToService(const TKorvNetUserList& group, const std::vector<std::string>& names,
                        const TKorvServiceSyncRule& rule) {
  // In the users' turn (a user's save holds it already; an import's commit
  // too): two renewals of one copy never interleave.
  TKorvStoreTurn turn(kUserRecord);
  auto failed = [](const std::string& why) { ServiceCopyFailed("SyncUserToService", why); };
  if (!SafeName(group.FileName)) failed("user file " + group.FileName);
  const std::string dir = TKorvRegDat::GetServiceGroupDir();
  if (!KorvForceDirectories(dir)) failed("cannot make " + dir);
  // The users whose password, telephone numbers (and IP-phone marks) the
  // copy keeps as the running service has them.
  std::vector<std::unique_ptr<TKorvNetUser>> kept;
  {
    TKorvMemIniFile lib(group.FilePath, true);
    for (const std::string& n : names) {
      TKorvNetUser edited;
      auto service = std::make_unique<TKorvNetUser>();
      edited.Name = service->Name = n;
      edited.Read(lib);
      ReadServiceUser(*service, group.FileName);
      if (!MayReplaceServiceUser(group, edited, *service, rule)) kept.push_back(std::move(service));
    }
  }
  const std::string target = KorvJoinPath(dir, group.FileName);
  // Taken only after the loop, because ReadServiceUser takes and releases the same mutex for each
  // name.
  CopyLock lock(UserMutexName(group.FileName), true);
  if (kept.empty()) {
    if (!KorvCopyFile(group.FilePath, target)) failed("copy of " + group.FileName + " failed");
    return;
  }
  // Lies in the target's folder, as a rename cannot cross file systems. One name serves all groups
  // while CopyLock differs by file, so it is the users' turn that keeps two renewals from sharing
  // it.
  const std::string temp = KorvJoinPath(dir, "userlib.bak");
  if (!KorvCopyFile(group.FilePath, temp)) failed("copy of " + group.FileName + " to userlib.bak failed");
  try {
    TKorvMemIniFile f(temp);
    f.BeginUpdate();
    // The temporary file starts as the edited one, so only the values to be kept are put back into
    // it and all other changes reach the service.
    for (const auto& keep : kept) {
      const TKorvNetUser& service = *keep;
      f.WriteString(service.Name, "Password", service.Password);
      for (int i = 0; i < 4; ++i)
        f.WriteString(service.Name, "Telephone" + std::to_string(i + 1), service.Telephone[i]);
      if (rule.KeepIPphone)
        for (int i = 0; i < 4; ++i) f.WriteBool(service.Name, "IsIPphone" + std::to_string(i + 1), service.IsIPphone[i]);
    }
    f.UpdateFile();
  } catch (const std::exception& e) {
    std::error_code ec;
    // The form with an error code does not throw, so a failed removal cannot hide the reason that
    // is reported next.
    fs::remove(temp, ec);
    failed(e.what());
  }
  // The temporary file was synced by its writer; the rename replaces the
  // copy whole, and the synced folder keeps it.
  if (const int e = korv::files::Rename(temp, target); e != 0)
    failed("rename to " + group.FileName + " failed: " + korv::pending::ErrorText(e));
  // A folder that cannot be opened is passed over: the rename is done by then, and only the sync
  // is left out.
  const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    ::fsync(d);
    ::close(d);
  }
}

// Only the name of user is used; its values come from the group's file, so the user must have been
// written there before.
void SyncUserToService(const TKorvNetUserList& group, const TKorvNetUser& user, const TKorvServiceSyncRule& rule) {
  SyncUsersToService(group, {user.Name}, rule);
}
