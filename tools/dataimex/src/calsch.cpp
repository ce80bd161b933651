// Calendar and schedule files: reading them into the model and writing them
// back in the product's layout.
#include <cstdio>
#include <cstring>

#include "internal.h"

namespace korv::exim {

namespace {
// Builds a short string from a printf format. A format with one conversion ignores b, so
// Fmt("calgrp.%03d", 7) gives "calgrp.007". Results longer than 63 characters are cut.
std::string Fmt(const char* f, int a, int b = 0) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, a, b);
  return buf;
}

// One section's rows: keys "0".."23", values of '0'/'1' separated by commas.
int32_t ReadRows(const Ini& ini, const std::string& section, std::array<std::array<int32_t, kScheduleColumns>, 24>& grid,
                 bool sipIm) {
  for (int h = 0; h < 24; ++h) {
    std::string v;
    if (ini.GetText(section, std::to_string(h), "", v, 511) != 0) continue;  // too long: hour passed over
    // An hour without a key counts as empty text here, and the first check in the loop below turns
    // that into 1004.
    if (!ini.HasKey(section, std::to_string(h))) v.clear();
    size_t pos = 0;
    int count = 0;
    const int want = sipIm ? 14 : kScheduleColumns;
    auto& row = grid[static_cast<size_t>(h)];
    for (int k = 0; k < want; ++k) {
      // A digit is required on every turn, so a trailing comma is an error: "1," fills column 0,
      // steps over the comma and fails at k = 1. The exception is the fourteenth value of the
      // sipIm layout, which may be missing.
      if (pos >= v.size() || (v[pos] != '0' && v[pos] != '1')) {
        if (sipIm && k == 13) break;
        return 1004;
      }
      // An index at or past kScheduleColumns lands in column 0 and replaces the value read there
      // first.
      row[static_cast<size_t>(k < kScheduleColumns ? k : 0)] = v[pos] == '1' ? 1 : 0;
      ++pos;
      count = k + 1;
      // A row may stop early; the columns it does not reach keep what the grid already held. Text
      // after the last wanted value is not looked at.
      if (k == want - 1 || pos == v.size()) break;
      if (v[pos] != ',') return 1004;
      ++pos;
    }
    // With sipIm, column 0 is decided by the fourteenth value, so a row that lacks it gets 0 there
    // even if its first value was '1'.
    if (sipIm && count <= 13) row[0] = 0;
  }
  return 0;
}
}  // namespace

// Resets cal first, so whatever cannot be read keeps the Calendar defaults. A file that cannot be
// loaded is reported to the caller, while a missing or incomplete week is at most logged and still
// returns 0.
int32_t ReadCalendarFile(const fs::path& path, Calendar& cal) {
  cal = Calendar();
  Ini ini;
  if (!ini.Ok()) return 1001;
  if (int32_t rc = ini.Load(path)) return rc;
  std::string week;
  int32_t rc = ini.HasKey("WeekDay", "WeekDay") ? ini.GetText("WeekDay", "WeekDay", "", week, 1023) : 1003;
  if (rc != 0) {
    Debug("WARNING: calendar data (week) was not found. Using default value. (code:%d, file:%s)", rc, path.c_str());
  } else {
    // The scan goes to a local array so that a partial list leaves the default week whole. "0,0,1"
    // gives n = 3, which is logged and dropped; empty text gives EOF, which is logged too.
    int d[7];
    int n = std::sscanf(week.c_str(), "%d,%d,%d,%d,%d,%d,%d", &d[0], &d[1], &d[2], &d[3], &d[4], &d[5], &d[6]);
    if (n == 7) {
      for (int i = 0; i < 7; ++i) cal.dayOfWeek[static_cast<size_t>(i)] = d[i];
    } else if (n != 0) {
      Debug("WARNING: calendar data (week) was not found. Using default value. (code:%d, file:%s)", n, path.c_str());
    }
  }
  if (ini.HasSection("Days")) {
    for (const auto& key : ini.Keys("Days")) {
      if (key.size() > 31) break;
      int date = 0;
      // %d skips leading blanks, so a padded key still reads as its number. A key that does not
      // start with a number is passed over.
      if (std::sscanf(key.c_str(), "%d", &date) != 1) continue;
      cal.days[date] = ini.GetIntInRange("Days", key, 0, 2, 0);
    }
  }
  return 0;
}

// A missing section is no error and leaves that half at its defaults. A malformed row ends the
// read, and sch may then hold the rows before it, so use sch only when the result is 0.
int32_t ReadScheduleFile(const fs::path& path, Schedule& sch, bool sipIm) {
  sch = Schedule();
  Ini ini;
  if (!ini.Ok()) return 1001;
  if (int32_t rc = ini.Load(path)) return rc;
  if (ini.HasSection("ScheduleWeekDay")) {
    if (int32_t rc = ReadRows(ini, "ScheduleWeekDay", sch.weekday, sipIm)) {
      Debug("failed to parse (weekday) schedule data (code:%d)", rc);
      return rc;
    }
  }
  if (ini.HasSection("ScheduleHoliDay")) {
    if (int32_t rc = ReadRows(ini, "ScheduleHoliDay", sch.holiday, sipIm)) {
      Debug("failed to parse (holiday) schedule data (code:%d)", rc);
      return rc;
    }
  }
  return 0;
}

