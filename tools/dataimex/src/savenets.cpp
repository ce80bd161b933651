// Saving network groups and networks into the group files, with their
// calendars, schedules and item files; all of one export lands or none.
#include <cstdio>
#include <set>

#include "internal.h"
#include "netdat.h"
#include "korv/codec.h"

namespace korv::exim {

namespace {

// All arguments are ints and the spare ones default to 0, so f may hold at most three int
// conversions; printf ignores arguments the format doesn't use. F("%03d/%04d", 5, 12) gives
// "005/0012", and output beyond 127 characters is cut.
std::string F(const char* f, int a, int b = 0, int c = 0) {
  char buf[128];
  std::snprintf(buf, sizeof buf, f, a, b, c);
  return buf;
}

// CleanItemCalSch walks this list, so a kind left out of it would keep its old calendar and
// schedule files after a save.
constexpr char kKinds[] = {'P', 'W', 'B', 'D', 'M', 'S', 'N'};
// These match the prefixes of the definition files saved below, such as CMD_0012_... for network
// 12, and CleanMedia removes old files by them.
constexpr const char* kMedia[] = {"CMD", "DESKTOP", "MAILGRP", "SIPIMGRP"};

// Goes on after a failure so that one stuck kind doesn't keep the rest from being cleaned, and
// returns the first error. If 'W' fails with one code and 'D' with another, the code of 'W' comes
// back, yet all 14 deletions were tried. Callers pass n as 0 to clean for the group as a whole.
int32_t CleanItemCalSch(int32_t g, int32_t n) {
  int32_t first = 0;
  for (char k : kKinds)
    if (int32_t rc = DeleteItemCalendarFiles(g, n, k); rc && !first) first = rc;
  for (char k : kKinds)
    if (int32_t rc = DeleteItemScheduleFiles(g, n, k); rc && !first) first = rc;
  return first;
}

int32_t CleanMedia(int32_t g, int32_t n) {
  int32_t first = 0;
  for (const char* m : kMedia)
    if (int32_t rc = DeleteMediaFiles(g, n, m); rc && !first) first = rc;
  return first;
}

// Returns 1017 itself, so a caller can log, record the reason for the user and leave in one
// statement.
int32_t BadValue(EximContext* ctx, const Network& n, const char* field) {
  Debug("failed to write [%03d/%04d].%s. (code:%d)", n.ngid, n.nid, field, 1017);
  Reason(ctx, "連絡網 %03d/%04d の %s に改行などの制御文字が含まれています。", n.ngid, n.nid, field);
  return 1017;
}

// Adds one network to ini as the section named by its four-digit number, writing its calendar,
// schedule and item files on the way. Old files go first, because the same cleaning done later
// would also take the new ones. A nonzero result makes the caller give up the whole group.
int32_t AddNetworkSection(EximContext* ctx, Network& n, Ini& ini) {
  const int32_t G = n.ngid, N = n.nid;
  // With either flag set, SaveNetworkGroupFile has already cleaned these files for the whole
  // group; cleaning per network is needed only when neither is.
  if (!ctx->selImportGroups && !ctx->purgeRemains && CleanItemCalSch(G, N)) {
    Debug("failed to clean up old cal/sch files of [%03d/%04d]. (code:%d)", G, N, 1009);
    return 1009;
  }
  // A network that exists in the system but wasn't loaded is dropped by returning before anything
  // is put into ini: the rewritten group file then has no section for it. This counts as success,
  // so the other networks still get saved.
  if (ctx->purgeRemains && n.isInSystem && !n.isLoaded) {
    int32_t rc = DeleteNetworkGroupFiles(G, N);
    if (rc == 0) {
      Debug("    removed.");
      Public(3039, G, N);
    }
    return rc;
  }
  // Unlike the calendar cleaning above, this also runs under selImportGroups, since the group-wide
  // media cleaning happens only with purgeRemains.
  if (!ctx->purgeRemains && CleanMedia(G, N)) {
    Debug("failed to clean up old media data files of [%03d/%04d]. (code:%d)", G, N, 1009);
    return 1009;
  }
  const std::string sec = F("%04d", N);
  int32_t rc = 0;
  // The first failure sticks in rc and turns every later text, num and ref call into a no-op. That
  // lets the fields be listed without a check after each one, provided rc is tested before
  // anything else assigns it.
  auto text = [&](const char* key, std::string_view v, const char* name) {
    if (rc) return;
    if (HasLineBreak(v)) {
      rc = BadValue(ctx, n, name);
      return;
    }
    if ((rc = ini.SetText(sec, key, v))) Debug("failed to write [%03d/%04d].%s. (code:%d)", G, N, name, rc);
  };
  auto num = [&](const char* key, int64_t v, const char* name) {
    if (rc) return;
    if ((rc = ini.SetInt(sec, key, v))) Debug("failed to write [%03d/%04d].%s. (code:%d)", G, N, name, rc);
  };
  // Reference 0 means none and is stored as an empty value; 12 is stored as "0012", the same form
  // as the section names.
  auto ref = [&](const char* key, int32_t v, const char* name) { text(key, v ? F("%04d", v) : "", name); };
  text("Comment", n.comment, "comment");
  num("ReNotify", n.reNotify, "reNotify");
  num("AllNotify", n.allNotify ? 1 : 0, "allNotify");
  num("NoNotifyID", n.noNotifyID ? 1 : 0, "noNotifyID");
  num("NoConfirm", n.noConfirm ? 1 : 0, "noConfirm");
  num("UseTP", n.useTP ? 1 : 0, "useTP");
  // Must come before the calendar step, whose assignment to rc would overwrite an earlier field
  // error and let the save carry on.
  if (rc) return rc;
  const std::string key = F("%03d/%04d", G, N);
  if (n.calType == 1) {
    // A calendar held in the context under "005/0012" (group 5, network 12) takes precedence over
    // the one the network carries. It is copied, so the map entry stays usable.
    if (auto it = ctx->netCalendars.find(key); it != ctx->netCalendars.end())
      n.calendar = std::make_unique<Calendar>(it->second);
    if (n.calendar) {
      Debug("      saving calendar of [%03d/%04d].", G, N);
      if ((rc = WriteNetCalendar(n))) return rc;
    }
  }
  num("CalenderType", n.calType, "calType");
  ref("CalenderRef", n.calRefNID, "calRefNID");
  // Same reason as before the calendar: WriteNetSchedule is about to reuse rc.
  if (rc) return rc;
  if (n.schType == 1) {
    if (auto it = ctx->netSchedules.find(key); it != ctx->netSchedules.end())
      n.schedule = std::make_unique<Schedule>(it->second);
    if (n.schedule) {
      Debug("      saving schedule of [%03d/%04d].", G, N);
      if ((rc = WriteNetSchedule(n))) return rc;
    }
  }
  num("ScheduleType", n.schType, "schType");
  ref("ScheduleRef", n.schRefNID, "schRefNID");
  text("Voice", n.voice, "voice");
  num("VoiceType", n.voiceType, "voiceType");
  text("BellMessage", n.bellMsg, "bellMsg");
  num("BellMessageType", n.bellMsgType, "bellMsgType");
  text("NewDesktopMsgText", n.newDesktopMsgText, "newDesktopMsgText");
  num("NewDesktopMsgSeverity", n.newDesktopSeverity, "newDesktopSeverity");
  num("NewDesktopMsgNoWaitForCompletion", n.newDesktopMsgNoWaitForCompletion ? 1 : 0,
      "newDesktopMsgNoWaitForCompletion");
  text("MailFile", n.mailFile, "mailFile");
  text("MailAtach", n.mailAttach, "mailAttach");
  text("CmdInit", n.cmdInit, "cmdInit");
  text("CmdUser", n.cmdUser, "cmdUser");
  text("CmdEnd", n.cmdEnd, "cmdEnd");
  text("CmdNotify", n.cmdNotify, "cmdNotify");
  text("CmdNoNotify", n.cmdNoNotify, "cmdNoNotify");
  num("UseMailConfirm", n.useMailConfirm ? 1 : 0, "useMailConfirm");
  num("ConfirmReply", n.confirmReply ? 1 : 0, "confirmReply");
  text("ReplyAddr", n.replyAddr, "replyAddr");
  // Bypasses num because any failure here is reported as 1009 and not with the code SetInt gave.
  if (!rc && ini.SetInt(sec, "Request_MDN", n.request_MDN ? 1 : 0)) {
    Debug("failed to write [%03d/%04d].%s. (code:%d)", G, N, "request_MDN", 1009);
    rc = 1009;
  }
  num("ReplyRequestMsgType", n.replyRequestMsgType, "replyRequestMsgType");
  text("ReplyRequestMsg", n.replyRequestMsg, "replyRequestMsg");
  num("ConfirmWeb", n.confirmWeb ? 1 : 0, "confirmWeb");
  num("WebRequestMsgType", n.webRequestMsgType, "webRequestMsgType");
  text("WebRequestMsg", n.webRequestMsg, "webRequestMsg");
  // Entries are numbered from 0 in list order, so three items give Count 3 with Entry0, Entry1 and
  // Entry2.
  num("Count", static_cast<int64_t>(n.notif.size()), "NotifCount");
  if (rc) return rc;

  // Section numbers already taken by mail confirmations of this network. The section name also
  // carries group and network, so numbers need to be unique only within one network.
  std::set<int32_t> sections;
  for (size_t i = 0; i < n.notif.size(); ++i) {
    Notif& item = *n.notif[i];
    const char* kind = MediaName(item.getMediaId());
    std::string mconf;
    // With needType set, a calendar or schedule is written only if its type is 1; otherwise its
    // presence is enough. Web and SipImNotif items pass true, the other kinds false. The calendar
    // goes first, and if it fails the schedule isn't tried.
    auto calsch = [&](CalSchBlock& b, bool needType) -> int32_t {
      if (b.calendar && (!needType || b.calType == 1)) {
        if (int32_t r = WriteItemCalendar(n, item.getMediaId(), *b.calendar, b.calFileName)) {
          Debug("failed to write calendar file of %s. (code:%d)", kind, r);
          return r;
        }
        Debug("        saved calendar to [%s].", b.calFileName.c_str());
      }
      if (b.schedule && (!needType || b.schType == 1)) {
        if (int32_t r = WriteItemSchedule(n, item.getMediaId(), *b.schedule, b.schFileName)) {
          Debug("failed to write schedule file of %s. (code:%d)", kind, r);
          return r;
        }
        Debug("        saved schedule to [%s].", b.schFileName.c_str());
      }
      return 0;
    };
    // Names the block keeps without a file of its own must still be plain names.
    auto plainNames = [&](CalSchBlock& b) {
      if (!b.calendar && !b.calFileName.empty() && !PlainItemFileName(b.calFileName, n, item.getMediaId(), false))
        b.calFileName.clear();
      if (!b.schedule && !b.schFileName.empty() && !PlainItemFileName(b.schFileName, n, item.getMediaId(), false))
        b.schFileName.clear();
    };
    int32_t r = 0;
    // Stands apart from the chain below so that an item passing it can still take one of the
    // branches. It tests for control characters, not just line breaks.
    if (auto* u = dynamic_cast<UserMediaNotif*>(&item); u && HasControl(u->UserName))
      return BadValue(ctx, n, "UserName");
    if (auto* c = dynamic_cast<CommandNotif*>(&item)) {
      if ((r = WriteCommandDefFile(n, *c))) {
        Debug("failed to make INI value of commandNotif. (code:%d)", r);
        return r;
      }
      Debug("        saved command to [CMD_%04d_%09d.%03d].", N, c->fileSeq, G);
    } else if (auto* p = dynamic_cast<PLampNotif*>(&item)) {
      plainNames(*p);
      r = calsch(*p, false);
    } else if (auto* d = dynamic_cast<DispBoardNotif*>(&item)) {
      plainNames(*d);
      r = calsch(*d, false);
    } else if (auto* w = dynamic_cast<WebNotif*>(&item)) {
      plainNames(*w);
      r = calsch(*w, true);
    } else if (auto* dt = dynamic_cast<DesktopNotif*>(&item)) {
      plainNames(*dt);
      // The definition file is written only once the calendar and schedule are; a failure in
      // calsch skips it and is returned after the chain.
      if (!(r = calsch(*dt, false))) {
        if ((r = WriteDesktopDefFile(n, *dt))) {
          Debug("failed to make INI value of desktopNotif. (code:%d)", r);
          return r;
        }
        Debug("        saved desktop to [DESKTOP_%04d_%09d.%03d].", N, dt->fileSeq, G);
      }
    } else if (auto* mg = dynamic_cast<MailGroupNotif*>(&item)) {
      plainNames(*mg);
      if (!(r = calsch(*mg, false))) {
        if ((r = WriteMailGroupDefFile(n, *mg))) {
          Debug("failed to make INI value of MailGroupNotif. (code:%d)", r);
          return r;
        }
        Debug("        saved mail group to [MAILGRP_%04d_%09d.%03d].", N, mg->fileSeq, G);
      }
    } else if (auto* si = dynamic_cast<SipImNotif*>(&item)) {
      plainNames(*si);
      if (!(r = calsch(*si, true))) {
        if ((r = WriteSipImDefFile(n, *si))) {
          Debug("failed to make INI value of SipImNotif. (code:%d)", r);
          return r;
        }
        Debug("        saved sipim group to [SIPIMGRP_%04d_%09d.%03d].", N, si->fileSeq, G);
      }
    } else if (auto* mc = dynamic_cast<MailConfirmNotif*>(&item)) {
      // Only 100 numbers exist, 0 to 99. Without this check the drawing loop below would never end
      // at the 101st mail confirmation, as every number would be taken.
      if (sections.size() >= 100) {
        Debug("no free section number for mail confirmation of [%03d/%04d].", G, N);
        return 1000;
      }
      int32_t num = 0;
      do num = Draw() % 100;
      while (sections.count(num));
      sections.insert(num);
      char buf[64];
      // Number 7 in group 5, network 12 gives "MCONF_005_0012_07". The name is handed to
      // FormatNotifLine along with the item; for all other kinds mconf stays empty.
      std::snprintf(buf, sizeof buf, "MCONF_%03d_%04d_%02d", G, N, num);
      mconf = buf;
      if ((r = ini.SetInt(mconf, "SelectUserCount", static_cast<int64_t>(mc->selectUsers.size())))) {
        Debug("failed to write [%03d/%04d].mconf.usercount. (code:%d)", G, N, r);
        return r;
      }
      for (size_t u = 0; u < mc->selectUsers.size(); ++u) {
        if (HasLineBreak(mc->selectUsers[u])) return BadValue(ctx, n, "SelectUser");
        if ((r = ini.SetText(mconf, "SelectUser_" + std::to_string(u), mc->selectUsers[u]))) {
          Debug("failed to write [%03d/%04d].mconf.user. (code:%d)", G, N, r);
          return r;
        }
      }
    }
    // Catches calsch failures from the branches above. An item that matched no branch arrives with
    // r at 0 and gets just its Entry line.
    if (r) return r;
    std::string line;
    if ((r = FormatNotifLine(n, item, mconf, line))) {
      Debug("failed to make INI value of %s notif. (code:%d)", kind, r);
      return r;
    }
    // Checks the assembled line, so a break coming from any part of the item is caught before it
    // reaches the section.
    if (HasLineBreak(line)) return BadValue(ctx, n, "Entry");
    if ((r = ini.SetText(sec, "Entry" + std::to_string(i), line))) {
      Debug("failed to write Entry%d. (code:%d)", static_cast<int>(i), r);
      return r;
    }
  }
  return 0;
}

// Cleans old files, builds the [Settings] head as text, collects the networks in an Ini, then
// writes both as one group file. Any error returns at once, and the callers then skip the commit.
int32_t SaveNetworkGroupFile(EximContext* ctx, NetworkGroup& g) {
  const int32_t G = g.ngid;
  Debug("  saving [%03d]...", G);
  if ((ctx->selImportGroups || ctx->purgeRemains) && CleanItemCalSch(G, 0)) {
    Debug("failed to clean up old cal/sch files of [%03d]. (code:%d)", G, 1009);
    return 1009;
  }
  if (ctx->purgeRemains) {
    // A group in the system that wasn't loaded is removed whole, and no group file is written for
    // it.
    if (g.isInSystem && !g.isLoaded) {
      int32_t rc = DeleteNetworkGroupFiles(G, 0);
      if (rc == 0) {
        Debug("    removed.");
        Public(3043, G);
      }
      return rc;
    }
    if (CleanMedia(G, 0)) {
      Debug("failed to clean up old media data files of [%03d]. (code:%d)", G, 1009);
      return 1009;
    }
  }
  // The title is put into the head by plain concatenation, so a line break in it would split the
  // line and start a new one inside [Settings].
  if (HasLineBreak(g.comment)) {
    Debug("failed to write [%03d].comment. (errno:%d)", G, 0);
    Reason(ctx, "連絡網グループ %03d のタイトルに使用できない文字が含まれています。", G);
    return 1017;
  }
  std::string head = "[Settings]\r\nTitle=\"" + g.comment + "\"\r\n";
  const std::string key = F("%03d", G);
  if (g.calType == 1) {
    if (auto it = ctx->netCalendars.find(key); it != ctx->netCalendars.end())
      g.calendar = std::make_unique<Calendar>(it->second);
    if (g.calendar) {
      Debug("    saving calendar of [%03d].", G);
      if (int32_t rc = WriteGroupCalendar(g)) return rc;
    }
  }
  head += "CalenderType=" + std::to_string(g.calType) + "\r\n";
  // Group 0 means no reference and leaves the value empty; 5 becomes "005".
  head += "CalenderRef=" + (g.calRefNGID ? F("%03d", g.calRefNGID) : std::string()) + "\r\n";
  if (g.schType == 1) {
    if (auto it = ctx->netSchedules.find(key); it != ctx->netSchedules.end())
      g.schedule = std::make_unique<Schedule>(it->second);
    if (g.schedule) {
      Debug("    saving schedule of [%03d].", G);
      if (int32_t rc = WriteGroupSchedule(g)) return rc;
    }
  }
  head += "ScheduleType=" + std::to_string(g.schType) + "\r\n";
  head += "ScheduleRef=" + (g.schRefNGID ? F("%03d", g.schRefNGID) : std::string()) + "\r\n";
  Ini ini;
  if (!ini.Ok()) {
    Debug("failed to ini create [%03d]. (errno:%d)", G, 12);
    return 1001;
  }
  for (auto& [nid, net] : g.nets) {
    Debug("    saving [%03d/%04d]...", G, nid);
    if (net->isLoaded) Public(net->isInSystem ? 3040 : 3038, G, nid);
    if (int32_t rc = AddNetworkSection(ctx, *net, ini)) {
      Debug("failed to save network data to INI object. (code:%d)", rc);
      return rc;
    }
  }
  std::string body;
  // The rendered body comes in stored form, so it is turned back to UTF-8 before being joined to
  // the UTF-8 head; the two are then encoded together. If rendering fails, nothing is written.
  int32_t rc = ini.Render(body);
  const fs::path path = Lib().groupDir / F("group.%03d", G);
  // The head goes in the form of the rest of the file: one form for the
  // whole, CP932 while it holds every name.
  if (rc == 0) rc = WriteFile(path, korv::codec::StoredText(head + korv::codec::StoredTextToUtf8(body)));
  if (rc) {
    Debug("failed to save to file. [%03d]. (code:%d, file:%s)", G, rc, path.c_str());
    return rc;
  }
  // Runs only after the group file was written. WriteDefaultGroup fails with 1005 if the settings
  // key doesn't exist, and that fails the save of this group too.
  if (g.isDefault && (rc = WriteDefaultGroup(G))) return rc;
  if (g.isLoaded) Public(g.isInSystem ? 3044 : 3042, G);
  return 0;
}

// Claims what saving the group writes over: its settings and the nets the
// context brought, the group and nets it removes, and every net of a group
// imported whole (its items' files are cleaned). False after the reason.
bool ClaimForSave(EximContext* ctx, const NetworkGroup& g) {
  const std::string G = F("%03d", g.ngid);
  const bool removed = ctx->purgeRemains && g.isInSystem && !g.isLoaded;
  // The qualified name is needed: inside this function the plain name finds the two-argument
  // overload and hides the one that claims a single record.
  if ((g.isLoaded || removed) && !korv::exim::ClaimForSave(ctx, kNetGroupRecord, G)) return false;
  if ((removed || ctx->selImportGroups || ctx->purgeRemains) && !korv::exim::ClaimForSave(ctx, kNetGroupNetsRecord, G))
    return false;
  for (const auto& [nid, net] : g.nets) {
    // The same test by which AddNetworkSection removes a network, so the two must be changed
    // together.
    const bool gone = ctx->purgeRemains && net->isInSystem && !net->isLoaded;
    if ((net->isLoaded || gone) && !korv::exim::ClaimForSave(ctx, kNetRecord, NetRecordId(G, F("%04d", nid))))
      return false;
  }
  return true;
}

}  // namespace

}  // namespace korv::exim

