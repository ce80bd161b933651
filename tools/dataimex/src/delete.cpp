// Deleting users and user groups from the installation's user files.
#include <cstring>
#include <strings.h>

#include "internal.h"
#include "korvkeys.h"
#include "korvuser.h"

namespace korv::exim {

namespace {
// File names come out of usergrp.dat and are joined to the group folder, so a value such as "../x"
// or "." has to be refused before the join; otherwise a deletion could rewrite or remove something
// outside that folder.
bool PlainName(const std::string& n) { return !n.empty() && n.find('/') == std::string::npos && n != "." && n != ".."; }

fs::path UserGroupPath() { return Lib().groupDir / "usergrp.dat"; }

// usergrp.dat read for a list deletion; 1003 with `none` as the reason
// when the installation has none yet.
int32_t LoadUserGroupIndex(EximContext* ctx, Ini& grp, const char* none) {
  // Ok() has to be tested before the first use of an Ini. A false result is reported as out of
  // memory (1001).
  if (!grp.Ok()) {
    Debug("no memory to create INI object for user group.");
    return 1001;
  }
  const int32_t r = grp.Load(UserGroupPath());
  // A missing index is an expected state, so 1005 from Load becomes 1003 and the caller's sentence
  // becomes the reason. Any other load error is logged and passed on with its own code.
  if (r == 1005) {
    Debug("UserGrp.dat it not created yet.");
    Reason(ctx, "%s", none);
    return 1003;
  }
  if (r) Debug("failed to load [%s]. (code:%d)", "usergrp.dat", r);
  return r;
}

// usergrp.dat written back and the whole deletion committed (the service's
// copies with it).
int32_t SaveUserGroupIndex(EximContext* ctx, Ini& grp, Batch& batch) {
  const fs::path grpPath = UserGroupPath();
  std::string bytes;
  int32_t r;
  // The first step that fails leaves its code in r and skips the rest. WriteFile only stages the
  // bytes here, because the batch opened in DeleteListed is still running; the file itself changes
  // in the Commit below.
  if ((r = grp.Render(bytes)) || (r = WriteFile(grpPath, std::move(bytes)))) {
    Debug("failed to save user group INI data. (code:%d, file:%s)", r, grpPath.c_str());
    return r;
  }
  return batch.Commit(ctx);
}

// A list deletion run in one all-or-nothing batch: `work` sets the flag once
// it changes anything; a failure leaves the system unchanged, so the flag
// says so (a deletion whose service copy failed did land). The caller has
// claimed the users first.
template <class Work>
int32_t DeleteListed(int32_t* changed, const char* what, Work work) {
  int32_t flag = 0;
  // The batch must exist before work runs, so that each WriteFile and RemoveFile inside it is
  // staged instead of committed at once. When work returns early, the destructor drops what was
  // staged.
  Batch batch;
  Debug("--------------------");
  Debug("deleting %s...", what);
  int32_t rc = work(batch, flag);
  // If work has set the flag to 1 and a write then fails with 1009, the caller sees 1009 with
  // changed = 0. With kServiceCopyFailed the files were already replaced, so the flag stays 1.
  if (rc && rc != kServiceCopyFailed) flag = 0;  // nothing landed
  if (changed) *changed = flag;
  return rc;
}
}  // namespace

// The context is not used, so no reason text is set and the caller gets a bare code. Both changed
// files go through WriteFile, which means they land together only if the caller holds an open
// Batch, as the exported function of the same purpose does.
int32_t DeleteUserFromSystem(EximContext*, const char* name) {
  Ini grp, file;
  if (!grp.Ok() || !file.Ok()) return 1001;
  const fs::path grpPath = Lib().groupDir / "usergrp.dat";
  if (int32_t rc = grp.Load(grpPath)) return rc;
  std::string fileName;
  if (int32_t rc = grp.GetText("$UserFile", name, "", fileName, 520)) return rc;
  // An entry under $UserFile names the file that holds the user. Without an entry the default ""
  // comes back and the user is looked for in the shared userlib.dat.
  const bool own = !fileName.empty();
  if (!own) fileName = "userlib.dat";
  if (!PlainName(fileName)) return 0;  // names no file of the group folder
  const fs::path userPath = Lib().groupDir / fileName;
  int32_t rc = file.Load(userPath);
  if (rc == 1005) return own ? 0 : 1005;
  if (rc) return rc;
  rc = file.DeleteSection(name);
  // 1003 means the section, or below the key, was not there. That counts as already deleted, so a
  // half-removed user can still be cleared up.
  if (rc && rc != 1003) return rc;
  rc = grp.DeleteKey("$UserFile", name);
  if (rc && rc != 1003) return rc;
  std::string bytes;
  if ((rc = file.Render(bytes)) || (rc = WriteFile(userPath, std::move(bytes)))) return rc;
  if ((rc = grp.Render(bytes)) || (rc = WriteFile(grpPath, std::move(bytes)))) return rc;
  return 0;
}

}  // namespace korv::exim