std::string RenderCalendar(const Calendar& cal) {
  std::string out = "[WeekDay]\r\nWeekDay=";
  for (size_t i = 0; i < 7; ++i) out += (i ? "," : "") + std::to_string(cal.dayOfWeek[i]);
  out += "\r\n[Days]\r\n";
  // Dates are plain yyyymmdd numbers: 20240105 with kind 1 becomes "20240105=1". Shorter numbers
  // are padded on the left to eight places.
  for (const auto& [date, kind] : cal.days) out += Fmt("%8d=%d", date, kind) + "\r\n";
  return out;
}

std::string RenderSchedule(const Schedule& sch, bool sipIm) {
  std::string out;
  auto rows = [&](const char* name, const auto& grid) {
    out += std::string("[") + name + "]\r\n";
    for (int h = 0; h < 24; ++h) {
      out += std::to_string(h) + "=";
      const auto& row = grid[static_cast<size_t>(h)];
      for (int k = 0; k < kScheduleColumns; ++k) out += (k ? "," : "") + std::to_string(row[static_cast<size_t>(k)]);
      // Repeats column 0 as an extra last value, the place from which ReadRows takes column 0 when
      // sipIm is set. Writer and reader must therefore be given the same flag.
      if (sipIm) out += "," + std::to_string(row[0]);
      out += "\r\n";
    }
  };
  rows("ScheduleWeekDay", sch.weekday);
  rows("ScheduleHoliDay", sch.holiday);
  return out;
}

// Code 1011 from WriteFile passes through unchanged and other failures become 1009, so the
// original code is found only in the log.
int32_t WriteCalendarFile(const Calendar& cal, const fs::path& path) {
  if (int32_t rc = WriteFile(path, RenderCalendar(cal))) {
    Debug("failed to open calendar file. (errno:%d, file:%s)", rc, path.c_str());
    return rc == 1011 ? 1011 : 1009;
  }
  return 0;
}

int32_t WriteScheduleFile(const Schedule& sch, const fs::path& path, bool sipIm) {
  if (int32_t rc = WriteFile(path, RenderSchedule(sch, sipIm))) {
    Debug("failed to open schedule file. (errno:%d, file:%s)", rc, path.c_str());
    return rc == 1011 ? 1011 : 1009;
  }
  return 0;
}

namespace {
// The name becomes the stem of a file name, so it has to be a single path component: "a/b", "..",
// "." and the empty name are refused.
bool PlainUserName(const std::string& n) {
  return !n.empty() && n.find_first_of("/\\") == std::string::npos && n != "." && n != "..";
}
}  // namespace

// The lookup comes before the name check: a user with no entry gives 1003, and an entry whose name
// cannot serve as a file name gives 1017.
int32_t WriteUserCalendar(EximContext* ctx, const std::string& user) {
  auto it = ctx->userCalendars.find(user);
  if (it == ctx->userCalendars.end()) return 1003;
  if (!PlainUserName(user)) return 1017;
  int32_t rc = WriteCalendarFile(it->second, Lib().calendarDir / (user + ".tca"));
  if (rc) Debug("failed to write calendar file for user [%s]. (code:%d)", user.c_str(), rc);
  return rc;
}

int32_t WriteUserSchedule(EximContext* ctx, const std::string& user) {
  auto it = ctx->userSchedules.find(user);
  if (it == ctx->userSchedules.end()) return 1003;
  if (!PlainUserName(user)) return 1017;
  int32_t rc = WriteScheduleFile(it->second, Lib().scheduleDir / (user + ".tsh"), false);
  if (rc) Debug("failed to write schedule file for user [%s]. (code:%d)", user.c_str(), rc);
  return rc;
}

// A group without its own calendar is not a failure; nothing is written and the result is 0.
int32_t WriteGroupCalendar(NetworkGroup& g) {
  if (!g.calendar) return 0;
  int32_t rc = WriteCalendarFile(*g.calendar, Lib().calendarDir / Fmt("calgrp.%03d", g.ngid));
  if (rc) Debug("failed to write calendar file for network group [%03d]. (code:%d)", g.ngid, rc);
  return rc;
}

int32_t WriteGroupSchedule(NetworkGroup& g) {
  if (!g.schedule) return 0;
  int32_t rc = WriteScheduleFile(*g.schedule, Lib().scheduleDir / Fmt("schgrp.%03d", g.ngid), false);
  if (rc) Debug("failed to write schedule file for network group [%03d]. (code:%d)", g.ngid, rc);
  return rc;
}

