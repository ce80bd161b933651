// What a user editor changes in the user files and usergrp.dat, and how each
// change reaches the copies the services read (<install>/service/lib/group).
//
// Every operation works on the files at once (no separate save) and raises
// TKorvException with the texts the editors show; file deletions report
// nothing. Passwords are compared in their stored (enciphered) form: the
// cipher is deterministic, so equal passwords have equal stored texts.
//
// Service copies: each change, deletions included, is copied at once under
// the all-session mutex "KorvaneUserMutex_<file>" (usergrp.dat under
// "usergrp.dat") into <install>/service/lib/group, which the running service
// reads at each notification. Copies go through a temporary file, fsync and
// rename. A copy that fails (its mutex not had within the wait bound
// included) is logged to "$guidebug" and raises EKorvServiceCopy after the
// installation's own files were written: the caller tells the person that
// the change reaches the service at its next start.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvuser.h"

inline constexpr std::string_view kUserDeleteErrorPrefix = "ユーザ情報の削除に失敗しました.\n詳細: ";
inline constexpr std::string_view kDuplicateUserText = "同じ名前のユーザがすでに存在します";
inline constexpr std::string_view kUserLimitText = "これ以上ユーザを追加することはできません";

// A name that may become an INI section name: after dropping leading and
// trailing blanks not empty, not beginning or ending with a control
// character (1-31), no single-byte ']', and every character one of the
// file's code page (CP932).
bool IsValidIniName(std::string_view name);

// Single users.
void WriteUser(TKorvNetUserList& group, TKorvNetUser& user);
// Checks (duplicate name in the group, group full), writes, records the
// user's file in $UserFile (groups other than userlib.dat), appends. The
// user is taken over only when it was added: a refusal leaves it with the caller.
TKorvNetUser* InsertUser(TKorvNetUserList& group, std::unique_ptr<TKorvNetUser>&& user);
// Erases the user from its user file, $UserFile and the service copies.
void EraseUser(TKorvNetUserList& group, TKorvNetUser* user);
TKorvNetUser* AddUser(TKorvNetUserList& group, std::unique_ptr<TKorvNetUser>&& user);
void UpdateUser(TKorvNetUserList& group, TKorvNetUser& user);
void DeleteUser(TKorvNetUserList& group, TKorvNetUser* user);
void SetAdminUser(TKorvNetUserList& group, TKorvNetUser& user);
TKorvNetUser* GetAdminUser(const TKorvNetUserList& group);
void ReadUserFromFile(TKorvNetUser& user, const std::string& path);
// <name>.tca of the calendar folder and <name>.tsh of the schedule folder.
void DeleteUserFiles(const TKorvNetUser& user);

// Searches over all groups.
TKorvNetUser* FindUserByPassword(const TKorvUserGroupList& groups, std::string_view storedPassword);
int CountAllUsers(const TKorvUserGroupList& groups);
bool IsUserFileUsed(const TKorvUserGroupList& groups, std::string_view path);

// Groups.
void WriteGroupFileName(const TKorvNetUserList& group);
// A new group with a new user file userlib.NNN (a number no group uses and
// no file on disk has; the empty file is made at once to keep the name).
TKorvNetUserList* CreateUserGroup(TKorvUserGroupList& groups, std::string_view name);
void DeleteUserGroup(TKorvUserGroupList& groups, TKorvNetUserList* group);
bool IsAdminGroup(const TKorvUserGroupList& groups, std::string_view name);
// The user file of the system administrator: $UserFile names it, else the
// administrator group's FileName; empty when neither does.
std::string AdminUserFilePath(const std::string& adminName);
void SetAdminGroup(TKorvUserGroupList& groups, const TKorvNetUserList& group);
void RenameUserGroup(TKorvUserGroupList& groups, TKorvNetUserList* group, std::string_view newName);
void DeleteGroupUserFile(const TKorvNetUserList& group);

// Service copies.
void CopyUserFileToService(const TKorvNetUserList& group);
void ReadServiceUser(TKorvNetUser& user, const std::string& fileName);
// Takes the named users out of the service copy of fileName (one
// replacement of the copy, under its mutex; nothing when there is no copy)
// and removes their calendar and schedule copies: a deleted user is not
// called by a running service. Raises EKorvServiceCopy on failure.
void EraseServiceUsers(const std::string& fileName, const std::vector<std::string>& names);
// Korvsreg.ini of <install>/service names a port (section ROOT\Setting\Port\...)
// whose PortType is 0 or 2.
bool HasServicePortOfType0Or2();
// How a changed user reaches the service copy.
struct TKorvServiceSyncRule {
  // The partial copy keeps the IP-phone marks with the password and the
  // telephone numbers (the web console's user command keeps only those).
  bool KeepIPphone = true;
};
bool MayReplaceServiceUser(const TKorvNetUserList& group, const TKorvNetUser& edited,
                           const TKorvNetUser& serviceUser, const TKorvServiceSyncRule& rule = {});
// Pushes one added or changed user into the service copy; while the service
// runs with a port of type 0 or 2 the copy keeps the user's password,
// telephone numbers and IP-phone marks.
void SyncUserToService(const TKorvNetUserList& group, const TKorvNetUser& user,
                       const TKorvServiceSyncRule& rule = {});
// The same for several users of one user file, as stored in it (an
// import): one replacement of the copy, each named user kept as the rule says.
void SyncUsersToService(const TKorvNetUserList& group, const std::vector<std::string>& names,
                        const TKorvServiceSyncRule& rule = {});

// How long the copies wait for their mutex (30 s unless set).
void SetServiceCopyWaitBound(std::chrono::milliseconds bound);
std::chrono::milliseconds ServiceCopyWaitBound();