using namespace korv::exim;

extern "C" {

// A null list means every user who is not an administrator, while an empty string is refused with
// 9002, so that an empty argument cannot turn into a deletion of all users. The claim is taken
// before the batch starts and before the index is read.
int32_t Korv_Exim_DeleteUsersFromSystem(EximContext* ctx, const char* list, int32_t* changed) {
  if (!ctx) return 9001;
  if (list && !*list) return 9002;
  if (!ClaimForSave(ctx, kUserRecord, "")) return kRecordInUse;
  return DeleteListed(changed, "users", [&](Batch& batch, int32_t& flag) -> int32_t {
    Ini grp;
    int32_t r = LoadUserGroupIndex(ctx, grp, "システム管理者でないユーザが存在しません。");
    if (r) return r;
    std::vector<std::string> names;
    if (list) {
      // Names may take up to 20 bytes in stored form. On 1002 the last element of names is the
      // shortened beginning of the offending name, which is what the message shows.
      r = SplitNameList(list, ";,", 20, names);
      if (r == 1002) {
        Debug("there is at least one too long user name. (value:%s)", names.back().c_str());
        Reason(ctx, "ユーザ名 %s... は長すぎます。", names.back().c_str());
        return 1002;
      }
      if (r) {
        Debug("failed on parsing user name list. (code:%d, string:%s)", r, list);
        return r;
      }
      // A list of separators alone, such as ";;", parses without error but yields no names.
      if (names.empty()) {
        Debug("no valid user names are specified.");
        Reason(ctx, "有効なユーザ名が指定されていません。");
        return 1017;
      }
      // The whole list is checked before the first change, so one unknown or administrator name
      // refuses the request as a whole.
      for (const auto& n : names) {
        if (!IsValidUserName(n.c_str())) {
          Debug("user name [%s] is not valid.", n.c_str());
          Reason(ctx, "ユーザ名 %s は不正です。", n.c_str());
          return 1017;
        }
        auto it = ctx->users.find(n);
        if (it == ctx->users.end()) {
          Debug("user [%s] is not defined.", n.c_str());
          Reason(ctx, "指定されたユーザ %s は存在しません。", n.c_str());
          return 1017;
        }
        if (it->second.bIsAdmin) {
          Debug("admin user cannot be deleted.");
          Reason(ctx, "システム管理者に指定されたユーザ %s は削除できません。", n.c_str());
          return 1017;
        }
      }
    } else {
      for (const auto& [n, u] : ctx->users)
        if (!u.bIsAdmin) names.push_back(n);
      if (names.empty()) {
        Debug("no normal user is defined for this system.");
        Reason(ctx, "システム管理者でないユーザが存在しません。");
        return 1003;
      }
    }
    // Users who share a file, as those in userlib.dat do, must share one loaded document. With a
    // document per user, the last one written would bring back the sections the earlier ones had
    // removed.
    std::map<std::string, std::unique_ptr<Ini>> cache;  // by path, written in path order
    for (const auto& n : names) {
      std::string file;
      if (grp.GetText("$UserFile", n, "", file, 520)) {
        Debug("failed to get file name for user [%s]. (code:%d)", n.c_str(), 1000);
        return 1000;
      }
      const bool own = !file.empty();
      if (!own) file = "userlib.dat";
      if (!PlainName(file)) {
        Debug("user [%s] is not defined. (code:%d)", n.c_str(), 1003);
        Reason(ctx, "指定されたユーザ %s は存在しません。", n.c_str());
        return 1003;
      }
      const fs::path path = Lib().groupDir / file;
      auto& doc = cache[path.string()];
      // operator[] has just inserted a null pointer for a path seen for the first time, so null
      // means the file has not been loaded yet.
      if (!doc) {
        doc = std::make_unique<Ini>();
        if (!doc->Ok()) {
          Debug("no memory to create INI object for user file.");
          return 1001;
        }
        r = doc->Load(path);
        // If the index names a file that is missing, the user counts as undefined (1003). If the
        // shared file is missing, its 1005 is passed on by the next check.
        if (r == 1005 && own) {
          Debug("user [%s] is not defined. (code:%d)", n.c_str(), r);
          Reason(ctx, "指定されたユーザ %s は存在しません。", n.c_str());
          return 1003;
        }
        if (r) {
          Debug("failed to load [%s]. (code:%d)", path.c_str(), r);
          return r;
        }
      }
      doc->DeleteSection(n);
      if (own) grp.DeleteKey("$UserFile", n);
      Public(3031, n.c_str());
    }
    flag = 1;
    if ((r = DeleteUserCalendarFiles(names))) return r;
    // These writes are staged as well. The user files, the calendar removals and the index take
    // effect together in the commit made by SaveUserGroupIndex.
    for (auto& [path, doc] : cache) {
      std::string bytes;
      if ((r = doc->Render(bytes)) || (r = WriteFile(path, std::move(bytes)))) {
        Debug("failed to save INI data to file. (code:%d, file:%s)", r, path.c_str());
        return r;
      }
    }
    return SaveUserGroupIndex(ctx, grp, batch);
  });
}

// A null list selects the groups without users and an empty string is refused with 9002. Deleting
// a named group also removes its members: their index keys, their calendar and schedule files, and
// the group file that holds them.
int32_t Korv_Exim_DeleteUserGroupsFromSystem(EximContext* ctx, const char* list, int32_t* changed) {
  if (!ctx) return 9001;
  if (list && !*list) return 9002;
  if (!ClaimForSave(ctx, kUserRecord, "")) return kRecordInUse;
  return DeleteListed(changed, "usergroups", [&](Batch& batch, int32_t& flag) -> int32_t {
    Ini grp;
    int32_t r = LoadUserGroupIndex(ctx, grp, "所属ユーザ数が0のユーザグループは存在しません。");
    if (r) return r;
    std::vector<std::string> names;
    // -1 stands for no known administrator and switches off the group protection further down.
    const int adminGroup = ctx->adminUser ? ctx->adminUser->iGroupIndex : -1;
    if (list) {
      r = SplitNameList(list, ";,", 1020, names);
      // The limit here is 1020 bytes, too long for a message, so the name is cut again to 20. A
      // group name that is too long is reported as 1017, whereas the user list returns 1002 for
      // the same case.
      if (r == 1002) {
        const std::string head = KorvCutStored(names.back(), 20);
        Debug("there is at least one too long user group name. (value:%s)", head.c_str());
        Reason(ctx, "ユーザグループ名 %s... は長すぎます。", head.c_str());
        return 1017;
      }
      if (r) {
        Debug("failed on parsing user group name list. (code:%d, string:%s)", r, list);
        return r;
      }
      if (names.empty()) {
        Debug("no valid user names are specified.");
        Reason(ctx, "有効なユーザグループ名が指定されていません。");
        return 1017;
      }
      for (const auto& n : names) {
        if (!IsValidUserGroupName(n.c_str())) {
          Debug("user group name [%s] is not valid.", n.c_str());
          Reason(ctx, "ユーザグループ名 %s は不正です。", n.c_str());
          return 1017;
        }
        int pos = -1;
        for (size_t i = 0; i < ctx->userGroupNames.size(); ++i)
          if (ctx->userGroupNames[i] == n) {
            pos = static_cast<int>(i);
            break;
          }
        if (pos < 0) {
          Debug("user group [%s] is not defined.", n.c_str());
          Reason(ctx, "指定されたユーザグループ %s は存在しません。", n.c_str());
          return 1017;
        }
        // The index is checked against the size of userGroupNames before it is used as a
        // subscript, because the stored group number need not match a loaded group.
        if (adminGroup >= 0 && static_cast<size_t>(adminGroup) < ctx->userGroupNames.size() &&
            ctx->userGroupNames[static_cast<size_t>(adminGroup)] == n) {
          Debug("the user group containing admin user (%s) cannot be deleted.", n.c_str());
          Reason(ctx, "システム管理者に指定されたユーザが含まれるユーザグループ %s は削除できません。", n.c_str());
          return 1017;
        }
      }
    } else {
      // A group is empty when no loaded user carries its position as iGroupIndex, so the order of
      // userGroupNames must still be the one those numbers refer to.
      for (size_t i = 0; i < ctx->userGroupNames.size(); ++i) {
        bool used = false;
        for (const auto& [n, u] : ctx->users)
          if (u.iGroupIndex == static_cast<int32_t>(i)) used = true;
        if (!used) names.push_back(ctx->userGroupNames[i]);
      }
      if (names.empty()) {
        Debug("no empty user groups found.");
        Reason(ctx, "所属ユーザ数が0のユーザグループは存在しません。");
        return 1003;
      }
    }
    flag = 1;
    for (const auto& g : names) {
      std::string file;
      r = grp.GetText(g, "FileName", "", file, 520);
      if (r || file.empty() || !PlainName(file)) {
        Debug("failed to retrieve file name of user group. (code:%d, name:%s)", r, g.c_str());
        // A failed lookup keeps its own code. An empty name, or one that is not a plain file name,
        // becomes 1007.
        return r ? r : 1007;
      }
      std::vector<std::string> members;
      // Members are the keys whose value names this group's file, compared without regard to case.
      // They are collected first and deleted afterwards, so the key list is not changed while it
      // is being walked.
      if (grp.HasSection("$UserFile")) {
        for (const auto& k : grp.Keys("$UserFile")) {
          if (StoredSize(k) > 20) break;
          auto v = grp.Raw("$UserFile", k);
          std::string value;
          grp.GetText("$UserFile", k, "", value, 0);
          if (v && strcasecmp(value.c_str(), file.c_str()) == 0) members.push_back(k);
        }
      }
      for (const auto& m : members) {
        if ((r = grp.DeleteKey("$UserFile", m))) {
          Debug("failed to delete user search index. (code:%d)", r);
          return r;
        }
      }
      if ((r = DeleteUserCalendarFiles(members))) return r;
      for (const auto& m : members) Public(3031, m.c_str());
      if ((r = grp.DeleteSection(g))) {
        Debug("failed to delete user group section. (code:%d)", r);
        return r;
      }
      const fs::path gp = Lib().groupDir / file;
      // RemoveFile answers 1005 for a missing file, so existence is tested first: a group whose
      // file is already gone can still be deleted.
      if (FileExists(gp) && RemoveFile(gp) != 0) {
        Debug("failed to delete [%s]. (LE:%d)", file.c_str(), 5);
        return 1009;
      }
      Public(3035, g.c_str());
    }
    return SaveUserGroupIndex(ctx, grp, batch);
  });
}

int32_t Korv_Exim_DeleteUserFromSystem(EximContext* ctx, const char* name) {
  if (!ctx || !name) return 9001;
  if (!ClaimForSave(ctx, kUserRecord, "")) return kRecordInUse;
  // This batch is the outermost one, so the user file and the index change in the single Commit
  // below. If the deletion fails, the batch is destroyed without a commit and both files stay as
  // they were.
  Batch batch;
  int32_t rc = DeleteUserFromSystem(ctx, name);
  return rc ? rc : batch.Commit(ctx);
}

}  // extern "C"
