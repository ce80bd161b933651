// Network groups and networks in the settings text file (kinds f_netgrp and
// f_net): their records, notification sections, and calendar and schedule
// sections merged into a context.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include <strings.h>

#include "oldformat.h"
#include "netdat.h"

namespace korv::exim {

namespace {

using oldfmt::LineFields;

// Reads network groups, networks and their notifications from a text file and merges the selected
// ones into an EximContext. The exported function stores the selection in the context, then runs
// OldNetReader's passes over one line list: FileKind, Groups, Nets, Notifs, Sections. The order
// matters, since later passes look up records stored by earlier ones and rely on the isLoaded
// mark, which tells records of the file from those the context held before. Cols reads a line's
// columns and remembers the current one, so a refusal can name line and column.
bool Has(const std::vector<int32_t>& list, int32_t id) { return std::find(list.begin(), list.end(), id) != list.end(); }

// Groups are taken just when the call asked for groups; a call for nets of one group leaves
// selImportGroups at 0.
bool GroupSelected(const EximContext* ctx, int32_t g) {
  return ctx->selImportGroups == 1 && (ctx->selAllGroups || Has(ctx->selGroupIds, g));
}

// The list of nets counts only with exactly one group. With group 5 and nets 10 and 20 chosen,
// 5/10 is taken, 5/30 and 6/10 are not; with groups 5 and 6 chosen, their nets are taken whatever
// the number. An empty group list without selAllGroups selects nothing.
bool NetSelected(const EximContext* ctx, int32_t g, int32_t n) {
  if (ctx->selAllGroups) return true;
  if (ctx->selGroupIds.size() >= 2) return Has(ctx->selGroupIds, g);
  if (ctx->selGroupIds.size() == 1 && ctx->selGroupIds[0] == g)
    return ctx->selImportGroups || ctx->selAllNets || Has(ctx->selNetIds, n);
  return false;
}

bool Begins(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// b may be left over when the format has one conversion; printf ignores surplus arguments.
// F("%03d/%04d", 5, 10) gives "005/0010".
std::string F(const char* f, int a, int b = 0) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, a, b);
  return buf;
}

// ASCII digits only, and an empty text is refused. Callers also bound the length before atoi, so
// the value can't overflow an int.
bool AllDigits(const std::string& s) { return !s.empty() && std::strspn(s.c_str(), "0123456789") == s.size(); }

// The columns of one record line, counted from 1. A refused column's
// number stays in `column` for the reason text.
class Cols {
 public:
  explicit Cols(const std::string& line) : f_(line) {}
  // Raised before the read, so after a failure it names the column that failed; 0 until the first
  // read.
  int column = 0;
  bool ended = false;  // the line ended before the last column asked for
  // The last column's text. The next read overwrites it, so copy it out first.
  std::string v;
  // 0, 1003 the line ended, or the reader's code (1002 too long).
  int32_t Text(size_t limit) {
    ++column;
    const int32_t rc = f_.Next(limit, v);
    ended = rc == 1003;
    return rc;
  }
  // A column that must be there: the line's end is a refusal too.
  int32_t Need(size_t limit) {
    // Turning 1003 into 1017 lets callers treat a nonzero code from here as a refusal.
    const int32_t rc = Text(limit);
    return rc == 1003 ? 1017 : rc;
  }
  // A decimal number in [min, max], full-width digits too; empty refused.
  int32_t Number(int min, int max, int32_t& out) {
    if (int32_t rc = Need(31)) return rc;
    return Value(min, max, out);
  }
  // A number whose column may be empty (the default kept) or, unless
  // `present`, absent (`ended` set, 0 returned).
  int32_t Optional(int min, int max, int32_t& out, bool present) {
    // With present false, a result of 0 can mean a value, an empty column or the line's end; ended
    // tells the last case apart. out is untouched in the latter two.
    const int32_t rc = Text(31);
    if (rc == 1003) return present ? 1017 : 0;
    if (rc) return rc;
    return v.empty() ? 0 : Value(min, max, out);
  }
  // A group or net ID: one leading apostrophe allowed, at most 30 characters.
  int32_t Id(int max, int32_t& out) {
    if (int32_t rc = Need(30)) return rc;
    // "'005" gives 5. Unlike in Value, full-width digits are refused here, and 0 is below the
    // lowest ID.
    const std::string t = !v.empty() && v[0] == '\'' ? v.substr(1) : v;
    if (!AllDigits(t) || t.size() > 9) return 1017;
    const int n = std::atoi(t.c_str());
    if (n < 1 || n > max) return 1017;
    out = n;
    return 0;
  }

  // The value just read as a number in [min, max].
  int32_t Value(int min, int max, int32_t& out) {
    char digits[64];
    // Full-width "１２" becomes "12" before the digit test. out is written on success alone, so a
    // refused column leaves the default in place.
    if (QU_Mb_ToHalfWidthDigits(v.c_str(), QU_CODE_UTF8, digits, sizeof digits) != 0) return 1017;
    const std::string d(digits);
    if (!AllDigits(d) || d.size() > 9) return 1017;
    const int n = std::atoi(d.c_str());
    if (n < min || n > max) return 1017;
    out = n;
    return 0;
  }

 private:
  LineFields f_;
};

// A refusal's result: the reader's own failures pass through.
int32_t Result(int32_t rc) { return rc == 1004 || rc == 1001 ? rc : 1017; }

// Holds path and lines without copying, so both must outlive the reader. One object serves one
// load: replacedNets_ is filled by Groups and read by Nets.
class OldNetReader {
 public:
  OldNetReader(EximContext* ctx, const char* path, const std::vector<std::string>& lines)
      : ctx_(ctx), path_(path), lines_(lines) {}
  int32_t FileKind(bool& groupFile);
  int32_t Groups();
  int32_t Nets();
  int32_t Notifs();
  int32_t Sections();

 private:
  int LineNo(size_t i) const { return static_cast<int>(i) + 1; }
  void Refuse(int line, int column) { oldfmt::Refuse(ctx_, path_, line, column); }
  int32_t GroupLine(size_t i, NetworkGroup& g);
  int32_t NetLine(size_t i, Network& n);
  int32_t CalSetting(Cols& c, int line, int max, int32_t& type, int32_t& ref, const char* what);
  int32_t NotifyLine(size_t i, std::unique_ptr<Notif>& out);
  int32_t UserMedia(Cols& c, int32_t mediaId, std::unique_ptr<Notif>& out);
  int32_t Command(Cols& c, std::unique_ptr<Notif>& out);
  int32_t Lamp(Cols& c, int line, std::unique_ptr<Notif>& out);
  int32_t Web(Cols& c, std::unique_ptr<Notif>& out);
  int32_t Board(Cols& c, size_t at, std::unique_ptr<Notif>& out);
  int32_t BoardAct(size_t at, DispBoardNotif& b);
  int32_t OwnSetting(Cols& c, size_t limit, int32_t& type, const char* kind, const char* what);
  int32_t ItemSections(size_t at, CalSchBlock& b, int firstCell);