// The network id comes first in the file name: nid 12 in group 3 is written to "0012.003", while
// the log shows 003/0012.
int32_t WriteNetCalendar(Network& n) {
  if (!n.calendar) return 0;
  int32_t rc = WriteCalendarFile(*n.calendar, Lib().calendarDir / Fmt("%04d.%03d", n.nid, n.ngid));
  if (rc) Debug("failed to write calendar file for network [%03d/%04d]. (code:%d)", n.ngid, n.nid, rc);
  return rc;
}

// Uses the same file name pattern as WriteNetCalendar; the directory setting is what tells the two
// apart.
int32_t WriteNetSchedule(Network& n) {
  if (!n.schedule) return 0;
  int32_t rc = WriteScheduleFile(*n.schedule, Lib().scheduleDir / Fmt("%04d.%03d", n.nid, n.ngid), false);
  if (rc) Debug("failed to write schedule file for network [%03d/%04d]. (code:%d)", n.ngid, n.nid, rc);
  return rc;
}

// calFileName is both input and output. A name that PlainItemFileName refuses is replaced in the
// caller's string, so the caller must keep the new value to find the file again. If no name can be
// made, nothing is written.
int32_t WriteItemCalendar(Network& n, int32_t mediaId, Calendar& cal, std::string& calFileName) {
  if (calFileName.empty() || !PlainItemFileName(calFileName, n, mediaId, false)) {
    if (!calFileName.empty()) Debug("calendar file name [%s] replaced by a new one.", calFileName.c_str());
    if (int32_t rc = MakeItemCalendarFileName(n, mediaId, calFileName)) return rc;
  }
  return WriteCalendarFile(cal, Lib().calendarDir / calFileName);
}

int32_t WriteItemSchedule(Network& n, int32_t mediaId, Schedule& sch, std::string& schFileName) {
  if (schFileName.empty() || !PlainItemFileName(schFileName, n, mediaId, false)) {
    if (!schFileName.empty()) Debug("schedule file name [%s] replaced by a new one.", schFileName.c_str());
    if (int32_t rc = MakeItemCalendarFileName(n, mediaId, schFileName)) return rc;
  }
  // The media id selects the layout with the extra last column; the user, group, network and
  // system writers here pass false instead.
  return WriteScheduleFile(sch, Lib().scheduleDir / schFileName, mediaId == kMediaSipIm);
}

int32_t ReadSystemCalendar(EximContext* ctx) {
  // Reading into a local keeps ctx->systemCalendar as it was when the read fails. Code 1005 is the
  // exception: it sets the defaults and counts as success.
  Calendar c;
  int32_t rc = ReadCalendarFile(Lib().calendarDir / "calgrp.000", c);
  if (rc == 1005) {
    Debug("failed to open system calendar file. (code:%d)", rc);
    ctx->systemCalendar = Calendar();
    return 0;
  }
  if (rc) {
    Debug("failed to open system calendar file. (code:%d)", rc);
    return rc;
  }
  ctx->systemCalendar = c;
  return 0;
}

int32_t ReadSystemSchedule(EximContext* ctx) {
  Schedule s;
  int32_t rc = ReadScheduleFile(Lib().scheduleDir / "schgrp.000", s, false);
  if (rc == 1005) {
    ctx->systemSchedule = Schedule();
    return 0;
  }
  if (rc) return rc;
  ctx->systemSchedule = s;
  return 0;
}

// The schedule is loaded first. If the calendar then fails, the newly loaded schedule stays in ctx
// although an error is returned.
int32_t ReadSystemScheduleAndCalendar(EximContext* ctx) {
  int32_t rc;
  if ((rc = ReadSystemSchedule(ctx))) {
    Debug("failed to load system schedule. (code:%d)", rc);
    return rc;
  }
  if ((rc = ReadSystemCalendar(ctx))) {
    Debug("failed to load system calendar. (code:%d)", rc);
    return rc;
  }
  return 0;
}

}  // namespace korv::exim

using namespace korv::exim;

extern "C" {

int32_t Korv_Exim_SaveSystemCalendar(EximContext* context) {
  if (!context) return 9001;
  Debug("--------------------");
  Debug("saving system calendar to system...");
  Batch batch;
  int32_t rc = WriteCalendarFile(context->systemCalendar, Lib().calendarDir / "calgrp.000");
  if (rc) Debug("failed to write calendar file for system. (code:%d)", rc);
  // The commit runs only after a successful write, and its own failure is returned in the same
  // way.
  if (rc == 0) rc = batch.Commit(context);
  if (rc) return rc;
  Debug("ok.");
  return 0;
}

int32_t Korv_Exim_SaveSystemSchedule(EximContext* context) {
  if (!context) return 9001;
  Debug("--------------------");
  Debug("saving system schedule to system...");
  Batch batch;
  // Number 000 marks the system's file within the "schgrp" naming of the groups;
  // ReadSystemSchedule loads this same name.
  int32_t rc = WriteScheduleFile(context->systemSchedule, Lib().scheduleDir / "schgrp.000", false);
  if (rc) Debug("failed to write schedule file for system. (code:%d)", rc);
  if (rc == 0) rc = batch.Commit(context);
  if (rc) return rc;
  Debug("ok.");
  return 0;
}

}  // extern "C"
