// The net-group requests of wcnetgroup.
#include "handlers.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "korvdat.h"
#include "korvfilewrite.h"
#include "korvmsgfile.h"
#include "webcore/rules.h"
#include "webcore/storeguard.h"
#include "webcore/storeturn.h"

namespace wcnetgroup {

namespace fs = std::filesystem;
using korv::webcore::IsPlainFileIn;
using korv::webcore::IsStorableText;
using korv::webcore::IsUsableName;

namespace {

// Answers the list requests for net groups and stores the settings of one group. A list request
// loads every group with its own calendar and schedule, then writes one reply section per group. A
// store request checks the id, lays the request over the stored settings while holding the store
// turn, notes the old bytes of each file it may touch, and saves. A failure during saving puts
// those bytes back before the run reports it. Failures travel as exceptions worded with the texts
// below and end as one log line and a false result.
constexpr std::string_view kGroupRead = "グループの読み込みに失敗しました。詳細: ";
constexpr std::string_view kGroupWrite = "グループの書き込みに失敗しました。詳細: ";
constexpr std::string_view kListRead = "グループ一覧の読み込みに失敗しました。詳細: ";
constexpr std::string_view kCollected = "連絡網グループ情報の収集が完了しました";
constexpr std::string_view kRegistered = "連絡網グループ情報の登録が完了しました";
// Default handed to ReadString to tell a key left out from one sent empty: an empty value is
// stored, a missing one leaves the field alone.
constexpr std::string_view kAbsent = "\x01\x02";

// The class library words its failures with a line break; the debug log has
// one line per text.
std::string OneLine(std::string text) {
  // The break is dropped with nothing in its place, so "a\nb" becomes "ab".
  for (size_t at; (at = text.find('\n')) != std::string::npos;) text.erase(at, 1);
  return text;
}

// The id becomes the extension, as in calgrp.001. Loading, the name checks, the undo list and
// saving all go through these two helpers, so they agree on the file.
std::string CalenderName(const std::string& id) { return "calgrp." + id; }
std::string ScheduleName(const std::string& id) { return "schgrp." + id; }

// Type 1 means the group has a calendar or schedule of its own. If that file isn't there, the
// member stays as it was constructed and the load still succeeds.
void LoadOne(TKorvWebGroup& g, const std::string& folder) {
  try {
    g.Group.Load(folder);
    const std::string& id = g.Group.GroupId;
    const std::string calDir = TKorvRegDat::GetCalenderDir(), schDir = TKorvRegDat::GetScheduleDir();
    if (g.Group.CalenderType == 1 && IsPlainFileIn(calDir, CalenderName(id)))
      g.Calender.LoadFromFile(KorvJoinPath(calDir, CalenderName(id)));
    if (g.Group.ScheduleType == 1 && IsPlainFileIn(schDir, ScheduleName(id)))
      g.Schedule.LoadFromFile(KorvJoinPath(schDir, ScheduleName(id)));
  } catch (const std::exception& e) {
    throw TKorvException(std::string(kGroupRead) + OneLine(e.what()));
  }
}

// An empty file gives an empty string, while one that can't be opened gives nullopt. Rollback
// depends on the difference: the first is written back, the second is removed.
std::optional<std::string> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The files GEntry may change, as they were, to be put back on a failure.
class Undo {
 public:
  // Must run before the first write to the path, since it reads the bytes at the moment of the
  // call.
  void Keep(const std::string& path) { kept_.emplace_back(path, ReadBytes(path)); }
  void Rollback() {
    for (const auto& [path, bytes] : kept_) {
      std::error_code ec;
      if (bytes) korv::files::ReplaceFileDurably(path, *bytes);
      else fs::remove(path, ec);
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> kept_;
};

// The request's value refused, its key named (and why, where a rule says it).
[[noreturn]] void Refuse(std::string_view key, std::string_view fault = {}) {
  // The text ends in, say, "[Settings] Title", followed by a space and the fault when there is
  // one. RefuseValue has to throw, because this function is declared not to return.
  korv::webcore::RefuseValue(std::string(kGroupRead) + "[Settings] " + std::string(key) +
                             (fault.empty() ? std::string() : " " + std::string(fault)));
}

}  // namespace

// Takes at most three characters after the first dot: "group.001" gives "001", and "group." gives
// an empty string because substr may start at the very end. A name without a dot also gives an
// empty string.
std::string GroupIdOfFile(const std::string& fileName) {
  const size_t dot = fileName.find('.');
  if (dot == std::string::npos) return "";
  return fileName.substr(dot + 1, 3);
}

std::vector<std::unique_ptr<TKorvWebGroup>> LoadGroups(const std::string& folder) {
  std::vector<std::unique_ptr<TKorvWebGroup>> out;
  try {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
      if (ec == std::errc::no_such_file_or_directory) return out;  // no group yet
      throw EKorvError(ec.message());
    }
    // If increment fails, the iterator becomes the end iterator and the loop simply stops. The
    // check of ec after the loop is what keeps a half-read directory from passing as a complete
    // list.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (!name.starts_with("group.") || !IsPlainFileIn(folder, name)) continue;
      const std::string id = GroupIdOfFile(name);
      // group.0012 is read as group 001; a name that gives no usable id
      // names no group file.
      if (id.empty() || !IsUsableName(folder, "group." + id)) continue;
      auto g = std::make_unique<TKorvWebGroup>(id);
      LoadOne(*g, folder);
      out.push_back(std::move(g));
    }
    if (ec) throw EKorvError(ec.message());
  } catch (const TKorvException&) {
    // A failure from LoadOne already carries the group text, so it goes on without the list text
    // in front.
    throw;
  } catch (const std::exception& e) {
    throw TKorvException(std::string(kListRead) + OneLine(e.what()));
  }
  // Directory order is arbitrary, so replies are sorted by id. Ids compare as text, which suits
  // their fixed short form.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a->Group.GroupId < b->Group.GroupId; });
  return out;
}

// A missing key, a missing value and a failed read all give an empty string. The list then marks
// no group as current, and the request still succeeds.
std::string GetCurrentGroup() {
  TRegistryEx r;
  if (!r.OpenKey(std::string(kKorvRootKey) + "\\Config", false)) return "";
  std::string id;
  try {
    id = r.ValueExists("CurrentGroupID") ? r.ReadString("CurrentGroupID") : std::string();
  } catch (const std::exception&) {
    id.clear();
  }
  r.CloseKey();
  return id;
}

void WriteGroupToReply(const TKorvGroup& g, TKorvMemMsgFile& reply, bool standard, bool current) {
  try {
    const std::string& s = g.GroupId;
    reply.WriteString(s, "Title", g.Title);
    reply.WriteBool(s, "Standard", standard);
    reply.WriteInteger(s, "Count", g.Count());
    reply.WriteBool(s, "Current", current);
    reply.WriteInteger(s, "CalenderType", g.CalenderType);
    reply.WriteString(s, "CalenderRef", g.CalenderRef);
    reply.WriteInteger(s, "ScheduleType", g.ScheduleType);
    reply.WriteString(s, "ScheduleRef", g.ScheduleRef);
    // A null slot is written as an empty entry rather than skipped, so the numbering matches
    // Count: three slots give Entry0 to Entry2.
    for (int i = 0; i < g.Count(); ++i)
      reply.WriteString(s, "Entry" + std::to_string(i), g.Get(i) ? g.Get(i)->NetId : std::string());
  } catch (const std::exception& e) {
    throw TKorvException(std::string(kGroupWrite) + OneLine(e.what()));
  }
}

// Changes only what the request names, so the caller must load the stored settings into g first.
// The integers get the same effect by passing the present value as the default.
void ReadGroupFromRequest(TKorvGroup& g, TKorvMemIniFile& ini) {
  auto text = [&](std::string_view key, std::string& field) {
    std::string v = ini.ReadString("Settings", key, kAbsent);
    if (v == kAbsent) return;
    // The result of Find is used unchecked, so each key passed to this lambda must be in
    // kNetGroupKeyTable. The field is assigned only after the length and content checks.
    const TKorvKeyDef& def = *kNetGroupKeyTable.Find(key);
    if (!KorvFits(def, v)) Refuse(key, KorvTooLongText(kNetGroupKeyTable, g.GroupId, def, v));
    if (!korv::webcore::IsStorableValue(def, v)) Refuse(key);
    field = v;
  };
  try {
    text("Title", g.Title);
    g.CalenderType = ini.ReadInteger("Settings", "CalenderType", g.CalenderType);
    text("CalenderRef", g.CalenderRef);
    g.ScheduleType = ini.ReadInteger("Settings", "ScheduleType", g.ScheduleType);
    text("ScheduleRef", g.ScheduleRef);
  } catch (const TKorvException&) {
    throw;
  } catch (const std::exception& e) {
    throw TKorvException(std::string(kGroupRead) + OneLine(e.what()));
  }
}

bool CollectNetGroupInfo(TKorvWebContext& ctx) {
  try {
    // The groups are loaded before the reply is begun, so a group that can't be read fails the
    // whole request rather than shortening the list.
    const auto groups = LoadGroups(TKorvRegDat::GetGroupDir());
    const std::string& code = ctx.Request->Request;
    TKorvMemMsgFile reply(ctx.ReplyPath);
    reply.WriteHeader(*ctx.Request, "");
    if (code == "GList") {
      const std::string def = TKorvGroupList::GetDefaultGroup(), cur = GetCurrentGroup();
      for (const auto& g : groups)
        WriteGroupToReply(g->Group, reply, g->Group.GroupId == def, g->Group.GroupId == cur);
    } else if (code == "GCList") {
      for (const auto& g : groups) g->Calender.WriteToReply(reply, g->Group.GroupId);
    } else {
      // Reached for GSList, the remaining code that Program sends here. Another code given this
      // handler would also end up in this branch.
      for (const auto& g : groups) g->Schedule.WriteToReply(reply, g->Group.GroupId);
    }
    reply.Save();
  } catch (const std::exception& e) {
    ctx.Log->Put(OneLine(e.what()));
    return false;
  }
  ctx.CompletionText = kCollected;
  return true;
}

bool RegisterNetGroup(TKorvWebContext& ctx) {
  if (!korv::webcore::MayStore(ctx)) return false;
  const std::string id = ctx.Request->GetParam("NetGrpId");
  const std::string groupDir = TKorvRegDat::GetGroupDir(), calDir = TKorvRegDat::GetCalenderDir(),
                    schDir = TKorvRegDat::GetScheduleDir(), svcCalDir = TKorvRegDat::GetServiceCalenderDir(),
                    svcSchDir = TKorvRegDat::GetServiceScheduleDir();
  // The id names three files: only a real group id, and only plain files.
  if (!IsValidGroupId(id) || !IsUsableName(groupDir, "group." + id) || !IsUsableName(calDir, CalenderName(id)) ||
      !IsUsableName(schDir, ScheduleName(id)) || !IsUsableName(svcCalDir, CalenderName(id)) ||
      !IsUsableName(svcSchDir, ScheduleName(id))) {
    RefuseWithReply(ctx, korv::webcore::kValueRefusedMark, "パラメタが誤っています。パラメタ[" + id + "]");
    return false;
  }
  const std::string svcGroupDir = TKorvRegDat::GetServiceGroupDir();
  if (!IsUsableName(svcGroupDir, "group." + id)) {
    RefuseWithReply(ctx, korv::webcore::kValueRefusedMark, "パラメタが誤っています。パラメタ[" + id + "]");
    return false;
  }
  TKorvGroup group(id);
  std::unique_ptr<TKorvCalender> cal;
  std::unique_ptr<TKorvSchedule> sch;
  // Loaded, laid over and saved in one turn, refused while the group's
  // property dialog has it open.
  std::optional<TKorvStoreTurn> turn;
  try {
    // The turn is declared outside the try so that it lives until the function returns, covering
    // the saves and a rollback as well as the load.
    turn.emplace(kNetGroupRecord);
    turn->Claim(id);
    TKorvMemIniFile ini(ctx.RequestPath, false, kRequestOrigin);
    // The stored settings first: a key the request leaves out keeps its value.
    if (IsPlainFileIn(groupDir, "group." + id)) group.LoadSettings(groupDir);
    ReadGroupFromRequest(group, ini);
    // The type tested is the merged one: a request that omits CalenderType but sends WeekDay still
    // stores a calendar if the stored type is 1. Without WeekDay, cal stays null and the calendar
    // files are left untouched.
    if (group.CalenderType == 1 && !ini.ReadString("Calender", "WeekDay", "").empty()) {
      cal = std::make_unique<TKorvCalender>();
      cal->ReadFromRequest(ini, "Calender");
      cal->CheckDates();
    }
    // Key "0" serves as the sign that the request brings a schedule, as WeekDay does for the
    // calendar.
    if (group.ScheduleType == 1 && !ini.ReadString("Schedule", "0", "").empty()) {
      sch = std::make_unique<TKorvSchedule>();
      sch->ReadFromRequest(ini, "Schedule");
    }
  } catch (const std::exception& e) {
    if (korv::webcore::RefusedByStore(ctx, e)) return false;
    ctx.Log->Put(OneLine(e.what()));
    return false;
  }
  // The running service reads the settings from its own copy of the group
  // file; they go there in the same run (its nets wait for its next start).
  const bool serviceCopy = IsPlainFileIn(svcGroupDir, "group." + id);
  Undo undo;
  // Everything to be written is noted before the first save. Calendar and schedule files are added
  // only when they will be written, so a rollback doesn't touch the others.
  undo.Keep(KorvJoinPath(groupDir, "group." + id));
  if (serviceCopy) undo.Keep(KorvJoinPath(svcGroupDir, "group." + id));
  if (cal) {
    undo.Keep(KorvJoinPath(calDir, CalenderName(id)));
    undo.Keep(KorvJoinPath(svcCalDir, CalenderName(id)));
  }
  if (sch) {
    undo.Keep(KorvJoinPath(schDir, ScheduleName(id)));
    undo.Keep(KorvJoinPath(svcSchDir, ScheduleName(id)));
  }
  try {
    try {
      group.Save(groupDir);
      if (serviceCopy) group.SaveSettings(svcGroupDir);
    } catch (const EKorvRecordInUse&) {
      // Passed on with its type intact, so that RefusedByStore below sees the original exception.
      // The next handler would turn it into a plain TKorvException.
      throw;
    } catch (const std::exception& e) {
      std::string cause = e.what();
      // The cause may already have a lead-in of its own. Only what follows its first "詳細: " is
      // kept, so the log line doesn't carry two; a cause without the mark is used whole.
      const size_t at = cause.find("詳細: ");
      throw TKorvException(std::string(kGroupWrite) +
                           OneLine(at == std::string::npos ? cause : cause.substr(at + std::string("詳細: ").size())));
    }
    if (cal) SaveCalenderFile(*cal, CalenderName(id), calDir, svcCalDir);
    if (sch) SaveScheduleFile(*sch, ScheduleName(id), schDir, svcSchDir);
  } catch (const std::exception& e) {
    // Runs for a failure at any of the saves: if the schedule can't be written, the group and
    // calendar files go back too, and a group file that is new in this run is removed.
    undo.Rollback();
    if (korv::webcore::RefusedByStore(ctx, e)) return false;
    ctx.Log->Put(OneLine(e.what()));
    return false;
  }
  ctx.CompletionText = kRegistered;
  return true;
}

TKorvWebProgram Program() {
  TKorvWebProgram p;
  p.StartText = "連絡網グループ情報の収集/登録を開始します";
  p.FailureText = "連絡網グループ情報の収集/登録が失敗しました";
  // The three list codes share one handler, which tells them apart by the request code.
  p.Commands = {
      {"GList", CollectNetGroupInfo, nullptr, false, nullptr},
      {"GCList", CollectNetGroupInfo, nullptr, false, nullptr},
      {"GSList", CollectNetGroupInfo, nullptr, false, nullptr},
      {"GEntry", RegisterNetGroup, nullptr, true, nullptr},
  };
  return p;
}

}  // namespace wcnetgroup