  EximContext* ctx_;
  const char* path_;
  const std::vector<std::string>& lines_;
  // Nets the system held in a group that a group of the file replaced.
  std::map<int32_t, std::set<int32_t>> replacedNets_;
};

// The first line not skipped decides, by its fourth column: "a,b,c,F_NET" is a network file, as
// case doesn't matter. Nothing after that line is looked at, and groupFile is left alone on
// failure.
int32_t OldNetReader::FileKind(bool& groupFile) {
  for (size_t i = 0; i < lines_.size(); ++i) {
    LineFields f(lines_[i]);
    std::string first, kind;
    int32_t rc = f.Next(14, first);
    if (rc == 1001) {
      Debug("failed to determine import file type. (code:%d, file:%s)", rc, path_);
      return 1001;
    }
    if (rc == 0 && !first.empty() && first[0] == ';') continue;
    // Columns two and three are read into kind just to step past them; the fourth overwrites it.
    if (rc == 0 && f.Next(0, kind) == 0 && f.Next(0, kind) == 0 && f.Next(14, kind) == 0) {
      if (strcasecmp(kind.c_str(), "f_netgrp") == 0) {
        groupFile = true;
        return 0;
      }
      if (strcasecmp(kind.c_str(), "f_net") == 0) {
        groupFile = false;
        return 0;
      }
    }
    break;
  }
  Debug("specified CSV file is not 'netgrp' nor 'net' file. (code:%d, file:%s)", 1017, path_);
  Reason(ctx_, "指定したファイルは連絡網グループの定義ファイルでも連絡網の定義ファイルでもありません（ファイル:%s）。", path_);
  return 1017;
}

// "" 0, "有" 1, "@<id>" 2 and the ID; 1003 when the line ended.
int32_t OldNetReader::CalSetting(Cols& c, int line, int max, int32_t& type, int32_t& ref, const char* what) {
  // The end of the line is returned as 1003 untouched, because callers accept it as a short record
  // and keep the defaults.
  const int32_t rc = c.Text(0);
  if (rc == 1003) return 1003;
  if (rc) {
    Debug("failed to read %s setting. (code:%d, line:%d)", what, rc, line);
    return rc;
  }
  if (c.v.empty()) {
    type = 0;
  } else if (c.v == "有") {
    type = 1;
  } else if (c.v[0] == '@') {
    const std::string id = c.v.substr(1);
    // "@12" gives type 2 and ref 12. Texts that aren't one to nine digits become 0 and fall to the
    // range test, so "@" and "@x" are refused there.
    const int n = AllDigits(id) && id.size() <= 9 ? std::atoi(id.c_str()) : 0;
    if (n < 1 || n > max) {
      Debug("%s reference target is invalid. (line:%d, value:%s)", what, line, c.v.c_str());
      return 1017;
    }
    type = 2;
    ref = n;
  } else {
    Debug("detected invalid data at %s setting. (code:%d, line:%d)", what, 1017, line);
    return 1017;
  }
  return 0;
}

// Parses one group record. After the ID the line may end at any column and the remaining fields
// keep their defaults; a column that is there but bad is a refusal.
int32_t OldNetReader::GroupLine(size_t i, NetworkGroup& g) {
  const int line = LineNo(i);
  Cols c(lines_[i]);
  int32_t rc = 0;
  // Reads rc by reference, so rc must hold the failing code before the call. nullptr means that
  // the log line is already written.
  auto fail = [&](const char* debug) {
    if (debug) Debug(debug, rc, line);
    Refuse(line, c.column);
    return Result(rc);
  };
  if ((rc = c.Need(49))) return fail("faild to read line ID. (code:%d, line:%d)");
  if ((rc = c.Id(998, g.ngid))) return fail("failed to read network group ID. (code:%d, line:%d)");
  if ((rc = c.Text(0)) == 1003) return 0;
  if (rc) return fail("faild to read type of network group. (code:%d, line:%d)");
  if (c.v != "一般" && c.v != "標準") {
    Debug("faild to parse type of network group. (code:%d, line:%d, value:%s)", 1017, line, c.v.c_str());
    rc = 1017;
    return fail(nullptr);
  }
  g.isDefault = c.v == "標準" ? 1 : 0;
  if ((rc = c.Text(kNetGroupKeyTable.SizeOf("Title"))) == 1003) return 0;
  if (rc) return fail("faild to read comment. (code:%d, line:%d)");
  g.comment = c.v;
  if ((rc = CalSetting(c, line, 998, g.calType, g.calRefNGID, "calendar")) == 1003) return 0;
  if (rc) return fail(nullptr);
  if ((rc = CalSetting(c, line, 998, g.schType, g.schRefNGID, "schedule")) == 1003) return 0;
  if (rc) return fail(nullptr);
  return 0;
}

int32_t OldNetReader::Groups() {
  Debug("  loading network groups...");
  int taken = 0;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (!Begins(lines_[i], "netgrp,")) continue;
    const int line = LineNo(i);
    auto g = std::make_unique<NetworkGroup>();
    // The line is parsed before the selection is tested, so a malformed record stops the load even
    // if its group wasn't asked for.
    if (int32_t rc = GroupLine(i, *g)) {
      Debug("failed to parse network group definition. (code:%d, file:%s)", rc, path_);
      return rc;
    }
    g->isLoaded = 1;
    const int32_t G = g->ngid;
    if (!GroupSelected(ctx_, G)) continue;
    if (auto it = ctx_->networkGroups.find(G); it != ctx_->networkGroups.end()) {
      NetworkGroup& held = *it->second;
      // Already marked means taken from a file, so this is a repeat: the first definition stays
      // and later ones give a warning. An unmarked group was in the context before and needs
      // overwriteMode to be replaced.
      if (held.isLoaded) {
        Warning("連絡網グループ %03d が複数定義されています。２つ目以降の定義は読み出しません（%sの%d行目）。", G, path_, line);
        continue;
      }
      if (!ctx_->overwriteMode) {
        Debug("network group [%03d] already exists but overwrite flag is not set.", G);
        Reason(ctx_, "連絡網グループ %03d はすでに存在します（%sの%d行目）。", G, path_, line);
        return 1017;
      }
      if ((held.isDefault != 0) != (g->isDefault != 0)) {
        Debug("isDefault property of network group [%03d] must not be changed. (line:%d)", G, line);
        Reason(ctx_, held.isDefault ? "標準の連絡網グループを一般の連絡網グループに変更することはできません（%sの%d行目）。"
                                    : "一般の連絡網グループを標準の連絡網グループに変更することはできません（%sの%d行目）。",
               path_, line);
        return 1017;
      }
      // What is needed from the held group must be copied before erase, which destroys it and its
      // nets. The system's net numbers go into replacedNets_ so that Nets can mark a net that
      // comes back as isInSystem.
      g->isInSystem = held.isInSystem;
      auto& kept = replacedNets_[G];
      for (const auto& [nid, n] : held.nets)
        if (n->isInSystem) kept.insert(nid);
      ctx_->networkGroups.erase(it);
    }
    Debug("    [%03d] loaded. (line:%d)", G, line);
    ctx_->networkGroups[G] = std::move(g);
    ++taken;
  }
  // Asking for everything needs one group at least; named groups are checked one by one below, and
  // that list is empty when selAllGroups is set.
  if (ctx_->selAllGroups && taken == 0) {
    Debug("no network groups found in file.");
    Reason(ctx_, "指定したファイルには有効な連絡網グループの定義がありません（ファイル:%s）。", path_);
    return 1003;
  }
  for (int32_t G : ctx_->selGroupIds) {
    auto it = ctx_->networkGroups.find(G);
    // Being in the map isn't enough: a group the context held before, but not found in the file,
    // has no isLoaded mark.
    if (it == ctx_->networkGroups.end() || !it->second->isLoaded) {
      Debug("network group %03d was not loaded properly.", G);
      Reason(ctx_, "指定したファイルには連絡網グループ %03d の定義がありません（ファイル:%s）。", G, path_);
      return 1003;
    }
  }
  return 0;
}

