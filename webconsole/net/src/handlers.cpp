// The net requests of wcnet.
#include "handlers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "cascdat.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "korvdat.h"
#include "korvfilewrite.h"
#include "korvmsgfile.h"
#include "netdat.h"
#include "webcore/keptrequest.h"
#include "webcore/replycap.h"
#include "webcore/rules.h"
#include "webcore/storeguard.h"
#include "webcore/storeturn.h"

namespace wcnet {

namespace fs = std::filesystem;
using namespace korv::webcore;

namespace {

// The reply's mark of a net stored with an item that nothing receives yet.
constexpr std::string_view kNoReceiverMark = "KorvWBH-Error_106 Item Without Receiver.";

// Strips spaces and tabs only; CR and LF stay. A text of nothing but blanks becomes empty, which
// callers use to treat a blank name as no name.
std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

bool EqualNoCase(std::string_view a, std::string_view b) { return korv::text::EqualNoCase(a, b); }

// Despite the name this also refuses the request through RefuseWithReply, with the mark used for
// other refused values. It does not end the command: the caller still has to return false.
void LogWrongParam(TKorvWebContext& ctx, const std::string& value) {
  RefuseWithReply(ctx, korv::webcore::kValueRefusedMark, "パラメタが誤っています。パラメタ[" + value + "]");
}

// Group 001 gives "group.001". The name ends in the group's tail, so TakeSnapshot counts the group
// file among the group's files.
std::string GroupFileName(const std::string& gid) { return "group." + gid; }

// ---- the reply of every net of one group ----

// A change of the group's nets that the running service takes only at its
// next start is said by the store layer (the reply's mark, the log line).
// notes: items stored that nothing receives yet, after their mark.
void SaveNetListReply(TKorvWebContext& ctx, const std::string& gid, const std::vector<std::string>& notes = {}) {
  // The nets are read from disk again instead of being taken from the caller's objects, so after a
  // store the reply shows what the group file now holds. The handlers call this while they still
  // hold the group's turn.
  TKorvNetList list(gid);
  list.Load();
  TKorvMemMsgFile reply(ctx.ReplyPath);
  reply.WriteHeader(*ctx.Request, "");
  if (!notes.empty()) reply.AddLine(kNoReceiverMark);
  for (const std::string& n : notes) reply.AddLine(n);
  for (int i = 0; i < list.Count(); ++i)
    if (TKorvNet* n = list.Get(i)) n->WriteToReply(reply);
  reply.Save();
}

// The group file holds a section for the net (the first section is the
// group's settings, whatever its name).
bool HasNet(const std::string& groupPath, const std::string& net) {
  // A group without a file has no nets, so the answer is given before the file is opened.
  if (!KorvFileExists(groupPath)) return false;
  std::vector<std::string> sections;
  TKorvMemIniFile f(groupPath);
  f.ReadSections(sections);
  // The search starts at the second section, so with sections "0001" and "0002" net 0001 is not
  // found and net 0002 is. The offset is 0 for an empty list because stepping past its end would
  // be undefined.
  return std::find(sections.begin() + (sections.empty() ? 0 : 1), sections.end(), net) != sections.end();
}

// A group file that is there must be a plain file of the group folder.
bool GroupFileUsable(TKorvWebContext& ctx, const std::string& gid) {
  // This judges only whether the name can be used. Where a group file must already exist, as for a
  // registration or the target of a copy, the handlers ask IsPlainFileIn instead.
  if (IsUsableName(TKorvRegDat::GetGroupDir(), GroupFileName(gid))) return true;
  ctx.Log->Printf("グループファイル[%s]は使用できません", GroupFileName(gid).c_str());
  return false;
}

// ---- names and values a request may store ----

struct OwnNames {
  // FormsOf is looked up by this code, and DeleteUnused compares detail files only between items
  // of the same kind. An empty name below means that the item has no such file.
  int Kind = 0;
  std::string Detail;    // group folder: settings, detail or command file
  std::string Calender;  // calendar folder
  std::string Schedule;  // schedule folder
};

// The own files of an item and the letters of their generated names.
OwnNames NamesOf(const TKorvNetItem& item) {
  // An item type without a branch here yields its kind and three empty names. A new type with
  // files of its own needs a branch here and a case in FormsOf; otherwise CheckNet does not check
  // its names and DeleteUnused does not remove its files.
  OwnNames n;
  n.Kind = item.KindCode;
  if (auto* c = dynamic_cast<const TKorvNetItemCmd*>(&item)) {
    n.Detail = c->CommandFile;
  } else if (auto* l = dynamic_cast<const TKorvNetItemPLanp*>(&item)) {
    n.Calender = l->CalenderFile;
    n.Schedule = l->ScheduleFile;
  } else if (auto* w = dynamic_cast<const TKorvNetItemWeb*>(&item)) {
    n.Calender = w->CalenderFile;
    n.Schedule = w->ScheduleFile;
  } else if (auto* b = dynamic_cast<const TKorvNetItemBoard*>(&item)) {
    n.Calender = b->CalenderFile;
    n.Schedule = b->ScheduleFile;
  } else if (auto* d = dynamic_cast<const TKorvNetItemDesktop*>(&item)) {
    n.Detail = d->DetailFile;
    n.Calender = d->CalenderFile;
    n.Schedule = d->ScheduleFile;
  } else if (auto* g = dynamic_cast<const TKorvNetItemMailGroup*>(&item)) {
    n.Detail = g->DetailFile;
    n.Calender = g->CalenderFile;
    n.Schedule = g->ScheduleFile;
  } else if (auto* t = dynamic_cast<const TKorvNetItemIpTelGroup*>(&item)) {
    n.Detail = t->DetailFile;
    n.Calender = t->CalenderFile;
    n.Schedule = t->ScheduleFile;
  } else if (auto* s = dynamic_cast<const TKorvNetItemSipImGroup*>(&item)) {
    n.Detail = s->DetailFile;
    n.Calender = s->CalenderFile;
    n.Schedule = s->ScheduleFile;
  }
  // Calendar and schedule names are trimmed so that a name of blanks counts as none. The detail
  // name is taken as it stands.
  n.Calender = Trim(n.Calender);
  n.Schedule = Trim(n.Schedule);
  return n;
}

// An empty member means that the kind may not have that sort of file at all, and NamesBelong
// refuses a name given for it. A command, for example, has the prefix "CMD_" but no letters, so it
// can carry no calendar or schedule.
struct NameForms {
  std::string DetailPrefix;  // "" when the kind has no detail file
  std::string Letters;       // own calendar and schedule
};

// No value is returned for kinds without files of their own. NamesBelong then accepts the item
// only if all three of its names are empty.
std::optional<NameForms> FormsOf(int kind) {
  switch (kind) {
    case kNetKindCommand: return NameForms{"CMD_", ""};
    case kNetKindPatrolLamp: return NameForms{"", "_P"};
    case kNetKindWeb: return NameForms{"", "_W"};
    case kNetKindBoard: return NameForms{"", "_b"};
    case kNetKindDesktop: return NameForms{"DESKTOP_", "_D"};
    case kNetKindMailGroup: return NameForms{"MAILGRP_", "_M"};
    case kNetKindIpTelGroup: return NameForms{"IPTELGRP_", "_IPTEL"};
    case kNetKindSipImGroup: return NameForms{"SIPIMGRP_", "_SIPIM"};
    default: return std::nullopt;
  }
}

// Whether the names are those this net and group's files are made with.
bool NamesBelong(const OwnNames& n, const std::string& net, const std::string& gid) {
  // Empty names pass; any other must be built from this very net and group. Without this an item
  // could name a file of another net, and DeleteUnused would later delete that file. A web item
  // with a detail name fails at once, since its kind has no detail prefix.
  auto forms = FormsOf(n.Kind);
  if (!forms) return n.Detail.empty() && n.Calender.empty() && n.Schedule.empty();
  if (!n.Detail.empty() && (forms->DetailPrefix.empty() || !IsDetailName(n.Detail, forms->DetailPrefix, net, gid)))
    return false;
  if (!n.Calender.empty() && (forms->Letters.empty() || !IsOwnFileName(n.Calender, forms->Letters, net, gid)))
    return false;
  if (!n.Schedule.empty() && (forms->Letters.empty() || !IsOwnFileName(n.Schedule, forms->Letters, net, gid)))
    return false;
  return true;
}

// NamesBelong looks at the form of a name, this at whether the name can be used in its folder. A
// name has to pass both before CheckNet accepts the item.
bool NamesUsable(const OwnNames& n) {
  return (n.Detail.empty() || IsUsableName(TKorvRegDat::GetGroupDir(), n.Detail)) &&
         (n.Calender.empty() || IsUsableName(TKorvRegDat::GetCalenderDir(), n.Calender)) &&
         (n.Schedule.empty() || IsUsableName(TKorvRegDat::GetScheduleDir(), n.Schedule));
}

constexpr size_t kEntryMaxBytes = 2047;  // what the profile readers take of one value

// The net as a request left it, checked as the settings windows check it.
// The cause of the first refusal, or nullopt.
std::optional<std::string> CheckNet(TKorvNet& net) {
  // Every text of the net within its key's size (the one table every
  // writer and reader of nets uses).
  const std::pair<const char*, const std::string*> texts[] = {
      {"Comment", &net.Comment},         {"Voice", &net.Voice},
      {"BellMessage", &net.BellMessage}, {"MailFile", &net.MailFile},
      {"MailAtach", &net.MailAtach},     {"CalenderRef", &net.CalenderRef},
      {"ScheduleRef", &net.ScheduleRef}, {"CmdInit", &net.CmdInit},
      {"CmdUser", &net.CmdUser},         {"CmdEnd", &net.CmdEnd},
      {"CmdNotify", &net.CmdNotify},     {"CmdNoNotify", &net.CmdNoNotify},
      {"ReplyAddr", &net.ReplyAddr},     {"ReplyRequestMsg", &net.ReplyRequestMsg},
      {"WebRequestMsg", &net.WebRequestMsg}, {"NewDesktopMsgText", &net.NewDesktopMsgText},
  };
  // Each key listed above must be in kNetKeyTable, because the result of Find is dereferenced
  // without a test. A key added to the list needs its table entry too.
  for (const auto& [key, value] : texts) {
    const TKorvKeyDef& def = *kNetKeyTable.Find(key);
    // The "] [" in the returned text is meant for the caller, which puts the cause between square
    // brackets: "Comment" and its explanation come out as two bracketed parts of one line.
    if (!KorvFits(def, *value))
      return std::string(key) + "] [" + KorvTooLongText(kNetKeyTable, NetRecordId(net.GroupId, net.NetId), def, *value);
    if (!korv::webcore::IsStorableValue(def, *value)) return std::string(key);
  }
  // The five command texts have passed the size check above and must also be acceptable as
  // commands. A refusal says just "Cmd", whichever of them failed.
  for (const std::string* c : {&net.CmdInit, &net.CmdUser, &net.CmdEnd, &net.CmdNotify, &net.CmdNoNotify})
    if (!IsCommandText(*c)) return std::string("Cmd");
  if (net.ReNotify < 1 || net.ReNotify > 30) return std::string("ReNotify");
  // Of the types 0 to 2, type 1 is the one for which StoreNet writes and LoadNetCalSch reads a
  // file of the net's own.
  if (net.CalenderType < 0 || net.CalenderType > 2) return std::string("CalenderType");
  if (net.ScheduleType < 0 || net.ScheduleType > 2) return std::string("ScheduleType");
  // CheckDates reports a bad date by throwing. Caught here, it becomes a refusal that the
  // requester can read, like the other causes, instead of ending the command with a log line.
  try {
    if (net.Calender) net.Calender->CheckDates();
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  // Items are counted from 0, so the first one is reported as "Entry0". Empty places are skipped
  // but still use up their number.
  for (int i = 0; i < net.Count(); ++i) {
    const TKorvNetItem* item = net.Get(i);
    if (!item) continue;
    const std::string which = "Entry" + std::to_string(i);
    std::vector<std::string> fields = item->EntryFields();
    for (const std::string& f : fields)
      if (const std::string fault = korv::webcore::TextFault(f, kEntryMaxBytes); !fault.empty())
        return which + "] [" + fault;
    // The joined line is checked as well as its fields, because the fields share one value. Two
    // fields of 1500 bytes each pass alone, but together with the comma they are over the 2047
    // bytes of an entry.
    if (const std::string fault = korv::webcore::TextFault(KorvCommaText(fields), kEntryMaxBytes); !fault.empty())
      return which + "] [" + fault;
    if (auto* c = dynamic_cast<const TKorvNetItemCmd*>(item))
      if (!IsCommandText(c->CommandLine)) return which;
    if (auto* mc = dynamic_cast<const TKorvNetItemMailConfirm*>(item)) {
      // For group 001 and net 0001 the head is "MCONF_001_0001_", 15 characters, so the section
      // name must have 17 and end in two digits, as in "MCONF_001_0001_07". The length is compared
      // first, which keeps the two index reads in range. The cast is needed because isdigit must
      // not be given a negative char.
      const std::string head = "MCONF_" + net.GroupId + "_" + net.NetId + "_";
      const std::string& s = mc->UserSection;
      if (!s.empty() && !(s.size() == head.size() + 2 && s.compare(0, head.size(), head) == 0 &&
                          std::isdigit(static_cast<unsigned char>(s[head.size()])) &&
                          std::isdigit(static_cast<unsigned char>(s[head.size() + 1]))))
        return which;
    }
    const OwnNames n = NamesOf(*item);
    // Both tests come before anything is stored, so a name accepted here can later be opened,
    // replaced or deleted by the store steps.
    if (!NamesBelong(n, net.NetId, net.GroupId) || !NamesUsable(n)) return which;
    // Patrol lamp, web and board items are the kinds whose calendars are checked; they are also
    // the kinds for which RegisterNetDefinition moves a calendar brought by the request into a new
    // file. Other kinds give null and are passed over.
    auto calOf = [](const TKorvNetItem* x) -> const TKorvCalender* {
      if (auto* l = dynamic_cast<const TKorvNetItemPLanp*>(x)) return l->Calender.get();
      if (auto* w = dynamic_cast<const TKorvNetItemWeb*>(x)) return w->Calender.get();
      if (auto* b = dynamic_cast<const TKorvNetItemBoard*>(x)) return b->Calender.get();
      return nullptr;
    };
    try {
      if (const TKorvCalender* c = calOf(item)) c->CheckDates();
    } catch (const std::exception& e) {
      return which + ": " + e.what();
    }
  }
  return std::nullopt;
}

// ---- storing one net, all or nothing ----

// The file names of the group's own kind in the folders a net's files lie in.
using Snapshot = std::map<std::string, std::set<std::string>>;

// The two service folders belong to the list because the calendar and schedule writers are handed
// them along with the main folders. Left out, files created there by a failed store would stay
// behind after Rollback.
std::vector<std::string> NetFolders() {
  return {TKorvRegDat::GetGroupDir(), TKorvRegDat::GetCalenderDir(), TKorvRegDat::GetScheduleDir(),
          TKorvRegDat::GetServiceCalenderDir(), TKorvRegDat::GetServiceScheduleDir()};
}

// Records names, not contents. Only names that end in the group's tail count: for group 001 both
// "group.001" and "0001.001" do, while a bare ".001" is too short. Other groups' files are
// ignored, so a run on another group at the same time is not mistaken for this run's work.
Snapshot TakeSnapshot(const std::string& gid) {
  Snapshot s;
  const std::string tail = "." + gid;
  for (const std::string& dir : NetFolders()) {
    // With the error code a folder that cannot be opened gives an empty set instead of an
    // exception.
    std::error_code ec;
    auto& names = s[dir];
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      const std::string name = e.path().filename().string();
      if (name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
        names.insert(name);
    }
  }
  return s;
}

// No value means that the file could not be opened; an empty string is a file of no bytes.
// Rollback depends on the difference: it removes the file in the first case and writes an empty
// one back in the second.
std::optional<std::string> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What a store run changes, so that a failure can put it back.
class StoreRun {
 public:
  // Must be constructed before the first write, since it takes the names and the group file's
  // bytes as they are at that moment. The body uses gid_ because gid has been moved from.
  StoreRun(TKorvWebContext& ctx, std::string gid) : ctx_(ctx), gid_(std::move(gid)) {
    groupPath_ = KorvJoinPath(TKorvRegDat::GetGroupDir(), GroupFileName(gid_));
    before_ = TakeSnapshot(gid_);
    oldGroup_ = ReadBytes(groupPath_);
  }
  // Keeps a fixed-name file (the net's own calendar or schedule) to put back.
  void Keep(const std::string& path) { kept_.emplace_back(path, ReadBytes(path)); }

  // The group file goes back first, so that it names the old files again before the new ones are
  // deleted. Kept files follow: those that existed get their bytes back, the others are removed.
  // Last, each file of the group that was not in the first snapshot is deleted, which also covers
  // a group file that did not exist before.
  void Rollback() {
    if (oldGroup_) korv::files::ReplaceFileDurably(groupPath_, *oldGroup_);
    for (const auto& [path, bytes] : kept_) {
      std::error_code ec;
      if (bytes) korv::files::ReplaceFileDurably(path, *bytes);
      else fs::remove(path, ec);
    }
    const Snapshot after = TakeSnapshot(gid_);
    for (const auto& [dir, names] : after) {
      const auto& old = before_[dir];
      for (const std::string& n : names)
        if (!old.count(n) && DeleteIn(dir, n) == 0) ctx_.Log->Printf("作成したファイルを削除しました[%s/%s]", dir.c_str(), n.c_str());
    }
  }

 private:
  TKorvWebContext& ctx_;
  std::string gid_, groupPath_;
  Snapshot before_;
  std::optional<std::string> oldGroup_;
  // The name paired with the bytes found there. These paths are fixed and may have existed before
  // the run, so comparing names alone would not show that they were overwritten.
  std::vector<std::pair<std::string, std::optional<std::string>>> kept_;
};

// The member pointer selects which of the three names is compared, and a negative kind means items
// of any kind. Case is ignored, so a name that differs only in case still protects the file.
bool InUse(const std::vector<OwnNames>& used, std::string OwnNames::*field, int kind, const std::string& name) {
  for (const OwnNames& n : used)
    if ((kind < 0 || n.Kind == kind) && EqualNoCase(n.*field, name)) return true;
  return false;
}

// Deletes the files of the stored version that the new version does not
// use (the stored names checked again before), logging each.
void DeleteUnused(TKorvWebContext& ctx, const TKorvNet& stored, const TKorvNet* next) {
  // Without a next version, as on deletion, this list stays empty and no file of the stored net
  // counts as in use.
  std::vector<OwnNames> used;
  if (next)
    for (int i = 0; i < next->Count(); ++i)
      if (const TKorvNetItem* it = next->Get(i)) used.push_back(NamesOf(*it));
  for (int i = 0; i < stored.Count(); ++i) {
    const TKorvNetItem* it = stored.Get(i);
    if (!it) continue;
    const OwnNames n = NamesOf(*it);
    // Judged once for the whole item: if one of its names is not of this net's form, none of its
    // files is deleted and the log says so.
    const bool belongs = NamesBelong(n, stored.NetId, stored.GroupId);
    // The two texts take different arguments: okText the kind and the path, failText the error
    // code before them. A file that is already gone (ENOENT) is logged as deleted, because the
    // wanted state is reached.
    auto remove = [&](const std::string& dir, const std::string& name, const char* okText, const char* failText) {
      const std::string path = KorvJoinPath(dir, name);
      if (!belongs) {
        ctx.Log->Printf("通知先定義ファイル削除しません[%d][%s]", n.Kind, path.c_str());
        return;
      }
      const int err = DeleteIn(dir, name);
      if (err == 0 || err == ENOENT)
        ctx.Log->Printf(okText, n.Kind, path.c_str());
      else
        ctx.Log->Printf(failText, err, n.Kind, path.c_str());
    };
    if (!n.Detail.empty()) {
      const int kind = n.Kind;
      // Detail files are compared within the same kind, and one still in use is logged as kept.
      // Calendars and schedules below are compared across all kinds and are passed over in silence
      // when still in use.
      if (InUse(used, &OwnNames::Detail, kind, n.Detail)) {
        ctx.Log->Printf("通知先定義ファイル削除しません[%d][%s]", n.Kind,
                        KorvJoinPath(TKorvRegDat::GetGroupDir(), n.Detail).c_str());
      } else {
        remove(TKorvRegDat::GetGroupDir(), n.Detail, "通知先定義ファイル削除成功[%d][%s]",
               "通知先定義ファイル削除失敗[ErrCode=%d][%d][%s]");
      }
    }
    if (!n.Calender.empty() && !InUse(used, &OwnNames::Calender, -1, n.Calender))
      remove(TKorvRegDat::GetCalenderDir(), n.Calender, "個別のカレンダー定義ファイル削除成功[%d][%s]",
             "個別のカレンダー定義ファイル削除失敗[ErrCode=%d][%d][%s]");
    if (!n.Schedule.empty() && !InUse(used, &OwnNames::Schedule, -1, n.Schedule))
      remove(TKorvRegDat::GetScheduleDir(), n.Schedule, "個別のスケジュール定義ファイル削除成功[%d][%s]",
             "個別のスケジュール定義ファイル削除失敗[ErrCode=%d][%d][%s]");
  }
}

// The net comes first: net 0001 of group 001 gives "0001.001". The same name serves in the
// calendar and the schedule folder.
std::string NetFileName(const TKorvNet& net) { return net.NetId + "." + net.GroupId; }

// Saves the net into its group file with its own calendar and schedule;
// on failure everything is put back and the failure passes on.
void StoreNet(TKorvWebContext& ctx, TKorvNet& net) {
  // Taken before anything is written, so that the catch below can restore the group's state from
  // before this call.
  StoreRun run(ctx, net.GroupId);
  const std::string calPath = KorvJoinPath(TKorvRegDat::GetCalenderDir(), NetFileName(net));
  const std::string schPath = KorvJoinPath(TKorvRegDat::GetScheduleDir(), NetFileName(net));
  // The net's calendar and schedule have fixed names and may overwrite existing files. Rollback's
  // comparison of names would miss that, so the old bytes are kept as well.
  if (net.Calender) run.Keep(calPath);
  if (net.Schedule) run.Keep(schPath);
  try {
    // Built from the net's present GroupId. A copy was loaded from the source group and has had
    // its ids changed since, so the path has to be set anew for it.
    net.FileName = KorvJoinPath(TKorvRegDat::GetGroupDir(), GroupFileName(net.GroupId));
    net.Save();
    // A calendar goes to the net's own file only for type 1. An unusable name is thrown, not
    // returned, so that the group file saved just above is rolled back too.
    if (net.Calender && net.CalenderType == 1) {
      if (!IsUsableName(TKorvRegDat::GetCalenderDir(), NetFileName(net)))
        throw TKorvException(std::string(kCalenderWriteErrorPrefix) + NetFileName(net));
      SaveCalenderFile(*net.Calender, NetFileName(net), TKorvRegDat::GetCalenderDir(),
                       TKorvRegDat::GetServiceCalenderDir());
    }
    if (net.Schedule && net.ScheduleType == 1) {
      if (!IsUsableName(TKorvRegDat::GetScheduleDir(), NetFileName(net)))
        throw TKorvException(std::string(kScheduleWriteErrorPrefix) + NetFileName(net));
      SaveScheduleFile(*net.Schedule, NetFileName(net), TKorvRegDat::GetScheduleDir(),
                       TKorvRegDat::GetServiceScheduleDir());
    }
  } catch (...) {
    // Catches everything, so no kind of failure leaves half a store behind. The bare throw passes
    // on the same exception, which lets the callers still recognise a refusal by the store layer.
    run.Rollback();
    throw;
  }
}

// The group file's mutex, held for the whole request so that the runs on
// one group take turns. A store holds the nets' store turn around it, and
// claims the nets it writes (a net open in the net editor is refused).
class GroupTurn {
 public:
  // Sorting gives all runs the same order of locking: a copy from 001 to 002 and one from 002 to
  // 001 both take 001 first and cannot block each other. Removing duplicates lets a copy within
  // one group take its file once.
  explicit GroupTurn(const std::vector<std::string>& gids) {
    std::vector<std::string> sorted(gids);
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (const std::string& g : sorted)
      holds_.push_back(std::make_unique<TKorvMemIniFile>(KorvJoinPath(TKorvRegDat::GetGroupDir(), GroupFileName(g))));
  }

 private:
  // The turn lasts as long as these objects, so a handler keeps its GroupTurn in a scope that
  // includes writing the reply.
  std::vector<std::unique_ptr<TKorvMemIniFile>> holds_;
};

// Whether the request's Net section names the key (its default never comes back).
bool RequestHas(TKorvMemIniFile& req, std::string_view key) {
  // The literal is in two pieces because a hex escape takes every hex digit that follows: in one
  // piece the "ab" of "absent" would become part of the character code. A key with an empty value
  // counts as present.
  static const std::string kAbsent("\x01" "absent");
  return req.ReadString("Net", key, kAbsent) != kAbsent;
}

// Loads the net's own calendar and schedule (<net>.<group>) when its types say so.
void LoadNetCalSch(TKorvNet& net) {
  // The name is built from the net's current ids, so a copy must call this before it gives the net
  // its new ones. If the file is not there the member is left as it was, and the load happens
  // before the assignment so that a failing load changes nothing.
  const std::string name = NetFileName(net);
  if (net.CalenderType == 1 && IsPlainFileIn(TKorvRegDat::GetCalenderDir(), name)) {
    auto c = std::make_unique<TKorvCalender>();
    c->LoadFromFile(KorvJoinPath(TKorvRegDat::GetCalenderDir(), name));
    net.Calender = std::move(c);
  }
  if (net.ScheduleType == 1 && IsPlainFileIn(TKorvRegDat::GetScheduleDir(), name)) {
    auto s = std::make_unique<TKorvSchedule>();
    s->LoadFromFile(KorvJoinPath(TKorvRegDat::GetScheduleDir(), name));
    net.Schedule = std::move(s);
  }
}

// ---- calendar and schedule lookups ----

// The file of the first name the folder holds (case ignored), else the
// default name, which must not be a link or anything but a file.
std::optional<std::string> ChooseFile(TKorvWebContext& ctx, const std::string& dir,
                                      const std::vector<std::string>& candidates, const std::string& fallback) {
  // Candidates are tried in the order given, and the path returned uses the name as the folder
  // spells it. The fallback may be returned even if it does not exist; it is then up to the load
  // in ReplyOne to deal with that. No value is returned only when the fallback's name cannot be
  // used.
  for (const std::string& c : candidates)
    if (auto found = FindFileNoCase(dir, c)) return KorvJoinPath(dir, *found);
  if (auto found = FindFileNoCase(dir, fallback)) return KorvJoinPath(dir, *found);
  if (!IsUsableName(dir, fallback)) {
    ctx.Log->Printf("ファイル[%s]は使用できません", KorvJoinPath(dir, fallback).c_str());
    return std::nullopt;
  }
  return KorvJoinPath(dir, fallback);
}

// The file is loaded before the header is written and Save comes last, so a failed load returns
// false without a saved reply. The section carries the text the request asked with, not the name
// of the file that was found.
template <bool IsCalender>
bool ReplyOne(TKorvWebContext& ctx, const std::string& section, const std::string& path) {
  try {
    TKorvMemMsgFile reply(ctx.ReplyPath);
    if constexpr (IsCalender) {
      TKorvCalender c;
      c.LoadFromFile(path);
      reply.WriteHeader(*ctx.Request, "");
      c.WriteToReply(reply, section);
    } else {
      TKorvSchedule s;
      s.LoadFromFile(path);
      reply.WriteHeader(*ctx.Request, "");
      s.WriteToReply(reply, section);
    }
    reply.Save();
  } catch (const std::exception& e) {
    ctx.Log->Put(e.what());
    return false;
  }
  ctx.CompletionText = IsCalender ? "連絡網カレンダー情報の収集が完了しました" : "連絡網スケジュール情報の収集が完了しました";
  return true;
}

template <bool IsCalender>
bool CollectNet(TKorvWebContext& ctx) {
  const std::string v = ctx.Request->GetParam("NetId");
  // The parameter is group, underscore, net: "001_0002" is net 0002 of group 001. The length is
  // tested first so that v[3] is in range.
  if (v.size() != 8 || v[3] != '_') {
    LogWrongParam(ctx, v);
    return false;
  }
  const std::string gid = v.substr(0, 3), net = v.substr(4, 4);
  if (!IsValidGroupId(gid) || !IsValidNetId(net, true, false)) {
    LogWrongParam(ctx, v);
    return false;
  }
  const std::string dir = IsCalender ? TKorvRegDat::GetCalenderDir() : TKorvRegDat::GetScheduleDir();
  std::vector<std::string> names;
  // Net "0000" has no file of its own looked up; the search starts with the group's. For
  // "001_0002" the calendar order is "0002.001", "Calgrp.001", then "calgrp.000".
  if (net != "0000") names.push_back(net + "." + gid);
  names.push_back(std::string(IsCalender ? "Calgrp." : "Schgrp.") + gid);
  auto path = ChooseFile(ctx, dir, names, IsCalender ? "calgrp.000" : "schgrp.000");
  if (!path) return false;
  return ReplyOne<IsCalender>(ctx, v, *path);
}

template <bool IsCalender>
bool CollectItem(TKorvWebContext& ctx) {
  const std::string v = ctx.Request->GetParam("NetId");
  const std::string kinds = "bBwWpP";
  // Here the parameter is the item's file name, with the net in front and the group at the end,
  // the reverse of CollectNet. The shortest that passes has 10 characters, such as "0002_W.001";
  // testing the length first keeps the index reads in range. The kind letter may be in either
  // case.
  if (v.size() < 10 || v[4] != '_' || kinds.find(v[5]) == std::string::npos || v[v.size() - 4] != '.') {
    LogWrongParam(ctx, v);
    return false;
  }
  const std::string net = v.substr(0, 4), gid = v.substr(v.size() - 3);
  // The whole parameter is later joined to a folder as a file name, so it must be a plain name and
  // not just have valid ids at its two ends.
  if (!korv::path::IsSafeFileName(v) || !IsValidGroupId(gid) || !IsValidNetId(net, false, true)) {
    LogWrongParam(ctx, v);
    return false;
  }
  const std::string dir = IsCalender ? TKorvRegDat::GetCalenderDir() : TKorvRegDat::GetScheduleDir();
  std::vector<std::string> names;
  // The item's own file is tried first, then the net's, the group's and the default. Net "9999"
  // skips the first two.
  if (net != "9999") {
    names.push_back(v);
    names.push_back(net + "." + gid);
  }
  names.push_back(std::string(IsCalender ? "Calgrp." : "Schgrp.") + gid);
  auto path = ChooseFile(ctx, dir, names, IsCalender ? "calgrp.000" : "schgrp.000");
  if (!path) return false;
  return ReplyOne<IsCalender>(ctx, v, *path);
}

}  // namespace

// ---------------------------------------------------------------------------

bool CollectNetList(TKorvWebContext& ctx) {
  std::string gid;
  try {
    gid = ctx.Request->GetParam("NetGrpId");
  } catch (const std::exception& e) {
    ctx.Log->Put(e.what());
    return false;
  }
  // Trimming serves only to recognise a blank parameter. The checks and file names after it use
  // the text as received.
  if (Trim(gid).empty()) {
    ctx.Log->Put("連絡網グループが指定されていません");
    return false;
  }
  if (!IsValidGroupId(gid)) {
    LogWrongParam(ctx, gid);
    return false;
  }
  try {
    // Held until the reply is saved, so the list is not read while another run is halfway through
    // changing the group. No store turn is needed because nothing of the group is written.
    GroupTurn turn({gid});
    if (!GroupFileUsable(ctx, gid)) return false;
    SaveNetListReply(ctx, gid);
  } catch (const std::exception& e) {
    ctx.Log->Put(e.what());
    return false;
  }
  ctx.CompletionText = "連絡網情報の収集が完了しました";
  return true;
}

// The stored net is loaded, the request laid over it, and the result checked; only then does
// StoreNet write. Any return before that leaves the group file as it was. Files of the old version
// are deleted last, and the reply is read back from disk.
bool RegisterNetDefinition(TKorvWebContext& ctx) {
  if (!korv::webcore::MayStore(ctx)) return false;
  try {
    TKorvMemIniFile req(ctx.RequestPath, false, kRequestOrigin);
    // The net a request replaces is loaded first and the request laid over
    // it: a key the request leaves out (the mail-confirmation keys, which
    // NList does not show) keeps its stored value.
    const bool isNew = req.ReadBool("Net", "NewEntry", false);
    const std::string netId = req.ReadString("Net", "NetID", "");
    const std::string gid = req.ReadString("Net", "NetGrpID", "");
    if (netId.empty() || gid.empty()) {
      RefuseWithReply(ctx, korv::webcore::kValueRefusedMark, "ファイルフォーマットが不正です");
      return false;
    }
    // The ids go into the record name and the file names below, so they are checked before a claim
    // or a lock is taken with them.
    if (!IsValidGroupId(gid) || !IsValidNetId(netId)) {
      LogWrongParam(ctx, gid + "-" + netId);
      return false;
    }
    // Store turn, claim, then group turn: the delete and copy handlers take them in the same
    // order, and they have to stay alike, or two runs could wait for each other.
    TKorvStoreTurn store(kNetRecord);
    store.Claim(NetRecordId(gid, netId));
    GroupTurn turn({gid});
    const std::string groupDir = TKorvRegDat::GetGroupDir();
    // A net never becomes the first section, which every reader takes for
    // the group's own: groups come from the net editor or GEntry.
    if (!IsPlainFileIn(groupDir, GroupFileName(gid))) {
      ctx.Log->Printf("連絡網グループ[%s]のグループファイルがありません", gid.c_str());
      return false;
    }
    const std::string groupPath = KorvJoinPath(groupDir, GroupFileName(gid));
    // Two objects on purpose: stored keeps the version on disk for passwords, for keys the request
    // lacks and for the list of files to delete, while net takes the request. stored is loaded
    // even for a new entry, since the id may already be in use.
    TKorvNet stored(gid);
    TKorvNet net(gid);
    try {
      stored.Load(groupPath, netId);
      if (!isNew) net.Load(groupPath, netId);
    } catch (const std::exception& e) {
      ctx.Log->Put(e.what());
      return false;
    }
    try {
      net.ReadFromRequest(req);
    } catch (const TKorvException& e) {
      ctx.Log->Put(e.what());
      ctx.Log->Put(" TKorvException Error");
      return false;
    } catch (const std::exception& e) {
      ctx.Log->Put(e.what());
      ctx.Log->Put(" Exception Error");
      return false;
    }
    // A request without Count keeps the stored items.
    if (!isNew && !RequestHas(req, "Count")) {
      // Loaded a second time because Extract hands the items over. Taking them out of stored would
      // leave nothing for the password lookup and the deletion of old files below.
      TKorvNet items(gid);
      items.Load(groupPath, netId);
      while (items.Count() > 0) net.Add(items.Extract(0));
    }
    // The claim and the lock were taken for the ids read at the start. If reading the request left
    // the net with other ids, the save would go to a net or group that this run does not hold.
    if (net.NetId != netId || net.GroupId != gid) {
      RefuseWithReply(ctx, korv::webcore::kValueRefusedMark, "ファイルフォーマットが不正です");
      return false;
    }
    // Keys of the services' reader that the web console does not carry.
    if (!RequestHas(req, "NewDesktopMsgText")) net.NewDesktopMsgText = stored.NewDesktopMsgText;
    // Taken from stored and not left to the earlier load, because net was not loaded for an entry
    // marked as new.
    if (!RequestHas(req, "NewDesktopMsgSeverity")) net.NewDesktopMsgSeverity = stored.NewDesktopMsgSeverity;
    if (!RequestHas(req, "NewDesktopMsgNoWaitForCompletion"))
      net.NewDesktopMsgNoWaitForCompletion = stored.NewDesktopMsgNoWaitForCompletion;
    // A new net has no stored passwords to fall back on, hence the null. This comes before
    // CheckNet so that the values checked are the ones that will be saved.
    net.KeepStoredPasswords(net.IsNew ? nullptr : &stored);

    if (net.IsNew) {
      // Calendar and schedule names sent with a new net are dropped for these four kinds, so that
      // the save does not adopt files named by the request. The desktop's DetailFile stays,
      // because the settings it refers to are looked at further down.
      for (int i = 0; i < net.Count(); ++i) {
        TKorvNetItem* p = net.Get(i);
        if (auto* l = dynamic_cast<TKorvNetItemPLanp*>(p)) l->CalenderFile.clear(), l->ScheduleFile.clear();
        else if (auto* w = dynamic_cast<TKorvNetItemWeb*>(p)) w->CalenderFile.clear(), w->ScheduleFile.clear();
        else if (auto* b = dynamic_cast<TKorvNetItemBoard*>(p)) b->CalenderFile.clear(), b->ScheduleFile.clear();
        else if (auto* d = dynamic_cast<TKorvNetItemDesktop*>(p)) d->CalenderFile.clear(), d->ScheduleFile.clear();
      }
    }
    if (auto refused = CheckNet(net)) {
      // The requester reads why, as from every other store.
      RefuseWithReply(ctx, korv::webcore::kValueRefusedMark, "ファイルフォーマットが不正です[" + *refused + "]");
      return false;
    }
    // The entry line of a desktop item names its settings file but carries
    // no PC: one whose file gives it none is stored, and the reply says that
    // it notifies nobody yet (the line daemon fails it, naming the cause).
    std::vector<std::string> noPc;
    // Only collected at this point. The lines go to the log and the reply after StoreNet has
    // succeeded, since they speak of an item that was stored.
    for (int i = 0; i < net.Count(); ++i)
      if (auto* d = dynamic_cast<const TKorvNetItemDesktop*>(net.Get(i)); d && d->StoredPcCount() == 0)
        noPc.push_back("デスクトップ[" + d->Title +
                       "]には通知先のPCがまだありません。通知先のPCは連絡網の設定画面で登録してください");
    // A calendar or schedule that the request brings goes into a new file;
    // the file it replaces is deleted once the group file names the new one.
    for (int i = 0; i < net.Count(); ++i) {
      TKorvNetItem* p = net.Get(i);
      // One generic lambda serves the three item classes, which have these members under the same
      // names. An item for which the request brings no calendar keeps its name, and DeleteUnused
      // then sees the file as still in use. It runs after CheckNet, which needs the names as
      // requested.
      auto fresh = [](auto* x) {
        if (x->Calender) x->CalenderFile.clear();
        if (x->Schedule) x->ScheduleFile.clear();
      };
      if (auto* l = dynamic_cast<TKorvNetItemPLanp*>(p)) fresh(l);
      else if (auto* w = dynamic_cast<TKorvNetItemWeb*>(p)) fresh(w);
      else if (auto* b = dynamic_cast<TKorvNetItemBoard*>(p)) fresh(b);
    }

    ctx.Log->Printf("連絡網定義(%s-%s)を登録します。", net.GroupId.c_str(), net.NetId.c_str());
    try {
      StoreNet(ctx, net);
    } catch (const std::exception& e) {
      // If the store layer recognises the exception as its own refusal, nothing more is logged
      // here. Any other failure is logged with its text.
      if (korv::webcore::RefusedByStore(ctx, e)) return false;
      ctx.Log->Put(e.what());
      return false;
    }
    ctx.Log->Printf("連絡網定義(%s-%s)を登録しました。", net.GroupId.c_str(), net.NetId.c_str());
    for (const std::string& why : noPc) ctx.Log->Put(why);
    // Only now does the group file no longer name the old files. Deleting them before the save
    // would leave a failed store pointing at files that Rollback does not bring back.
    DeleteUnused(ctx, stored, &net);
    SaveNetListReply(ctx, net.GroupId, noPc);
  } catch (const std::exception& e) {
    if (korv::webcore::RefusedByStore(ctx, e)) return false;
    ctx.Log->Put(e.what());
    return false;
  }
  ctx.CompletionText = "連絡網情報の登録が完了しました";
  return true;
}

bool CollectNetCalender(TKorvWebContext& ctx) { return CollectNet<true>(ctx); }
bool CollectNetSchedule(TKorvWebContext& ctx) { return CollectNet<false>(ctx); }
bool CollectItemCalender(TKorvWebContext& ctx) { return CollectItem<true>(ctx); }
bool CollectItemSchedule(TKorvWebContext& ctx) { return CollectItem<false>(ctx); }

bool DeleteNetDefinition(TKorvWebContext& ctx) {
  if (!korv::webcore::MayStore(ctx)) return false;
  const std::string net = ctx.Request->GetParam("NetId");
  const std::string gid = ctx.Request->GetParam("NetGrpId");
  if (gid.empty() || net.empty()) {
    ctx.Log->Put("パラメタが指定されていません");
    return false;
  }
  if (!IsValidGroupId(gid) || !IsValidNetId(net)) {
    LogWrongParam(ctx, gid + "/" + net);
    return false;
  }
  ctx.Log->Printf("連絡網を削除します。：連絡網グループ[%s] 連絡網[%s]", gid.c_str(), net.c_str());
  try {
    TKorvStoreTurn store(kNetRecord);
    store.Claim(NetRecordId(gid, net));
    GroupTurn turn({gid});
    if (!GroupFileUsable(ctx, gid)) return false;
    const std::string groupDir = TKorvRegDat::GetGroupDir();
    const std::string groupPath = KorvJoinPath(groupDir, GroupFileName(gid));
    TKorvGroup group(gid);
    TKorvNet stored(gid);
    try {
      group.Load(groupDir);
      // Loaded before the section is erased: the item files and the selected-user sections to
      // remove are known only from here.
      stored.Load(groupPath, net);
    } catch (const std::exception& e) {
      ctx.Log->Put(e.what());
      return false;
    }
    std::vector<std::string> sections;
    {
      // The inner scope closes this object before the update further down opens the file again.
      TKorvMemIniFile f(groupPath);
      f.ReadSections(sections);
    }
    // Skips the first section as HasNet does. Otherwise a net id equal to that section's name
    // would pass, and the erase below would remove the group's own settings.
    const bool present = std::find(sections.begin() + (sections.empty() ? 0 : 1), sections.end(), net) != sections.end();
    // A net that is not there is refused by name: nothing is deleted.
    if (!present) {
      ctx.Log->Printf("連絡網グループ[%s]の連絡網[%s]は登録されていません", gid.c_str(), net.c_str());
      return false;
    }
    {
      // The section and the selected-user sections of its items go in one
      // write of the group file; the item files after it.
      StoreRun run(ctx, gid);
      try {
        TKorvMemIniFile f(groupPath);
        f.BeginUpdate();
        // A selected-user section is erased only if its name starts with this group and net, for
        // example "MCONF_001_0001_". An item that names a section of another net leaves that
        // section alone.
        for (int i = 0; i < stored.Count(); ++i)
          if (auto* mc = dynamic_cast<const TKorvNetItemMailConfirm*>(stored.Get(i)))
            if (!mc->UserSection.empty() && mc->UserSection.rfind("MCONF_" + gid + "_" + net + "_", 0) == 0)
              f.EraseSection(mc->UserSection);
        f.EraseSection(net);
        f.UpdateFile();
      } catch (const std::exception& e) {
        // No item file has been touched at this point, so putting the group file back is enough to
        // undo the deletion.
        run.Rollback();
        ctx.Log->Put(std::string("連絡網の削除に失敗しました.\n詳細: ") + e.what());
        return false;
      }
      // Outside the try on purpose of order: the net is gone from the group file by now, and a
      // file that cannot be deleted is logged without bringing the net back.
      DeleteUnused(ctx, stored, nullptr);
    }
    SaveNetListReply(ctx, gid);
  } catch (const std::exception& e) {
    if (korv::webcore::RefusedByStore(ctx, e)) return false;
    ctx.Log->Put(e.what());
    return false;
  }
  char done[512];
  std::snprintf(done, sizeof done, "連絡網の削除が完了しました。：連絡網グループ[%s] 連絡網[%s]", gid.c_str(), net.c_str());
  ctx.CompletionText = done;
  return true;
}

bool CopyNetDefinition(TKorvWebContext& ctx) {
  if (!korv::webcore::MayStore(ctx)) return false;
  const std::string orgNet = ctx.Request->GetParam("OrgNetId");
  const std::string orgGid = ctx.Request->GetParam("OrgNetGrpId");
  const std::string newNet = ctx.Request->GetParam("NewNetId");
  const std::string newGid = ctx.Request->GetParam("NewNetGrpId");
  if (orgNet.empty() || orgGid.empty() || newNet.empty() || newGid.empty()) {
    ctx.Log->Put("パラメタが指定されていません");
    return false;
  }
  // All four ids are checked before the first lock, since both pairs are turned into file names.
  if (!IsValidGroupId(orgGid) || !IsValidNetId(orgNet) || !IsValidGroupId(newGid) || !IsValidNetId(newNet)) {
    LogWrongParam(ctx, orgGid + "/" + orgNet + " " + newGid + "/" + newNet);
    return false;
  }
  ctx.Log->Printf("連絡網をコピーします。：コピー元[%s/%s] コピー先[%s/%s]", orgGid.c_str(), orgNet.c_str(),
                  newGid.c_str(), newNet.c_str());
  try {
    TKorvStoreTurn store(kNetRecord);
    // Only the target is claimed, because the source is just read. The group turn below covers
    // both groups, so the source cannot change under a run that takes the same turn.
    store.Claim(NetRecordId(newGid, newNet));
    GroupTurn turn({orgGid, newGid});
    const std::string groupDir = TKorvRegDat::GetGroupDir();
    if (!GroupFileUsable(ctx, orgGid)) return false;
    if (!IsPlainFileIn(groupDir, GroupFileName(newGid))) {
      ctx.Log->Printf("連絡網グループ[%s]のグループファイルがありません", newGid.c_str());
      return false;
    }
    // A source that is not there is refused by name: nothing is written.
    if (!HasNet(KorvJoinPath(groupDir, GroupFileName(orgGid)), orgNet)) {
      ctx.Log->Printf("コピー元の連絡網グループ[%s]の連絡網[%s]は登録されていません", orgGid.c_str(), orgNet.c_str());
      return false;
    }
    // net starts as the source and becomes the copy; stored is what the target id held before,
    // kept so that its files can be deleted once the copy has replaced it.
    TKorvNet net(orgGid);
    TKorvNet stored(newGid);
    try {
      net.Load(KorvJoinPath(groupDir, GroupFileName(orgGid)), orgNet);
      // Needed because the net's own calendar and schedule lie in separate files. StoreNet writes
      // them for the target only if they are loaded into the net here.
      LoadNetCalSch(net);
      stored.Load(KorvJoinPath(groupDir, GroupFileName(newGid)), newNet);
    } catch (const std::exception& e) {
      ctx.Log->Put(e.what());
      return false;
    }
    // A copy never shares the source's files: every own name is cleared so
    // that the save writes fresh files with the loaded contents.
    for (int i = 0; i < net.Count(); ++i) {
      TKorvNetItem* p = net.Get(i);
      // The selected-user section of a mail confirmation is cleared with the file names, since its
      // name too is built from the source's group and net.
      if (auto* c = dynamic_cast<TKorvNetItemCmd*>(p)) c->CommandFile.clear();
      else if (auto* l = dynamic_cast<TKorvNetItemPLanp*>(p)) l->CalenderFile.clear(), l->ScheduleFile.clear();
      else if (auto* w = dynamic_cast<TKorvNetItemWeb*>(p)) w->CalenderFile.clear(), w->ScheduleFile.clear();
      else if (auto* b = dynamic_cast<TKorvNetItemBoard*>(p)) b->CalenderFile.clear(), b->ScheduleFile.clear();
      else if (auto* d = dynamic_cast<TKorvNetItemDesktop*>(p))
        d->CalenderFile.clear(), d->ScheduleFile.clear(), d->DetailFile.clear();
      else if (auto* g = dynamic_cast<TKorvNetItemMailGroup*>(p))
        g->CalenderFile.clear(), g->ScheduleFile.clear(), g->DetailFile.clear();
      else if (auto* t = dynamic_cast<TKorvNetItemIpTelGroup*>(p))
        t->CalenderFile.clear(), t->ScheduleFile.clear(), t->DetailFile.clear();
      else if (auto* s = dynamic_cast<TKorvNetItemSipImGroup*>(p))
        s->CalenderFile.clear(), s->ScheduleFile.clear(), s->DetailFile.clear();
      else if (auto* mc = dynamic_cast<TKorvNetItemMailConfirm*>(p))
        mc->UserSection.clear();
    }
    // Changed only after all loading is done. From here on the group file path and the names of
    // the net's own files come out for the target.
    net.NetId = newNet;
    net.GroupId = newGid;
    try {
      StoreNet(ctx, net);
    } catch (const std::exception& e) {
      ctx.Log->Put(e.what());
      return false;
    }
    // The files of the net that was overwritten go only after the copy is stored. A target id that
    // held no items leaves nothing to delete.
    DeleteUnused(ctx, stored, &net);
    SaveNetListReply(ctx, newGid);
  } catch (const std::exception& e) {
    if (korv::webcore::RefusedByStore(ctx, e)) return false;
    ctx.Log->Put(e.what());
    return false;
  }
  char done[512];
  // snprintf cuts the text at the buffer's size instead of writing past it. The ids have been
  // validated by now, so the line stays short.
  std::snprintf(done, sizeof done, "連絡網のコピーが完了しました。：コピー元[%s/%s] コピー先[%s/%s]", orgGid.c_str(),
                orgNet.c_str(), newGid.c_str(), newNet.c_str());
  ctx.CompletionText = done;
  return true;
}

// ---------------------------------------------------------------------------

bool BackupReply(TKorvWebContext& ctx, const std::string& finalName) {
  // Does its work only in debug mode and returns true on every path, so neither a missing reply
  // nor an unset installation folder is reported as a failure.
  if (!ctx.Debug) return true;
  std::string install;
  try {
    install = TKorvRegDat::GetInstallDir();
  } catch (const std::exception&) {
  }
  // The copy takes the reply's name without its extension: a reply "r7.txt" is copied to "r7.bak".
  const std::string stem = fs::path(ctx.ReplyPath).stem().string();
  const std::string backup = install + "/temp/" + stem + ".bak";
  // The copy's result does not change the run.
  if (auto bytes = ReadBytes(ctx.ReplyPath)) korv::files::ReplaceFileDurably(backup, *bytes, korv::files::Kind::Secret);
  ctx.Log->Put("BackupFile=" + backup);
  ctx.Log->Put("szMoveFileName=" + finalName);
  return true;
}

void MaskKeptRequest(TKorvWebContext& ctx) {
  // Of the commands in Program, NEntry is the one that carries item lines with passwords in its
  // body, so the others' requests are left as they are.
  if (ctx.Request->Request != "NEntry") return;
  // Remembers across the calls whether the current line is inside [Net]. This relies on the lines
  // being handed over in file order.
  bool inNet = false;
  korv::webcore::MaskRequestLines(ctx, [&inNet](const std::string& raw) {
    const std::string& line = raw;
    const std::string t = Trim(line);
    if (!t.empty() && t.front() == '[') inNet = t == "[Net]";
    const size_t eq = line.find('=');
    if (!inNet || eq == std::string::npos || line.rfind("Entry", 0) != 0) return raw;
    // The text after the equals sign is split into the item's fields, and the second one, f[1], is
    // the kind. A line with fewer than two fields or a kind that is not a number is kept
    // unchanged.
    std::vector<std::string> f = KorvSplitCommaText(line.substr(eq + 1));
    int kind = 0;
    if (f.size() <= 1 || !KorvTryStrToInt(f[1], kind)) return raw;
    // Positions count from 0 and must match the order in which the item's entry fields are
    // written. If a field is added before them there, these numbers have to move with it, or a
    // password would stay readable in the kept request.
    std::vector<size_t> secret;
    if (kind == kNetKindPatrolLamp) secret = {9};
    if (kind == kNetKindBoard) secret = {8, 9};
    bool changed = false;
    // A line too short to have the field is skipped. Empty fields and fields already masked stay
    // as they are, so they do not cause the line to be rewritten.
    for (size_t i : secret)
      if (i < f.size() && !f[i].empty() && f[i] != kPasswordMask) {
        f[i] = std::string(kPasswordMask);
        changed = true;
      }
    // An untouched line is returned as received, because joining the fields again could change its
    // quoting.
    if (!changed) return raw;
    return line.substr(0, eq + 1) + KorvCommaText(f);
  });
}

TKorvWebProgram Program() {
  TKorvWebProgram p;
  p.StartText = "連絡網情報の収集/登録を開始します";
  p.FailureText = "連絡網情報の収集/登録が失敗しました";
  // Ties each command name to its handler. NEntry, NDel and NCopy change stored nets and begin
  // with MayStore; a new command that stores has to do the same.
  p.Commands = {
      {"NList", CollectNetList, nullptr, false},       {"NEntry", RegisterNetDefinition, nullptr, false},
      {"NCList", CollectNetCalender, nullptr, false},  {"NSList", CollectNetSchedule, nullptr, false},
      {"NDel", DeleteNetDefinition, nullptr, false},   {"NCopy", CopyNetDefinition, nullptr, false},
      {"NCMList", CollectItemCalender, nullptr, false}, {"NSMList", CollectItemSchedule, nullptr, false},
  };
  p.BeforeRename = BackupReply;
  p.KeepRequest = MaskKeptRequest;
  return p;
}

}  // namespace wcnet
