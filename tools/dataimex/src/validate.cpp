// Checks of the users and nets a context holds before they are saved.
#include <cstdio>

#include "internal.h"
#include "korv/codec.h"

namespace korv::exim {

namespace {

// Builds the text key that netCalendars and netSchedules are searched by: group 1 gives "001", net
// 2 of group 1 gives "001/0002". Leaving n out gives the group's key, so one map serves both
// levels.
std::string Key(int g, int n = -1) {
  char buf[16];
  if (n < 0)
    std::snprintf(buf, sizeof buf, "%03d", g);
  else
    std::snprintf(buf, sizeof buf, "%03d/%04d", g, n);
  return buf;
}

// An id outside 1 to 998 does not exist here, even if the map holds it.
bool NetworkGroupExists(EximContext* ctx, int32_t g) { return g >= 1 && g <= 998 && ctx->networkGroups.count(g); }

bool NetworkExists(EximContext* ctx, int32_t g, int32_t n) {
  // The group is looked up with count() first, because operator[] on the next line would insert an
  // empty entry for an unknown group.
  if (n < 1 || n > 9998 || !ctx->networkGroups.count(g)) return false;
  return ctx->networkGroups[g]->nets.count(n) > 0;
}

// Counts the groups that take a place under the limit: every named group except one created in
// this context that has no user. With three names, users only in group 0 and group 2 newly
// created, the result is 2, since group 1 counts even when empty.
int CountUserGroups(EximContext* ctx) {
  int count = 0;
  for (size_t i = 0; i < ctx->userGroupNames.size(); ++i) {
    bool used = false;
    for (const auto& [n, u] : ctx->users)
      if (u.iGroupIndex == static_cast<int32_t>(i)) {
        used = true;
        break;
      }
    bool created = false;
    for (int32_t c : ctx->createdGroupIndexes)
      if (c == static_cast<int32_t>(i)) created = true;
    if (!used && created) continue;
    ++count;
  }
  return count;
}

// Names of a list split at a separator by whole characters.
std::vector<std::string> SplitBySeparator(const char* text, char sep) {
  std::vector<std::string> out;
  std::string cur;
  const std::string_view s(text);
  size_t i = 0;
  while (i < s.size()) {
    size_t len = korv::codec::Utf8SequenceLength(s, i);
    // A length of 0 is taken as one byte so that the loop always moves on. The separator is
    // compared with one-byte characters only, so a byte inside a longer character cannot split a
    // name.
    if (len == 0) len = 1;
    if (len == 1 && s[i] == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.append(s.substr(i, len));
    }
    i += len;
  }
  // "a;;b" gives an empty middle name, but a separator at the end adds none: "a;" gives just "a".
  if (!cur.empty()) out.push_back(cur);
  return out;
}

}  // namespace

}  // namespace korv::exim

using namespace korv::exim;