// The first eight columns must be there; fields of columns the line leaves out after them keep
// their defaults. Column 13, bellMsgType, is special: it may be absent but not empty.
int32_t OldNetReader::NetLine(size_t i, Network& n) {
  const int line = LineNo(i);
  Cols c(lines_[i]);
  int32_t rc = 0;
  auto fail = [&](const char* debug) {
    if (debug) Debug(debug, rc, line);
    Refuse(line, c.column);
    return Result(rc);
  };
  if ((rc = c.Need(510))) return fail("faild to read line ID. (code:%d, line:%d)");
  if ((rc = c.Id(998, n.ngid))) return fail("failed to read network group ID. (code:%d, line:%d)");
  if ((rc = c.Id(9998, n.nid))) return fail("failed to read network ID. (code:%d, line:%d)");
  if ((rc = c.Need(kNetKeyTable.SizeOf("Comment")))) return fail("faild to read comment. (code:%d, line:%d)");
  n.comment = c.v;
  if ((rc = c.Number(1, 30, n.reNotify))) return fail("failed to read repeat count field. (code:%d, line:%d)");
  if ((rc = c.Number(0, 1, n.allNotify))) return fail("failed to read allNotify field. (code:%d, line:%d)");
  if ((rc = c.Number(0, 1, n.noNotifyID))) return fail("failed to read noNotifyID field. (code:%d, line:%d)");
  if ((rc = c.Number(0, 1, n.noConfirm))) return fail("failed to read noConfirm field. (code:%d, line:%d)");
  // From here on the line may end after any column.
  if ((rc = CalSetting(c, line, 9998, n.calType, n.calRefNID, "calendar")) == 1003) return 0;
  if (rc) return fail(nullptr);
  if ((rc = CalSetting(c, line, 9998, n.schType, n.schRefNID, "schedule")) == 1003) return 0;
  if (rc) return fail(nullptr);
  struct TextCol {
    std::string* field;
    size_t limit;
    const char* debug;
  };
  auto text = [&](const TextCol& t) {
    // The field is written on success alone; rc is set too, so the caller can tell the line's end
    // from a bad column.
    if ((rc = c.Text(t.limit)) == 0) *t.field = c.v;
    return rc;
  };
  const TextCol messages[] = {{&n.voice, kNetKeyTable.SizeOf("Voice"), "faild to read voice field. (code:%d, line:%d)"},
                              {&n.bellMsg, kNetKeyTable.SizeOf("BellMessage"), "faild to read bell message field. (code:%d, line:%d)"}};
  for (const auto& t : messages) {
    if (text(t) == 1003) return 0;
    if (rc) return fail(t.debug);
  }
  if ((rc = c.Text(31)) == 1003) return 0;
  // Number isn't used here because it would turn the line's end into a refusal.
  if (rc == 0) rc = c.v.empty() ? 1017 : c.Value(0, 2, n.bellMsgType);
  if (rc) return fail("failed to read bellMsgType field. (code:%d, line:%d)");
  const TextCol rest[] = {{&n.mailFile, kNetKeyTable.SizeOf("MailFile"), "faild to read mailFile field. (code:%d, line:%d)"},
                          {&n.mailAttach, kNetKeyTable.SizeOf("MailAtach"), "faild to read mailAttach field. (code:%d, line:%d)"},
                          {&n.cmdInit, 0, "faild to read cmdInit field. (code:%d, line:%d)"},
                          {&n.cmdUser, 0, "faild to read cmdUser field. (code:%d, line:%d)"},
                          {&n.cmdEnd, 0, "faild to read cmdEnd field. (code:%d, line:%d)"},
                          {&n.cmdNotify, 0, "faild to read cmdNotify field. (code:%d, line:%d)"}};
  // cmdNotify is the last column read; what follows it on the line is ignored.
  for (const auto& t : rest) {
    if (text(t) == 1003) return 0;
    if (rc) return fail(t.debug);
  }
  return 0;
}