using namespace korv::exim;

extern "C" {

// Claims for every group come first, in a pass of their own, so a record in use ends the call
// before any group is saved. One failing group returns before Commit, which leaves the groups
// already handled uncommitted as well.
int32_t Korv_Exim_SaveAllNetworkGroupToSystem(EximContext* ctx) {
  if (!ctx) return 9001;
  Debug("--------------------");
  Debug("saving all network groups to system...");
  for (auto& [ngid, g] : ctx->networkGroups)
    if (!ClaimForSave(ctx, *g)) return kRecordInUse;
  Batch batch;
  for (auto& [ngid, g] : ctx->networkGroups) {
    if (int32_t rc = SaveNetworkGroupFile(ctx, *g)) {
      Debug("failed to save network group [%03d]. (code:%d)", ngid, rc);
      return rc;
    }
  }
  if (int32_t rc = batch.Commit(ctx)) {
    Debug("failed to save network groups. (code:%d)", rc);
    return rc;
  }
  Debug("ok.");
  return 0;
}

// An ngid outside 1 to 998 gives 9002, the range ReadDefaultGroup also accepts; a valid number
// absent from the context gives 1003. Unlike the save of all groups, only this group's records are
// claimed.
int32_t Korv_Exim_SaveNetworkGroupToSystem(EximContext* ctx, int32_t ngid) {
  if (!ctx) return 9001;
  if (ngid < 1 || ngid > 998) return 9002;
  Debug("--------------------");
  Debug("saving network group [%03d] to system...", ngid);
  auto it = ctx->networkGroups.find(ngid);
  if (it == ctx->networkGroups.end()) {
    Debug("specified network group %03d was not found.", ngid);
    return 1003;
  }
  if (!ClaimForSave(ctx, *it->second)) return kRecordInUse;
  // Created before the group is saved and committed only if that returned 0.
  Batch batch;
  int32_t rc = SaveNetworkGroupFile(ctx, *it->second);
  if (rc == 0) rc = batch.Commit(ctx);
  if (rc == 0) Debug("ok.");
  return rc;
}

}  // extern "C"
