// Calendar and schedule CSV files of users, the system, network groups and
// networks.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "csvframe.h"

namespace korv::exim {

namespace {

// Column legend handed to out.Open. It starts with '!', which ReadTarget treats as a record to
// skip, so a saved file can be loaded again with its legend in place.
constexpr const char* kCalComment = "! 1.種別,2.名前,3.日付または曜日,4.平日か休日か";
// Columns 5 to 17 name the thirteen values of an hour in table order: index m of a row is column 5
// + m.
constexpr const char* kSchComment =
    "! 1.種別,2.名前,3.平日か休日か,4.時間帯,5.電話1,6.電話2,7.電話3,8.電話4,9.SMS,10.メール,11.FAX,12.コマンド,"
    "13.エージェント,14.パトランプ,15.Web通知,16.表示ボード,17.デスクトップ";
// The position in this table is the index into Calendar::dayOfWeek, so 日 (Sunday) is 0 and 土
// (Saturday) is 6. Reader and writer share it; changing the order would change the meaning of the
// data.
const char* kDays[] = {"日", "月", "火", "水", "木", "金", "土"};

bool EqNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Values are single bits so that callers can pass a set of them as kinds: 5 accepts system and
// group records and skips the rest.
enum Kind { kSystem = 1, kUser = 2, kGroup = 4, kNet = 8 };

// Maps column 1 to a Kind, or 0 for an unknown word. The English words match in either case, the
// Japanese ones exactly.
int TargetKind(const std::string& v) {
  if (v == "ユーザ" || v == "ユーザー" || EqNoCase(v, "user")) return kUser;
  if (v == "システム" || EqNoCase(v, "system")) return kSystem;
  if (v == "連絡網グループ" || EqNoCase(v, "netgrp")) return kGroup;
  if (v == "連絡網" || EqNoCase(v, "net")) return kNet;
  return 0;
}

// yyyymmdd of a date text, 0 when refused.
int32_t ParseCalDate(const std::string& text) {
  char digits[64];
  // Full-width digits are converted first, since sscanf reads only the ASCII ones.
  if (QU_Mb_ToHalfWidthDigits(text.c_str(), QU_CODE_UTF8, digits, sizeof digits) != 0) return 0;
  int y = 0, m = 0, d = 0;
  // Three layouts are tried in turn, each from the start of the text: 2024/1/5, 2024-1-5 and
  // 2024年1月5日. What a failed try left in y, m or d is overwritten by the one that matches.
  if (std::sscanf(digits, "%d/%d/%d", &y, &m, &d) != 3 && std::sscanf(digits, "%d-%d-%d", &y, &m, &d) != 3 &&
      std::sscanf(digits, "%d年%d月%d日", &y, &m, &d) != 3)
    return 0;
  // Limits the year to four digits, which keeps the result at exactly eight.
  if (y < 1900 || m < 1 || y > 9999) return 0;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  // Noon, with daylight saving left for mktime to work out, keeps a clock change from moving the
  // date to a neighbouring day.
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  if (std::mktime(&tm) == static_cast<std::time_t>(-1)) return 0;
  // mktime normalises impossible dates instead of refusing them: 2024/2/30 comes back as March 1.
  // A field that changed therefore means the date does not exist.
  if (tm.tm_year != y - 1900 || tm.tm_mon != m - 1 || tm.tm_mday != d) return 0;
  return y * 10000 + m * 100 + d;
}

// Says whose data a record belongs to. The key indexes the users map or the nets map; groups and
// networks share the latter, where "003" and "003/0012" cannot collide because only networks have
// the slash. For the system the key stays empty.
struct Target {
  int kind = 0;
  std::string key;  // user name, "%03d" or "%03d/%04d"
  int32_t ngid = 0, nid = 0;
};

// Columns 1 and 2 of a record: 0 with the target, 1 to skip the record,
// or a failure already reported.
int32_t ReadTarget(EximContext* ctx, csv::In& in, const char* path, int kinds, const char* selection, bool schedule,
                   Target& t) {
  // Taken before any field is read, so the messages below name the line on which the reader stood
  // at the start.
  const int line = in.Line();
  std::string v;
  int32_t rc = in.Field(31, v);
  if (rc == 1003 || (rc == 0 && (v.empty() || v[0] == '!'))) return 1;
  // Code 1002 is let through: it leaves kind at 0 below and is reported as an unknown type with
  // 1017.
  if (rc && rc != 1002) {
    Debug(schedule ? "failed to read schedule definition target (line:%d)" : "failed to read calendar definition target (line:%d)",
          line);
    csv::ValueError(ctx, path, line, 1, rc);
    return rc;
  }
  t.kind = rc ? 0 : TargetKind(v);
  if (!t.kind) {
    Debug(schedule ? "failed to schedule definition type (line:%d, value:%s)" : "failed to calendar definition type (line:%d, value:%s)",
          line, v.c_str());
    csv::ValueError(ctx, path, line, 1, 1017);
    return 1017;
  }
  // Unwanted kinds are left before column 2 is read, so a bad name in such a record does not stop
  // the load.
  if (!(kinds & t.kind)) return 1;
  std::string name;
  // Column 2 has to be readable for a system record too, although its content is not used.
  rc = in.Field(t.kind == kUser ? 20 : 255, name);
  if (rc) {
    const char* what = t.kind == kUser ? "user name" : t.kind == kGroup ? "network group id" : "network id";
    if (t.kind == kSystem)
      Debug("failed to skip field. (line:%d)", line);
    else
      Debug("failed to read %s (line:%d, code:%d).", what, line, rc);
    csv::ValueError(ctx, path, line, 2, rc);
    return rc;
  }
  if (t.kind == kSystem) return 0;
  bool ok = false;
  if (t.kind == kUser) {
    ok = IsValidUserName(name.c_str()) && !HasControl(name);
    t.key = name;
  } else {
    // Catches trailing text. "12" fills one value and passes, but "12x" also fills extra, makes
    // sscanf return 2 and is refused.
    char extra = 0;
    if (t.kind == kGroup) {
      ok = std::sscanf(name.c_str(), "%d%c", &t.ngid, &extra) == 1 && t.ngid >= 1 && t.ngid <= 998;
    } else {
      ok = std::sscanf(name.c_str(), "%d/%d%c", &t.ngid, &t.nid, &extra) == 2 && t.ngid >= 1 && t.ngid <= 998 &&
           t.nid >= 1 && t.nid <= 9998;
    }
    // The key is rebuilt from the numbers, so "3/12" and "003/0012" give the same entry.
    // SaveGroups builds its keys with the same formats, and the two must stay alike.
    char key[16];
    if (t.kind == kGroup)
      std::snprintf(key, sizeof key, "%03d", t.ngid);
    else
      std::snprintf(key, sizeof key, "%03d/%04d", t.ngid, t.nid);
    t.key = key;
  }
  if (!ok) {
    Debug(t.kind == kUser ? "invalid user name [%s] (line:%d)"
          : t.kind == kGroup ? "invalid network group id [%s] (line:%d)"
                             : "invalid network id [%s] (line:%d)",
          name.c_str(), line);
    // An empty name is reported as a missing value (1003), a malformed one as an invalid value
    // (1017) with its own reason text.
    if (name.empty()) {
      csv::ValueError(ctx, path, line, 2, 1003);
      return 1003;
    }
    if (t.kind == kUser)
      Reason(ctx, "ユーザ名 %s は不正です（%sの%d行%d列目）。", name.c_str(), path, line, 2);
    else
      Reason(ctx, "%s は連絡網の番号として不正です（%sの%d行%d列目）。", name.c_str(), path, line, 2);
    return 1017;
  }
  // The selection is applied after validation, so a malformed id fails the load even when a
  // selection is given. A null selection accepts every id. A group passes if either SelectNetwork
  // with nid 0 or SelectGroup accepts it.
  if (selection && t.kind == kGroup && !SelectNetwork(ctx, selection, t.ngid, 0, false) &&
      !SelectGroup(selection, t.ngid))
    return 1;
  if (selection && t.kind == kNet && !SelectNetwork(ctx, selection, t.ngid, t.nid, false)) return 1;
  return 0;
}

// The value a record of the target starts from.
template <class T>
T Start(const Target& t, std::map<std::string, T>& users, std::map<std::string, T>& nets, const T& system) {
  // Only entries marked isImported are continued. An entry that Store has not marked is not
  // extended; the record starts again from the fallback.
  auto imported = [](std::map<std::string, T>& m, const std::string& k) -> const T* {
    auto it = m.find(k);
    return it != m.end() && it->second.isImported ? &it->second : nullptr;
  };
  switch (t.kind) {
    // The first system record starts from an empty value, not from the current system data; later
    // ones build on what Store has marked.
    case kSystem: return system.isImported ? system : T{};
    case kUser:
      if (const T* v = imported(users, t.key)) return *v;
      return system;
    case kGroup:
      if (const T* v = imported(nets, t.key)) return *v;
      return system;
    // A network inherits from its group before the system: "003/0012" falls back to "003", whether
    // or not that entry was imported. Group records must therefore come before those of their
    // networks to have an effect on them.
    default: {
      if (const T* v = imported(nets, t.key)) return *v;
      char g[8];
      std::snprintf(g, sizeof g, "%03d", t.ngid);
      if (auto it = nets.find(g); it != nets.end()) return it->second;
      return system;
    }
  }
}

template <class T>
void Store(EximContext* ctx, const Target& t, std::map<std::string, T>& users, std::map<std::string, T>& nets,
           T& system, T value) {
  // The mark makes Start continue from this value at the next record of the same target, which is
  // how many lines add up to one calendar or schedule.
  value.isImported = 1;
  if (t.kind == kSystem)
    system = value;
  else if (t.kind == kUser)
    users[t.key] = value;
  else
    nets[t.key] = value;
  (void)ctx;
}

int32_t CalendarColumns(EximContext* ctx, csv::In& in, const char* path, Calendar& cal) {
  const int line = in.Line();
  std::string day, kind;
  int32_t rc = in.Field(31, day);
  // Follows the reading position so that the shared error report below names the right column.
  int column = 3;
  int weekday = -1;
  int32_t date = 0;
  if (!rc && day.empty()) rc = 1003;
  if (!rc) {
    // Compares only the start of the text, so "月曜日" matches 月 and gives 1. Text that matches no
    // day name is tried as a date.
    for (int i = 0; i < 7; ++i)
      if (day.compare(0, std::strlen(kDays[i]), kDays[i]) == 0) weekday = i;
    if (weekday < 0 && (date = ParseCalDate(day)) == 0) rc = 1017;
  }
  if (!rc) {
    column = 4;
    rc = in.Field(31, kind);
    if (!rc && kind != "休日" && kind != "平日") rc = kind.empty() ? 1003 : 1017;
  }
  if (rc) {
    Debug("failed to parse calendar data. (line:%d, columnNum:%d, code:%d)", line, column, rc);
    csv::ValueError(ctx, path, line, column, rc);
    return rc;
  }
  const int32_t v = kind == "休日" ? 1 : 0;
  // cal is changed only once both columns are valid. A second record for the same day or date
  // replaces the first.
  if (weekday >= 0)
    cal.dayOfWeek[weekday] = v;
  else
    cal.days[date] = v;
  return 0;
}

int32_t ScheduleColumns(EximContext* ctx, csv::In& in, const char* path, Schedule& sch) {
  const int line = in.Line();
  std::string v;
  int column = 3;
  int32_t rc = in.Field(31, v);
  // Captures column by reference, so column has to be set before each read for the report to be
  // right. It returns the code, which lets callers report and leave in one statement.
  auto fail = [&](int32_t code) {
    Debug("failed to read schedule value. (line:%d, code:%d)", line, code);
    csv::ValueError(ctx, path, line, column, code);
    return code;
  };
  if (rc) return fail(rc);
  if (v != "平日" && v != "休日") return fail(v.empty() ? 1003 : 1017);
  // A reference, so the writes below go straight into the chosen half of sch.
  auto& table = v == "平日" ? sch.weekday : sch.holiday;
  column = 4;
  if ((rc = in.Field(31, v))) return fail(rc);
  char digits[64];
  int hour = -1, used = 0;
  // sscanf stops at the first character that is no digit, so "9時", the form WriteSchedule
  // produces, gives 9. The checks on digits[0] refuse a sign or a leading blank, which %d alone
  // would accept.
  if (QU_Mb_ToHalfWidthDigits(v.c_str(), QU_CODE_UTF8, digits, sizeof digits) != 0 ||
      std::sscanf(digits, "%d%n", &hour, &used) != 1 || hour < 0 || hour > 23 || digits[0] < '0' || digits[0] > '9')
    return fail(v.empty() ? 1003 : 1017);
  // Clears the inherited hour once its number is known to be valid. Columns left out at the end of
  // the record thus mean 0, not the value of the system or group.
  table[hour].fill(0);
  for (int m = 0; m < kScheduleColumns; ++m) {
    column = 5 + m;
    rc = in.Field(31, v);
    // Here 1003 means the record has no further column, which is a normal end of the row.
    if (rc == 1003) break;
    if (rc) return fail(rc);
    // A cross stores 1; a circle or an empty field stores 0. A row of "×,○" gives 1 in column 0
    // and 0 in the others.
    if (v == "×" || v == "x" || v == "X")
      table[hour][m] = 1;
    else if (v.empty() || v == "○" || v == "o" || v == "O")
      table[hour][m] = 0;
    else
      return fail(1017);
  }
  return 0;
}

// Shared loader for both formats. Records are applied one at a time, so after a failure the
// records before it remain in ctx and the caller should treat the context as partly loaded.
template <bool IsSchedule>
int32_t Load(EximContext* ctx, const char* path, int kinds, const char* selection) {
  if (!ctx || !path) return 9001;
  Debug("--------------------");
  Debug(IsSchedule ? "loading schedule CSV file..." : "loading calendar CSV file...");
  if (!ctx->adminUser) return 9000;
  csv::In in;
  if (int32_t rc = in.Open(ctx, path, IsSchedule ? "schedule" : "calendar",
                           IsSchedule ? "schedule file version: %02d-%02d" : "calendar file version: %02d-%02d", true))
    return rc;
  int loaded = 0;
  while (in.NextRecord() == 0) {
    Target t;
    int32_t rc = ReadTarget(ctx, in, path, kinds, selection, IsSchedule, t);
    if (rc == 1) continue;
    if (rc) return rc;
    // Works on a copy from Start and stores it only after the columns parse, so a failing record
    // leaves its target unchanged.
    if constexpr (IsSchedule) {
      Schedule s = Start(t, ctx->userSchedules, ctx->netSchedules, ctx->systemSchedule);
      if ((rc = ScheduleColumns(ctx, in, path, s))) return rc;
      Store(ctx, t, ctx->userSchedules, ctx->netSchedules, ctx->systemSchedule, s);
    } else {
      Calendar c = Start(t, ctx->userCalendars, ctx->netCalendars, ctx->systemCalendar);
      if ((rc = CalendarColumns(ctx, in, path, c))) return rc;
      Store(ctx, t, ctx->userCalendars, ctx->netCalendars, ctx->systemCalendar, c);
    }
    ++loaded;
  }
  Debug("ok. (loaded %d entries)", loaded);
  return 0;
}

// Writes seven weekday records and then one per special date, in the column order that
// CalendarColumns reads.
void WriteCalendar(csv::Out& out, const char* target, const std::string& name, const Calendar& c) {
  for (int i = 0; i < 7; ++i) {
    out.Field(target);
    out.Field(name);
    out.Field(kDays[i]);
    out.Field(c.dayOfWeek[i] == 1 ? "休日" : "平日");
    out.EndRecord();
  }
  for (auto [date, kind] : c.days) {
    char d[32];
    // Splits the yyyymmdd number: 20240105 / 10000 is 2024, 20240105 / 100 % 100 is 1 and 20240105
    // % 100 is 5, written as "2024/1/5". ParseCalDate accepts this as its first layout.
    std::snprintf(d, sizeof d, "%d/%d/%d", date / 10000, date / 100 % 100, date % 100);
    out.Field(target);
    out.Field(name);
    out.Field(d);
    out.Field(kind == 1 ? "休日" : "平日");
    out.EndRecord();
  }
}

// Writes 48 records, 24 weekday hours followed by 24 holiday hours, with every column filled in,
// so a reload takes no hour from a fallback.
void WriteSchedule(csv::Out& out, const char* target, const std::string& name, const Schedule& s) {
  for (int table = 0; table < 2; ++table)
    for (int h = 0; h < 24; ++h) {
      out.Field(target);
      out.Field(name);
      out.Field(table == 0 ? "平日" : "休日");
      out.Field(std::to_string(h) + "時");
      for (int m = 0; m < kScheduleColumns; ++m) out.Field((table == 0 ? s.weekday : s.holiday)[h][m] == 1 ? "×" : "○");
      out.EndRecord();
    }
}

template <bool IsSchedule>
int32_t SaveUsers(EximContext* ctx, const char* path, const char* userList) {
  if (!ctx || !path) return 9001;
  Debug("--------------------");
  Debug(IsSchedule ? "saving schedule CSV file..." : "saving calendar CSV file...");
  std::vector<std::string> names;
  if (int32_t rc = csv::SplitUserList(ctx, userList, names)) return rc;
  csv::Out out;
  if (int32_t rc = out.Open(ctx, path, IsSchedule ? "schedule" : "calendar", IsSchedule ? kSchComment : kCalComment))
    return rc;
  for (const auto& [name, u] : ctx->users) {
    // Users whose type is not 1 are left out, even when the list names them.
    if (!csv::Selected(names, name) || (IsSchedule ? u.schType : u.calType) != 1) continue;
    if constexpr (IsSchedule) {
      auto it = ctx->userSchedules.find(name);
      // A user of type 1 without an entry of their own is written with the system's data.
      WriteSchedule(out, "user", name, it != ctx->userSchedules.end() ? it->second : ctx->systemSchedule);
    } else {
      auto it = ctx->userCalendars.find(name);
      WriteCalendar(out, "user", name, it != ctx->userCalendars.end() ? it->second : ctx->systemCalendar);
    }
    // Flushing after each user ties a write failure to the user being written and ends the save
    // there.
    if (int32_t rc = out.Flush()) {
      Debug(IsSchedule ? "failed to write user schedule definition. (code:%d)"
                       : "failed to write user calendar definition. (code:%d)",
            rc);
      return rc;
    }
    Debug(IsSchedule ? "wrote a line of user schedule [%s]." : "wrote a line of user calendar [%s].", name.c_str());
  }
  return out.Close();
}

template <bool IsSchedule>
int32_t SaveGroups(EximContext* ctx, const char* path, const char* selection) {
  if (!ctx || !path) return 9001;
  Debug("--------------------");
  Debug(IsSchedule ? "saving schedule CSV file..." : "saving calendar CSV file...");
  csv::Out out;
  if (int32_t rc = out.Open(ctx, path, IsSchedule ? "schedule" : "calendar", IsSchedule ? kSchComment : kCalComment))
    return rc;
  const char* what = IsSchedule ? "schedule" : "calendar";
  // The system rows come first and do not depend on the selection. On reload this gives Start its
  // fallback before the group and network records arrive.
  if constexpr (IsSchedule)
    WriteSchedule(out, "system", "", ctx->systemSchedule);
  else
    WriteCalendar(out, "system", "", ctx->systemCalendar);
  if (int32_t rc = out.Flush()) {
    Debug("failed to write system %s definition. (code:%d)", what, rc);
    return rc;
  }
  Debug("wrote a line of system %s [system].", what);
  for (const auto& [ngid, g] : ctx->networkGroups) {
    char gk[8];
    std::snprintf(gk, sizeof gk, "%03d", ngid);
    // With a null selection only the system rows are written, unlike loading, where null accepts
    // everything. Skipping a group skips its networks as well.
    if (!selection || !SelectGroup(selection, ngid)) {
      Debug("  [%03d] skipped.", ngid);
      continue;
    }
    const bool own = (IsSchedule ? g->schType : g->calType) == 1;
    bool wrote = false;
    if constexpr (IsSchedule) {
      // A group without its own type or entry writes no rows, but its networks are still visited
      // below.
      if (auto it = ctx->netSchedules.find(gk); own && it != ctx->netSchedules.end()) {
        WriteSchedule(out, "netgrp", gk, it->second);
        wrote = true;
      }
    } else {
      if (auto it = ctx->netCalendars.find(gk); own && it != ctx->netCalendars.end()) {
        WriteCalendar(out, "netgrp", gk, it->second);
        wrote = true;
      }
    }
    if (int32_t rc = out.Flush()) {
      Debug("failed to write network group %s definition. (code:%d)", what, rc);
      return rc;
    }
    if (wrote) Debug("wrote a line of networ group %s [%s].", what, gk);
    for (const auto& [nid, n] : g->nets) {
      char nk[16];
      std::snprintf(nk, sizeof nk, "%03d/%04d", ngid, nid);
      if (!SelectNetwork(ctx, selection, ngid, nid, true)) {
        Debug("  [%04d] skipped.", nid);
        continue;
      }
      if ((IsSchedule ? n->schType : n->calType) != 1) {
        Debug(IsSchedule ? "  [%04d] Schedule not found skipped." : "  [%04d] Calendar not found skipped.", nid);
        continue;
      }
      if constexpr (IsSchedule) {
        auto it = ctx->netSchedules.find(nk);
        // An entry in the context's map takes precedence over the schedule attached to the
        // network, which serves as the fallback. If neither exists, the network is skipped and the
        // save goes on.
        const Schedule* s = it != ctx->netSchedules.end() ? &it->second : n->schedule.get();
        if (!s) {
          Debug("  [%03d] Schedule not found skipped.", nid);
          continue;
        }
        WriteSchedule(out, "net", nk, *s);
      } else {
        auto it = ctx->netCalendars.find(nk);
        const Calendar* c = it != ctx->netCalendars.end() ? &it->second : n->calendar.get();
        if (!c) {
          Debug("  [%03d] Calendar not found skipped.", nid);
          continue;
        }
        WriteCalendar(out, "net", nk, *c);
      }
      if (int32_t rc = out.Flush()) {
        Debug("failed to write network %s definition. (code:%d)", what, rc);
        return rc;
      }
      Debug("wrote a line of network %s [%s].", what, nk);
    }
  }
  return out.Close();
}

}  // namespace

}  // namespace korv::exim