// Merges the selected netdef records into their groups. With groups imported, the group must come
// from this file; with nets alone, it may be one the context holds or a new one made here.
int32_t OldNetReader::Nets() {
  Debug("  loading networks...");
  int taken = 0;
  // The chosen group when there is exactly one, else 0. It is used below just when nets alone are
  // imported, where the exported function has made sure of a single group.
  const int32_t one = ctx_->selGroupIds.size() == 1 ? ctx_->selGroupIds[0] : 0;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (!Begins(lines_[i], "netdef,")) continue;
    const int line = LineNo(i);
    auto n = std::make_unique<Network>();
    if (int32_t rc = NetLine(i, *n)) {
      Debug("failed to parse network definition. (code:%d, file:%s)", rc, path_);
      return rc;
    }
    n->isLoaded = 1;
    const int32_t G = n->ngid, N = n->nid;
    if (!NetSelected(ctx_, G, N)) continue;
    auto git = ctx_->networkGroups.find(G);
    if (ctx_->selImportGroups) {
      if (git == ctx_->networkGroups.end() || !git->second->isLoaded) {
        Debug("detected netdef of [%03d/%04d] but group %03d does not exist. (code:%d, file:%s)", G, N, G, 1017, path_);
        Reason(ctx_, "定義ファイルに存在しない連絡網グループID %03d が指定されています（%sの%d行%d列目）。", G, path_, line, 2);
        return 1017;
      }
    } else if (git == ctx_->networkGroups.end()) {
      // The new group has just its number for now; it is marked as loaded at the end of this
      // method, once its nets are known to be there.
      auto g = std::make_unique<NetworkGroup>();
      g->ngid = G;
      git = ctx_->networkGroups.emplace(G, std::move(g)).first;
    }
    NetworkGroup& g = *git->second;
    if (auto it = g.nets.find(N); it != g.nets.end()) {
      if (it->second->isLoaded) {
        Warning("連絡網 %03d/%04d が複数定義されています。２つ目以降の定義は読み出しません（%sの%d行目）。", G, N, path_, line);
        continue;
      }
      if (!ctx_->overwriteMode) {
        Debug("network [%03d/%04d] already exists but overwrite flag is not set.", G, N);
        Reason(ctx_, "連絡網 %03d/%04d はすでに存在します（%sの%d行目）。", G, N, path_, line);
        return 1017;
      }
      // Copied before erase destroys the held net, so the new one still counts as known to the
      // system.
      n->isInSystem = it->second->isInSystem;
      g.nets.erase(it);
    } else if (auto r = replacedNets_.find(G); r != replacedNets_.end() && r->second.count(N)) {
      // Groups dropped the old nets with their group, so the map can't tell; replacedNets_ can. If
      // the system held 5/10 and the file replaces group 5, the new 5/10 is marked here.
      n->isInSystem = 1;
    }
    Debug("    [%03d/%04d] loaded. (line:%d)", G, N, line);
    g.nets[N] = std::move(n);
    ++taken;
  }
  // Groups without nets are accepted when groups are imported.
  if (ctx_->selImportGroups) return 0;
  if (ctx_->selAllNets) {
    if (taken == 0) {
      Debug("no networks found in file.");
      Reason(ctx_, "指定したファイルには有効な連絡網の定義がありません（ファイル:%s）。", path_);
      return 1003;
    }
    // The group the nets came into is part of this import (a purging save
    // would otherwise remove it with them).
    ctx_->networkGroups.at(one)->isLoaded = 1;
    return 0;
  }
  // The wanted nets must carry the mark too, so a net that was in the context already doesn't
  // count as found.
  for (int32_t N : ctx_->selNetIds) {
    auto git = ctx_->networkGroups.find(one);
    if (git == ctx_->networkGroups.end()) {
      Debug("specified network %03d/%04d but %03d not loaded properly.", one, N, one);
    } else if (auto it = git->second->nets.find(N); it == git->second->nets.end() || !it->second->isLoaded) {
      Debug("specified network %03d/%04d but %03d/%04d not loaded properly.", one, N, one, N);
    } else {
      continue;
    }
    Reason(ctx_, "指定したファイルには連絡網 %03d/%04d の定義がありません（ファイル:%s）。", one, N, path_);
    return 1003;
  }
  // The loop has shown that the group exists, since selNetIds has one entry at least here; at()
  // would throw otherwise.
  ctx_->networkGroups.at(one)->isLoaded = 1;
  return 0;
}

// ---- notification sections ------------------------------------------------

int32_t OldNetReader::Notifs() {
  // State between lines: current is the net that gets the items, skipping is set while the items
  // belong to a net that isn't wanted or was read before. Both are reset at a well-formed head.
  Network* current = nullptr;
  bool skipping = false;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const std::string& l = lines_[i];
    const int line = LineNo(i);
    if (Begins(l, "[通知先情報")) {
      // "[通知先情報" G "-" N "]" with 1-3 and 1-4 digits.
      const std::string rest = l.substr(std::strlen("[通知先情報"));
      // For "[通知先情報5-10]" rest is "5-10]": dash is 1, close is 4, and the two digits between them
      // pass the limit of four.
      const size_t dash = rest.find('-'), close = rest.find(']');
      const bool ok = dash != std::string::npos && close != std::string::npos && dash >= 1 && dash <= 3 &&
                      close > dash + 1 && close - dash - 1 <= 4 && AllDigits(rest.substr(0, dash)) &&
                      AllDigits(rest.substr(dash + 1, close - dash - 1));
      if (!ok) {
        // Items under a head that names no network would land in the one before.
        Debug("failed on parsing notif section start. (line:%d)", line);
        Refuse(line, 1);
        return 1017;
      }
      const int G = std::atoi(rest.substr(0, dash).c_str()), N = std::atoi(rest.substr(dash + 1).c_str());
      current = nullptr;
      skipping = false;
      if (!NetSelected(ctx_, G, N)) {
        Debug("  loading notif of network [%03d/%04d]... skipped.", G, N);
        skipping = true;
        continue;
      }
      auto git = ctx_->networkGroups.find(G);
      if (git == ctx_->networkGroups.end()) {
        Debug("detected a notif section for undefined network group. (line:%d)", line);
        Reason(ctx_, "定義ファイルに存在しない連絡網グループID %03d が指定されています（%sの%d行%d列目）。", G, path_, line, 1);
        return 1017;
      }
      auto nit = git->second->nets.find(N);
      if (nit == git->second->nets.end()) {
        Debug("detected a notif section for undefined network. (line:%d)", line);
        Reason(ctx_, "定義ファイルに存在しない連絡網ID %03d/%04d が指定されています（%sの%d行%d列目）。", G, N, path_, line, 1);
        return 1017;
      }
      Network& n = *nit->second;
      // A section counts as read once it has given an item, so an empty one may be followed by
      // another for the same net.
      if (n.isLoaded && !n.notif.empty()) {
        Warning("連絡網 %03d/%04d の通知先情報が複数定義されています。２つ目以降の定義は読み出しません（%sの%d行目）。", G, N,
                path_, line);
        skipping = true;
        continue;
      }
      Debug("  loading notif of network [%03d/%04d]...", G, N);
      // The pointer stays good because this pass adds and removes no groups or nets.
      current = &n;
      continue;
    }
    // Lines of other kinds, such as boardact, are passed over here; NotifyLine looks ahead for
    // those that belong to its item.
    if (!Begins(l, "notify,")) continue;
    if (skipping) continue;
    if (!current) {
      Debug("found a notif line but no notif section started yet. (line:%d)", line);
      Reason(ctx_, "どの連絡網にも属さない通知情報が定義されています（%sの%d行目）。", path_, line);
      return 1017;
    }
    std::unique_ptr<Notif> item;
    if (int32_t rc = NotifyLine(i, item)) {
      Debug("failed to parse notif definition. (code:%d, line:%d, file:%s)", rc, line, path_);
      return rc;
    }
    current->notif.push_back(std::move(item));
  }
  return 0;
}