extern "C" {

// Returns 0 or the code of the first check that fails, so the order of the checks decides what the
// caller hears. Broken calendar and schedule references only raise warnings. A null list skips the
// check against the file, while an empty one is refused at once.
int32_t Korv_Exim_ValidateUsers(EximContext* ctx, const char* list, char sep) {
  if (!ctx) return 9001;
  Debug("--------------------");
  Debug("validating loaded user data...");
  if (list && !*list) return kEmptyList;
  std::vector<int> perGroup(ctx->userGroupNames.size(), 0);
  const Limits& L = Lib().limits;
  if (ctx->users.size() > L.userTotal) {
    Debug("too many users (%d).", static_cast<int>(ctx->users.size()));
    Reason(ctx, "ユーザ数が登録可能な上限 %u を超えます。", L.userTotal);
    return kTooManyUsers;
  }
  const int groups = CountUserGroups(ctx);
  if (groups > static_cast<int64_t>(L.userGroups)) {
    Debug("too many user groups (%d).", groups);
    Reason(ctx, "ユーザグループ数が登録可能な上限 %u を超えます。", L.userGroups);
    return kTooManyGroups;
  }
  int admins = 0;
  // Points into ctx->users, which this function leaves unchanged, so it stays valid after the
  // loop.
  const UserInfo* admin = nullptr;
  for (const auto& [name, u] : ctx->users) {
    if (u.bIsAdmin) {
      ++admins;
      admin = &u;
    }
    if (admins >= 2) return kTwoAdmins;
    // An index outside userGroupNames is not counted, which keeps perGroup within bounds. The
    // count is raised before it is compared: with a limit of 50, the 51st user fails.
    if (u.iGroupIndex >= 0 && static_cast<size_t>(u.iGroupIndex) < perGroup.size()) {
      if (++perGroup[static_cast<size_t>(u.iGroupIndex)] > static_cast<int64_t>(L.userPerGroup)) {
        Debug("too many users in a group (%d).", perGroup[static_cast<size_t>(u.iGroupIndex)]);
        Reason(ctx, "ユーザグループ %s に所属するユーザ数が上限の %u を超えます。",
               ctx->userGroupNames[static_cast<size_t>(u.iGroupIndex)].c_str(), L.userPerGroup);
        return kTooManyInGroup;
      }
    }
    // Type 2 takes the calendar from the user named in szCalRef. The warning comes when that user
    // is missing or has type 0, no calendar; a reference to another type 2 user passes. Schedules
    // below follow the same rule.
    if (u.calType == 2) {
      auto r = ctx->users.find(u.szCalRef);
      if (r == ctx->users.end())
        Warning("ユーザ %s のカレンダー参照先として存在しないユーザ %s が指定されています。", name.c_str(), u.szCalRef.c_str());
      else if (r->second.calType == 0)
        Warning("ユーザ %s のカレンダー参照先としてカレンダー定義の無いユーザ %s が指定されています。", name.c_str(),
                u.szCalRef.c_str());
    }
    if (u.schType == 2) {
      auto r = ctx->users.find(u.szSchRef);
      if (r == ctx->users.end())
        Warning("ユーザ %s のスケジュール参照先として存在しないユーザ %s が指定されています。", name.c_str(),
                u.szSchRef.c_str());
      else if (r->second.schType == 0)
        Warning("ユーザ %s のスケジュール参照先としてスケジュール定義の無いユーザ %s が指定されています。", name.c_str(),
                u.szSchRef.c_str());
    }
  }
  if (admins == 0) return kNoAdmin;
  // Relies on the check above: admin is null until an administrator has been found.
  if (ctx->adminUser && admin->iGroupIndex != ctx->adminGroupIndexAtLoad) return kAdminGroupChanged;
  // One slot for each four-digit password, "0123" being slot 123. The log gets the number of
  // users, not the password.
  for (int p = 0; p < 10000; ++p) {
    if (ctx->passwordUseCounts[static_cast<size_t>(p)] >= 2) {
      Debug("password conflict detected: %d users share one password.", ctx->passwordUseCounts[static_cast<size_t>(p)]);
      Reason(ctx, "複数のユーザに同じパスワードを設定することはできません。");
      return kPasswordShared;
    }
  }
  if (list) {
    for (const auto& n : SplitBySeparator(list, sep)) {
      // A name stored in more than 20 bytes counts as unknown without a lookup. A user the context
      // knows but who lacks isLoaded is refused too.
      auto it = StoredSize(n) > 20 ? ctx->users.end() : ctx->users.find(n);
      if (it == ctx->users.end() || !it->second.isLoaded) {
        Reason(ctx, "指定されたユーザ %s はユーザ定義ファイルに含まれていません。", n.c_str());
        return kUserNotInFile;
      }
    }
  }
  Debug("ok.");
  return 0;
}

// With strict set, the size limits are skipped and a loaded net that notifies an unknown user is
// refused; otherwise that is only a warning. Both modes demand exactly one default group.
int32_t Korv_Exim_ValidateNets(EximContext* ctx, int32_t strict) {
  if (!ctx) return 9001;
  Debug("--------------------");
  Debug("validating loaded network data...");
  const Limits& L = Lib().limits;
  int groups = 0, defaults = 0;
  for (const auto& [ngid, g] : ctx->networkGroups) {
    if (!strict) {
      // Under purgeRemains a group that was not loaded is left out of the group count and of the
      // default count, so its default flag cannot satisfy the check below. Nets are counted by the
      // same rule.
      if (ctx->purgeRemains && !g->isLoaded) continue;
      int nets = 0;
      for (const auto& [nid, n] : g->nets)
        if (!ctx->purgeRemains || n->isLoaded) ++nets;
      if (nets > static_cast<int64_t>(L.netsPerGroup)) {
        Debug("too many networks in a group (%d).", nets);
        Reason(ctx, "連絡網グループ %03d に所属する連絡網数が上限の %u を超えます。", ngid, L.netsPerGroup);
        return kEmptyList;
      }
    }
    ++groups;
    if (g->isDefault) ++defaults;
  }
  if (!strict && groups > static_cast<int64_t>(L.netGroups)) {
    Debug("too many network groups (%d).", groups);
    Reason(ctx, "連絡網グループ数が登録可能な上限 %u を超えます。", L.netGroups);
    return kInstanceHeld;
  }
  if (defaults == 0) {
    Reason(ctx, "標準の連絡網グループは一つ以上必要です。");
    return 1017;
  }
  if (defaults > 1) {
    Reason(ctx, "標準の連絡網グループを複数登録することはできません。");
    return 1017;
  }
  for (const auto& [G, g] : ctx->networkGroups) {
    // Type 1 promises a definition of the group's own, looked up under its key.
    if (g->calType == 1 && !ctx->netCalendars.count(Key(G)))
      Warning("連絡網グループ %03d のカレンダーは「有」と指定されていますが、定義情報が見つかりませんでした。", G);
    // Zero means no reference. The group's own id is tested first, since it would otherwise pass
    // as an existing group.
    if (g->calRefNGID) {
      if (g->calRefNGID == G)
        Warning("連絡網グループ %03d のカレンダー参照先に、自分自身のID %03d が指定されています。", G, g->calRefNGID);
      else if (!NetworkGroupExists(ctx, g->calRefNGID))
        Warning("連絡網グループ %03d のカレンダー参照先に、存在しない連絡網グループID %03d が指定されています。", G,
                g->calRefNGID);
    }
    if (g->schType == 1 && !ctx->netSchedules.count(Key(G)))
      Warning("連絡網グループ %03d のスケジュールは「有」と指定されていますが、定義情報が見つかりませんでした。", G);
    if (g->schRefNGID) {
      if (g->schRefNGID == G)
        Warning("連絡網グループ %03d のスケジュール参照先に、自分自身のID %03d が指定されています。", G, g->schRefNGID);
      else if (!NetworkGroupExists(ctx, g->schRefNGID))
        Warning("連絡網グループ %03d のスケジュール参照先に、存在しない連絡網グループID %03d が指定されています。", G,
                g->schRefNGID);
    }
    for (const auto& [N, n] : g->nets) {
      const std::string k = Key(G, N);
      if (n->calType == 1 && !ctx->netCalendars.count(k))
        Warning("連絡網 %03d/%04d のカレンダーは「有」と指定されていますが、定義情報が見つかりませんでした。", G, N);
      // A net refers to nets of its own group only, so G serves for both sides.
      if (n->calRefNID) {
        if (n->calRefNID == N)
          Warning("連絡網 %03d/%04d のカレンダー参照先に、自分自身のID %03d/%04d が指定されています。", G, N, G, n->calRefNID);
        else if (!NetworkExists(ctx, G, n->calRefNID))
          Warning("連絡網 %03d/%04d のカレンダー参照先に、存在しない連絡網ID %03d/%04d が指定されています。", G, N, G,
                  n->calRefNID);
      }
      if (n->schType == 1 && !ctx->netSchedules.count(k))
        Warning("連絡網 %03d/%04d のスケジュールは「有」と指定されていますが、定義情報が見つかりませんでした。", G, N);
      if (n->schRefNID) {
        if (n->schRefNID == N)
          Warning("連絡網 %03d/%04d のスケジュール参照先に、自分自身のID %03d/%04d が指定されています。", G, N, G,
                  n->schRefNID);
        else if (!NetworkExists(ctx, G, n->schRefNID))
          Warning("連絡網 %03d/%04d のスケジュール参照先に、存在しない連絡網ID %03d/%04d が指定されています。", G, N, G,
                  n->schRefNID);
      }
      // Counts every item from 1, also those that name no user, so the number in the message is
      // the place in the whole list.
      int pos = 0;
      for (const auto& item : n->notif) {
        ++pos;
        auto* u = dynamic_cast<const UserMediaNotif*>(item.get());
        // The cast gives null for items of other kinds, which have no user to look up.
        if (!u || ctx->users.count(u->UserName)) continue;
        if (strict && n->isLoaded) {
          Reason(ctx, "連絡網 %03d/%04d の %d 番目の通知先に、存在しないユーザ %s が指定されています。", G, N, pos,
                 u->UserName.c_str());
          return 1017;
        }
        Warning("連絡網 %03d/%04d の %d 番目の通知先に、存在しないユーザ %s が指定されています。", G, N, pos,
                u->UserName.c_str());
      }
    }
  }
  Debug("ok.");
  return 0;
}

// Tells whether a save would replace groups already in the system, or nets too when withNets is 1.
// With overwriteAllowed set, only the check for exactly one default group remains.
int32_t Korv_Exim_isNetsOverwrite(EximContext* ctx, int32_t withNets, int32_t overwriteAllowed) {
  if (!ctx) return 9001;
  Debug("--------------------");
  Debug("validating loaded network data...");
  int defaults = 0;
  for (const auto& [G, g] : ctx->networkGroups)
    if (g->isDefault) ++defaults;
  if (defaults == 0) {
    Reason(ctx, "標準の連絡網グループは一つ以上必要です。");
    return 1017;
  }
  if (defaults > 1) {
    Reason(ctx, "標準の連絡網グループを複数登録することはできません。");
    return 1017;
  }
  for (const auto& [G, g] : ctx->networkGroups) {
    // Both flags are needed for a clash: a group that is only loaded is new, and one that is only
    // in the system is not touched by the import.
    if (!overwriteAllowed && g->isLoaded && g->isInSystem) {
      Reason(ctx, "連絡網グループ %03d はすでに存在します。", G);
      return 1017;
    }
    if (withNets == 1)
      for (const auto& [N, n] : g->nets)
        if (!overwriteAllowed && n->isLoaded && n->isInSystem) {
          Reason(ctx, "連絡網 %03d/%04d はすでに存在します。", G, N);
          return 1017;
        }
  }
  Debug("ok.");
  return 0;
}

}  // extern "C"