using namespace korv::exim;

// The template argument chooses the format: false for calendars, true for schedules. kinds is a
// set of Kind bits.
extern "C" int32_t Korv_Exim_LoadFromCalendarCsv(EximContext* ctx, const char* path, int32_t kinds, const char* selection) {
  return Load<false>(ctx, path, kinds, selection);
}
extern "C" int32_t Korv_Exim_LoadFromScheduleCsv(EximContext* ctx, const char* path, int32_t kinds, const char* selection) {
  return Load<true>(ctx, path, kinds, selection);
}
extern "C" int32_t Korv_Exim_SaveUserCalendarToCsv(EximContext* ctx, const char* path, const char* userList) {
  return SaveUsers<false>(ctx, path, userList);
}
extern "C" int32_t Korv_Exim_SaveUserScheduleToCsv(EximContext* ctx, const char* path, const char* userList) {
  return SaveUsers<true>(ctx, path, userList);
}
extern "C" int32_t Korv_Exim_SaveNetworkGroupsCalendarToCsv(EximContext* ctx, const char* path, const char* selection) {
  return SaveGroups<false>(ctx, path, selection);
}
extern "C" int32_t Korv_Exim_SaveNetworkGroupsScheduleToCsv(EximContext* ctx, const char* path, const char* selection) {
  return SaveGroups<true>(ctx, path, selection);
}