// Dispatches on the number in column 2: 0 to 4 are user media, 5 to 8 go to a reader of their own.
// The numbers are the file's, not the model's media IDs; kUserMedia translates the first five. out
// holds an item on success alone.
int32_t OldNetReader::NotifyLine(size_t i, std::unique_ptr<Notif>& out) {
  const int line = LineNo(i);
  Cols c(lines_[i]);
  if (int32_t rc = c.Need(510)) {
    Debug("failed to read line ID. (code:%d, line:%d)", rc, line);
    Refuse(line, 1);
    return Result(rc);
  }
  int32_t media = 0;
  if (int32_t rc = c.Number(0, 8, media)) {
    Debug("failed to read mediaID field. (code:%d, line:%d)", rc, line);
    Refuse(line, 2);
    return Result(rc);
  }
  static const int32_t kUserMedia[] = {kMediaTel, kMediaSms, kMediaMail, kMediaFax, kMediaAgent};
  static const char* const kKinds[] = {"UserMediaNotif", "CommandNotif", "PLampNotif", "WebNotif", "DispBoardNotif"};
  // A reader that has no text of its own leaves the column's one.
  std::string before = std::move(ctx_->reasonText);
  // reasonText is emptied so that, after a failure, a text in it must come from the reader called
  // below; without one, the column's general text is set. After success the earlier text is put
  // back.
  ctx_->reasonText.clear();
  int32_t rc = 0;
  switch (media) {
    case 5: rc = Command(c, out); break;
    case 6: rc = Lamp(c, line, out); break;
    case 7: rc = Web(c, out); break;
    case 8: rc = Board(c, i, out); break;
    default: rc = UserMedia(c, kUserMedia[media], out); break;
  }
  // Media 6, 7 and 8 can have sections of their own. The cast relies on their types deriving from
  // CalSchBlock.
  if (rc == 0 && media >= 6) rc = ItemSections(i, *dynamic_cast<CalSchBlock*>(out.get()), media == 6 ? 9 : media == 7 ? 10 : 11);
  if (rc == 0) {
    ctx_->reasonText = std::move(before);
    return 0;
  }
  Debug("failed on parsing %s columns. (code:%d, line:%d)", kKinds[media <= 4 ? 0 : media - 4], rc, line);
  out.reset();
  if (ctx_->reasonText.empty()) Refuse(line, c.column);
  return rc;
}

// Checks the form of the name, not whether the context has such a user.
int32_t OldNetReader::UserMedia(Cols& c, int32_t mediaId, std::unique_ptr<Notif>& out) {
  int32_t rc = c.Need(20);
  if (rc == 0 && c.v.empty()) {
    Debug("user name must not be empty.");
    return 1017;
  }
  if (rc == 0 && (!IsValidUserName(c.v.c_str()) || HasControl(c.v))) rc = 1017;
  if (rc) {
    Debug("failed to read user name column (code:%d)", rc);
    return Result(rc);
  }
  auto u = std::make_unique<UserMediaNotif>(mediaId);
  u->UserName = c.v;
  out = std::move(u);
  return 0;
}

int32_t OldNetReader::Command(Cols& c, std::unique_ptr<Notif>& out) {
  auto cmd = std::make_unique<CommandNotif>();
  // Both columns may be missing: the line's end gives an item with whatever texts were read before
  // it.
  int32_t rc = c.Text(0);
  if (rc == 0) {
    cmd->comment = c.v;
    if ((rc = c.Text(0)) == 0) cmd->commandLine = c.v;
    else if (rc != 1003) Debug("failed to read commandLine column (code:%d)", rc);
  } else if (rc != 1003) {
    Debug("failed to read comment column (code:%d)", rc);
  }
  if (rc && rc != 1003) return Result(rc);
  out = std::move(cmd);
  return 0;
}

// An item's own calendar or schedule column: "" 0, "有" 1; references refused.
int32_t OldNetReader::OwnSetting(Cols& c, size_t limit, int32_t& type, const char* kind, const char* what) {
  // Failures are logged here and already in the caller's result form, so callers return the code
  // as it is.
  int32_t rc = c.Need(limit);
  if (rc) {
    Debug("failed to read %s setting column. (code:%d)", what, rc);
    return Result(rc);
  }
  if (c.v.empty()) {
    type = 0;
  } else if (c.v == "有") {
    type = 1;
  } else if (c.v[0] == '@') {
    Debug("%s for %s must not be a reference type.", what, kind);
    return 1017;
  } else {
    Debug("failed to parse %s setting column. (code:%d)", what, 1017);
    return 1017;
  }
  return 0;
}

// Reads columns 3 to 17. Those up to the schedule setting must be there; the five after it may be
// missing from the end of the line.
int32_t OldNetReader::Lamp(Cols& c, int line, std::unique_ptr<Notif>& out) {
  auto p = std::make_unique<PLampNotif>();
  int32_t rc = 0;
  auto num = [&](int min, int max, int32_t& v, const char* debug) {
    if ((rc = c.Number(min, max, v))) Debug(debug, rc);
    return rc;
  };
  if ((rc = c.Need(0))) {
    Debug("failed to read comment column (code:%d)", rc);
    return Result(rc);
  }
  p->comment = c.v;
  if (num(0, 2, p->action, "failed to read action column. (code:%d)")) return Result(rc);
  if ((rc = c.Need(1022))) {
    Debug("failed to read switch column. (code:%d)", rc);
    return Result(rc);
  }
  // A text that starts with 0 leaves switchAll and switches as PLampNotif set them. An empty text
  // goes in here to be refused as a list.
  if (c.v.empty() || c.v[0] != '0') {
    p->switchAll = 0;
    p->switches.fill(0);
    size_t at = 0;
    for (;;) {
      // At the last item find gives npos and min turns it into the text's end. "1,3,16" sets
      // entries 0, 2 and 15; "1," leaves an empty second item, which becomes 0 and is refused.
      const size_t e = std::min(c.v.find(',', at), c.v.size());
      const std::string item = c.v.substr(at, e - at);
      const int n = AllDigits(item) && item.size() <= 9 ? std::atoi(item.c_str()) : 0;
      if (n < 1 || n > 16) {
        Debug("detected invalid data in switch(relay) number list. (code:%d)", 1017);
        return 1017;
      }
      if (p->switches[n - 1]) {
        Debug("detected invalid data in switch(relay) number list. (code:%d)", 1017);
        Reason(ctx_, "パトランプのリレー番号に重複があります（%sの%d行%d列目）。", path_, line, c.column);
        return 1017;
      }
      p->switches[n - 1] = 1;
      if (e == c.v.size()) break;
      at = e + 1;
    }
  }
  if (num(0, 16, p->comPortNum, "failed to read COM port column. (code:%d)")) return Result(rc);
  if (num(0, 1, p->isRemote, "failed to read isRemote column. (code:%d)")) return Result(rc);
  if ((rc = c.Need(256))) {
    Debug("failed to read addr column. (code:%d)", rc);
    return Result(rc);
  }
  p->addr = c.v;
  if (p->isRemote && p->addr.empty()) {
    Debug("location must not be empty if isRemote is true.");
    Reason(ctx_, "パトランプ通知が「リモートで使用」と指定されていますが「場所」の指定がありません（%s の %d 行 %d 列目）。", path_, line,
           c.column);
    return 1017;
  }
  if (num(0, 2, p->addrType, "failed to read addrType column. (code:%d)")) return Result(rc);
  if ((rc = c.Need(1022))) {
    Debug("failed to read password column. (code:%d)", rc);
    return Result(rc);
  }
  // The decoder's own code goes to the log; the caller gets 1017.
  if ((rc = DecodeTransferPassword(c.v, p->password, 256))) {
    Debug("failed to decrypt password column. (code:%d)", rc);
    return 1017;
  }
  if ((rc = OwnSetting(c, 0, p->calType, "PLampNotif", "calendar"))) return rc;
  if ((rc = OwnSetting(c, 0, p->schType, "PLamp", "schedule"))) return rc;
  struct Opt {
    int min, max;
    int32_t* field;
    const char* debug;
  } const opts[] = {{0, 1, &p->autoOff, "failed to read autoOff column. (code:%d)"},
                    {1, 300, &p->autoOffWaitSec, "failed to read autoOffWaitSec column. (code:%d)"},
                    {0, 8, &p->channelNum, "failed to read channelNum column. (code:%d)"},
                    {0, 2, &p->relayType, "failed to read relayType column. (code:%d)"},
                    {0, 1, &p->async, "failed to read async column. (code:%d)"}};
  for (const auto& o : opts) {
    rc = c.Optional(o.min, o.max, *o.field, false);
    // Optional gives 0 both for a value and for the line's end, so ended has to stop the loop; the
    // fields not reached keep their defaults.
    if (c.ended) break;
    if (rc) {
      Debug(o.debug, rc);
      return Result(rc);
    }
  }
  out = std::move(p);
  return 0;
}

int32_t OldNetReader::Web(Cols& c, std::unique_ptr<Notif>& out) {
  auto w = std::make_unique<WebNotif>();
  int32_t rc = 0;
  struct TextCol {
    std::string* field;
    const char* debug;
  } const texts[] = {{&w->comment, "failed to read comment column (code:%d)"},
                     {&w->msgFilePath, "failed to read msgFilePath column (code:%d)"},
                     {&w->mmInfo, "failed to read mmInfo column (code:%d)"}};
  for (const auto& t : texts) {
    if ((rc = c.Need(0))) {
      Debug(t.debug, rc);
      return Result(rc);
    }
    *t.field = c.v;
  }
  if ((rc = c.Number(0, 1, w->mmInfoType))) {
    Debug("failed to read mmInfoType column. (code:%d)", rc);
    return Result(rc);
  }
  if ((rc = c.Number(0, 1, w->mmInfoPlace))) {
    Debug("failed to read mmInfoPlace column. (code:%d)", rc);
    return Result(rc);
  }
  if ((rc = OwnSetting(c, 254, w->calType, "WebNotif", "calendar"))) return rc;
  if ((rc = OwnSetting(c, 254, w->schType, "WebNotif", "schedule"))) return rc;
  // Unlike the trailing columns in Lamp, this one must be there, but it may be empty, which keeps
  // the default.
  rc = c.Optional(0, 1, w->autoRead, true);
  if (rc) {
    Debug("failed to read autoRead column. (code:%d)", rc);
    return Result(rc);
  }
  out = std::move(w);
  return 0;
}

// A board item spans two lines: its own columns, then a boardact line with the display options.
// The item is handed out after both have been read.
int32_t OldNetReader::Board(Cols& c, size_t at, std::unique_ptr<Notif>& out) {
  auto b = std::make_unique<DispBoardNotif>();
  int32_t rc = 0;
  auto text = [&](std::string& field, const char* debug) {
    if ((rc = c.Need(0))) Debug(debug, rc);
    else field = c.v;
    return rc;
  };
  auto num = [&](int min, int max, int32_t& v, const char* debug) {
    if ((rc = c.Number(min, max, v))) Debug(debug, rc);
    return rc;
  };
  auto password = [&](std::string& field, const char* readDebug, const char* decryptDebug) {
    if ((rc = c.Need(0))) {
      Debug(readDebug, rc);
      return rc;
    }
    if ((rc = DecodeTransferPassword(c.v, field, 4095))) {
      Debug(decryptDebug, rc);
      rc = 1017;
    }
    return rc;
  };
  // The || chain reads the columns in file order and stops at the first failure, with rc holding
  // its code. Reordering the calls would put columns into the wrong fields.
  if (text(b->comment, "failed to read comment column (code:%d)") ||
      num(0, 1, b->isRemote, "failed to read isRemote column. (code:%d)") ||
      num(0, 3, b->remoteType, "failed to read remoteType column. (code:%d)") ||
      num(0, 16, b->comPortNum, "failed to read comPortNum column. (code:%d)") ||
      text(b->location, "failed to read location column (code:%d)") ||
      text(b->portNum, "failed to read portNum column (code:%d)") ||
      password(b->agentPassword, "failed to read agentPassword column (code:%d)", "failed to decrypt agentPassword (code:%d)") ||
      password(b->commandPassword, "failed to read commandPassword column (code:%d)",
               "failed to decrypt commandPassword (code:%d)") ||
      num(0, 8, b->channelNum, "failed to read channelNum column. (code:%d)"))
    return Result(rc);
  if ((rc = OwnSetting(c, 4094, b->calType, "DispBoardNotif", "calendar"))) return rc;
  if ((rc = OwnSetting(c, 4094, b->schType, "DispBoardNotif", "schedule"))) return rc;
  // Columns 14 and 15 must be there; empty keeps the default.
  for (int k = 0; k < 2; ++k) {
    // v starts as the present value, so an empty column writes the default back.
    int32_t v = k == 0 ? b->async : b->options[0].autoOffWaitSec;
    rc = c.Optional(k == 0 ? 0 : 1, k == 0 ? 1 : 300, v, true);
    if (rc) {
      Debug(k == 0 ? "failed to read async column. (code:%d)" : "failed to read autoOffWaitSec column. (code:%d)", rc);
      return Result(rc);
    }
    // The wait time goes to both options; the values of the boardact line go to the first.
    if (k == 0) b->async = v;
    else b->options[0].autoOffWaitSec = b->options[1].autoOffWaitSec = v;
  }
  if ((rc = BoardAct(at, *b))) {
    Debug("failed to parse associated 'boardact' line. (code:%d, line:%d)", rc, LineNo(at));
    return rc;
  }
  out = std::move(b);
  return 0;
}

int32_t OldNetReader::BoardAct(size_t at, DispBoardNotif& b) {
  size_t i = at + 1;
  while (i < lines_.size() && (lines_[i].empty() || lines_[i][0] == ';')) ++i;
  if (i >= lines_.size() || !Begins(lines_[i], "boardact,")) {
    // At the end of the file i is past the last line, so it is capped for the message.
    const int stop = LineNo(std::min(i, lines_.size() - 1));
    Debug("no 'boardact' line found (through line#%d to line#%d).", LineNo(at), stop);
    Reason(ctx_, "%d行目にある表示ボード通知の動作を指定する行(先頭が'boardact')が見つかりません（%sの%d行目）。", LineNo(at),
           path_, stop);
    return 1017;
  }
  const int line = LineNo(i);
  Cols c(lines_[i]);
  DispBoardNotifOption& o = b.options[0];
  struct Col {
    int min, max;
    int32_t* field;
    const char* debug;
  };
  int32_t rc = 0;
  auto refuse = [&](const char* debug) {
    Debug(debug, rc, line);
    oldfmt::Refuse(ctx_, path_, line, c.column);
    return Result(rc);
  };
  if ((rc = c.Need(0))) return refuse("failed to skip column of 'boardact'. (code:%d, line:%d)");
  if ((rc = c.Need(0))) return refuse("failed to skip column of line number of display board. (code:%d, line:%d)");
  o.enabled = 1;
  if ((rc = c.Number(0, 1, o.msgType))) return refuse("failed to read option.msgType column. (code:%d, line:%d)");
  if ((rc = c.Need(520))) return refuse("failed to read option.msg column. (code:%d, line:%d)");
  o.msg = c.v;
  const Col cols[] = {{0, 2, &o.action, "failed to read option.action column. (code:%d, line:%d)"},
                      {0, 1, &o.dispMethod, "failed to read option.dispMethod column. (code:%d, line:%d)"},
                      {0, 3, &o.backColorID, "failed to read option.backColorID column. (code:%d, line:%d)"},
                      {0, 1, &o.scrolls, "failed to read option.scrolls column. (code:%d, line:%d)"},
                      {0, 2, &o.decoration, "failed to read option.decoration column. (code:%d, line:%d)"},
                      {0, 3, &o.fgColorID, "failed to read option.fgColorID column. (code:%d, line:%d)"}};
  for (const auto& k : cols)
    if ((rc = c.Number(k.min, k.max, *k.field))) return refuse(k.debug);
  return 0;
}

// Looks below the item for its own [CALENDAR] and [SCHEDULE] sections, in two passes from the same
// start, so their order in the file doesn't matter. A setting of 1 without a section isn't a
// refusal: it is warned about and put back to 0.
int32_t OldNetReader::ItemSections(size_t at, CalSchBlock& b, int firstCell) {
  for (int pass = 0; pass < 2; ++pass) {
    const bool cal = pass == 0;
    if ((cal ? b.calType : b.schType) != 1) continue;
    const char* head = cal ? "[CALENDAR]" : "[SCHEDULE]";
    size_t i = at + 1;
    for (; i < lines_.size(); ++i) {
      const std::string& l = lines_[i];
      if (Begins(l, head)) break;
      // The next item or a head of another kind ends this item's area; "[CALENDAR005]" is one, as
      // the closing bracket is part of the test. Setting i to the size is the sign for not found.
      if (Begins(l, "notify") || (Begins(l, "[") && !Begins(l, "[CALENDAR]") && !Begins(l, "[SCHEDULE]"))) {
        i = lines_.size();
        break;
      }
    }
    if (i >= lines_.size()) {
      if (cal) {
        Debug("WARNING: calendar was specified but not found. (line:%d)", LineNo(at));
        Warning("カレンダーは「有」と指定されていますが、定義情報が見つかりませんでした。指定が無いものとしてインポートします（%sの%d行目）。",
                path_, LineNo(at));
        b.calType = 0;
      } else {
        Debug("WARNING: schedule was specified but not found. (line:%d)", LineNo(at));
        Warning("スケジュールは「有」と指定されていますが、定義情報が見つかりませんでした。指定が無いものとしてインポートします（%sの%d行目）。",
                path_, LineNo(at));
        b.schType = 0;
      }
      continue;
    }
    int count = 0;
    if (cal) {
      Calendar c;
      if (int32_t rc = ReadCalendarSection(ctx_, lines_, i, path_, c, count)) {
        Debug("failed to parse notif-calendar section. (code:%d)", rc);
        return rc;
      }
      b.calendar = std::make_unique<Calendar>(c);
    } else {
      Schedule s;
      if (int32_t rc = ReadScheduleSection(ctx_, lines_, i, path_, s, firstCell, count)) {
        Debug("failed to parse notif-schedule section. (code:%d)", rc);
        return rc;
      }
      b.schedule = std::make_unique<Schedule>(s);
    }
  }
  return 0;
}

// ---- calendar and schedule sections of groups and networks ----------------

int32_t OldNetReader::Sections() {
  Debug("  loading network calendar and schedule...");
  int count = 0;
  // The first column of each line is read, so bad quoting there stops the load even on a line of
  // another kind.
  for (size_t i = 0; i < lines_.size(); ++i) {
    const int line = LineNo(i);
    std::string first;
    {
      LineFields f(lines_[i]);
      int32_t rc = f.Next(0, first);
      if (rc == 1003) continue;
      if (rc) {
        Debug("failed to read first column. (code:%d, line:%d)", rc, line);
        Refuse(line, 1);
        return rc;
      }
    }
    const bool cal = Begins(first, "[CALENDAR");
    if (!cal && !Begins(first, "[SCHEDULE")) continue;
    const char* what = cal ? "calendar" : "schedule";
    // Both heads are nine characters long without their number: "[CALENDAR005]" leaves "005]", a
    // group, and "[SCHEDULE005-0010]" leaves "005-0010]", a net. The widths are fixed, unlike in
    // the heads Notifs reads.
    const std::string id = first.substr(9);
    if (id == "]") continue;  // an item's own section
    int G = 0, N = 0;
    const bool group = id.size() == 4 && AllDigits(id.substr(0, 3)) && id[3] == ']';
    const bool net = id.size() == 9 && AllDigits(id.substr(0, 3)) && id[3] == '-' && AllDigits(id.substr(4, 4)) && id[8] == ']';
    if (!group && !net) {
      Debug("failed on parsing cal/sch section start. (code:%d, line:%d)", 1017, line);
      Refuse(line, 1);
      return 1017;
    }
    G = std::atoi(id.substr(0, 3).c_str());
    if (net) N = std::atoi(id.substr(4, 4).c_str());
    auto git = ctx_->networkGroups.find(G);
    // These point at the places in the group or net found below, so that one piece of code can
    // read and store for both.
    std::unique_ptr<Calendar>* calSlot = nullptr;
    std::unique_ptr<Schedule>* schSlot = nullptr;
    std::string key;
    if (net) {
      if (!NetSelected(ctx_, G, N)) {
        Debug("      %s of [%03d/%04d]... skipped. (line:%d)", what, G, N, line);
        continue;
      }
      // Unlike in Notifs, a section for a record that isn't there is logged and passed over.
      if (git == ctx_->networkGroups.end()) {
        Debug("      %s of [%03d/%04d]... ignored; no such NGID. (line:%d)", what, G, N, line);
        continue;
      }
      auto nit = git->second->nets.find(N);
      if (nit == git->second->nets.end()) {
        Debug("      %s of [%03d/%04d]... ignored; no such NID (line:%d)", what, G, N, line);
        continue;
      }
      Network& n = *nit->second;
      // The section is used when its record came from the file and says 有 (type 1); with no
      // setting or a reference it is ignored.
      if (!n.isLoaded || (cal ? n.calType : n.schType) != 1) {
        Debug("      %s of [%03d/%04d]... ignored; %03d/%04d does not need new %s. (line:%d)", what, G, N, G, N, what, line);
        continue;
      }
      if (cal ? n.calendar != nullptr : n.schedule != nullptr) {
        Warning(cal ? "連絡網 %03d/%04d のカレンダー情報が複数定義されています。２つ目以降の定義は読み出しません（%sの%d行目）。"
                    : "連絡網 %03d/%04d のスケジュール情報が複数定義されています。２つ目以降の定義は読み出しません（%sの%d行目）。",
                G, N, path_, line);
        continue;
      }
      calSlot = &n.calendar;
      schSlot = &n.schedule;
      key = F("%03d/%04d", G, N);
    } else {
      if (!GroupSelected(ctx_, G)) {
        Debug("      %s of [%03d]... skipped. (line:%d)", what, G, line);
        continue;
      }
      if (git == ctx_->networkGroups.end()) {
        Debug("      %s of [%03d]... ignored; no such NGID. (line:%d)", what, G, line);
        continue;
      }
      NetworkGroup& g = *git->second;
      if (!g.isLoaded || (cal ? g.calType : g.schType) != 1) {
        Debug("      %s of [%03d]... ignored; %03d does not need new %s. (line:%d)", what, G, G, what, line);
        continue;
      }
      if (cal ? g.calendar != nullptr : g.schedule != nullptr) {
        Warning(cal ? "連絡網グループ %03d のカレンダー情報が複数定義されています。２つ目以降の定義は読み出しません（%sの%d行目）。"
                    : "連絡網グループ %03d のスケジュール情報が複数定義されています。２つ目以降の定義は読み出しません（%sの%d行目）。",
                G, path_, line);
        continue;
      }
      calSlot = &g.calendar;
      schSlot = &g.schedule;
      key = F("%03d", G);
    }
    if (cal) {
      Calendar c;
      if (int32_t rc = ReadCalendarSection(ctx_, lines_, i, path_, c, count)) {
        Debug("failed to read calendar section. (code:%d, line:%d)", rc, line);
        return rc;
      }
      // Copied into the context's map first, because the next line moves the contents into the
      // record.
      ctx_->netCalendars[key] = c;
      *calSlot = std::make_unique<Calendar>(std::move(c));
    } else {
      Schedule s;
      if (int32_t rc = ReadScheduleSection(ctx_, lines_, i, path_, s, 0, count)) {
        Debug(net ? "failed to read schedule section. (code:%d, line:%d)" : "failed to read schedule section (code:%d, line:%d)",
              rc, line);
        return rc;
      }
      ctx_->netSchedules[key] = s;
      *schSlot = std::make_unique<Schedule>(std::move(s));
    }
    if (net)
      Debug("      %s of [%03d/%04d]... loaded. (line:%d)", what, G, N, line);
    else
      Debug("      %s of [%03d]... loaded. (line:%d)", what, G, line);
  }
  Debug("ok. (loaded %d entries)", count);
  return 0;
}

}  // namespace

}  // namespace korv::exim

using namespace korv::exim;

// Three kinds of selection are accepted: allGroups, a list of groups, or one group with allNets or
// a list of nets. The last kind imports nets alone and sets selImportGroups to 0. Records merged
// before a later pass fails stay in the context.
extern "C" int32_t Korv_Exim_LoadFromOldNetCsv(EximContext* ctx, const char* path, int32_t allGroups,
                                               const int32_t* ngids, int32_t ngidCount, int32_t allNets,
                                               const int32_t* nids, int32_t nidCount) {
  if (!ctx || !path) return 9001;
  Debug("--------------------");
  Debug("loading CSV in old format...");
  // 9002 covers the combinations outside those: no usable group list, nets asked for with other
  // than one group, or a net list with no length.
  if ((!allGroups && (!ngids || ngidCount <= 0)) || ((allNets || nids) && (allGroups || !ngids || ngidCount != 1)) ||
      (nids && nidCount <= 0))
    return 9002;
  // The selection is set afresh, so one left by an earlier call on this context has no effect.
  ctx->selGroupIds.clear();
  ctx->selNetIds.clear();
  ctx->selAllGroups = allGroups ? 1 : 0;
  ctx->selAllNets = 0;
  ctx->selImportGroups = 1;
  if (!allGroups) {
    ctx->selGroupIds.assign(ngids, ngids + ngidCount);
    // allNets wins when a net list is given as well.
    if (allNets) {
      ctx->selImportGroups = 0;
      ctx->selAllNets = 1;
    } else if (nids) {
      ctx->selImportGroups = 0;
      ctx->selNetIds.assign(nids, nids + nidCount);
    }
  }
  std::vector<std::string> lines;
  if (int32_t rc = oldfmt::ReadLines(ctx, path, lines)) {
    Debug("failed to read content of CSV file. (code:%d, file:%s)", rc, path);
    // For 1017 and 1004 the reason text set while reading is kept.
    if (rc != 1017 && rc != 1004) Reason(ctx, "指定されたファイル %s を開けませんでした。", path);
    return rc;
  }
  OldNetReader reader(ctx, path, lines);
  bool groupFile = false;
  if (int32_t rc = reader.FileKind(groupFile)) return rc;
  // The reverse is allowed: nets alone can be read from a group file.
  if (ctx->selImportGroups && !groupFile) {
    Debug("cannot load network groups from a network file. (file:%s)", path);
    Reason(ctx, "指定したファイルは連絡網グループの定義ファイルではありません（ファイル:%s）。", path);
    return 1017;
  }
  if (ctx->selImportGroups) {
    if (int32_t rc = reader.Groups()) {
      Debug("failed to load network group from CSV. (code:%d, file:%s)", rc, path);
      return rc;
    }
  }
  if (int32_t rc = reader.Nets()) {
    Debug("failed to load network from CSV. (code:%d, file:%s)", rc, path);
    return rc;
  }
  if (int32_t rc = reader.Notifs()) {
    Debug("failed to load notification from CSV. (code:%d, file:%s)", rc, path);
    return rc;
  }
  if (int32_t rc = reader.Sections()) {
    Debug("failed to load calendar from CSV. (code:%d, file:%s)", rc, path);
    return rc;
  }
  return 0;
}
