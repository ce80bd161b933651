/*
 * Answers whether a date is a working day and whether a medium may be used in a given hour, from
 * calendar and schedule files. Entries given a group, net and user first let Resolve choose the
 * file; entries given a path go straight to it. DayTypeOfFile then reads a calendar, and
 * IsSuppressed or ScheduleRow one hour's row of a schedule. The day kind a calendar entry returns
 * is what the schedule entries take, and they turn it back into a DayType. File looks, choices and
 * day types are remembered per thread in ScopeMemo objects.
 */
#include "calschedlib.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "korv/path.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/scopememo.h"

namespace korv::calsched {

namespace {

constexpr int kMedia = 13;

// Integer value as the profile functions read it: blanks, sign, digits.
int ToInt(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  long v = 0;
  bool any = false;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    v = v * 10 + (s[i++] - '0');
    // Held at 1000000000 so that a long run of digits still fits the int returned.
    if (v > 1000000000L) v = 1000000000L;
    any = true;
  }
  if (!any) return 0;
  return static_cast<int>(neg ? -v : v);
}

// Callers go by position, so empty items are kept: "1,,0" gives three items and "1," gives two,
// the last one empty. A blank text gives no items at all.
std::vector<std::string> SplitComma(std::string_view s) {
  std::vector<std::string> out;
  if (s.find_first_not_of(" \t") == std::string_view::npos) return out;
  size_t start = 0;
  for (;;) {
    size_t c = s.find(',', start);
    std::string item(s.substr(start, c == std::string_view::npos ? std::string_view::npos : c - start));
    // A quoted item keeps its text.
    auto b = item.find_first_not_of(" \t");
    auto e = item.find_last_not_of(" \t");
    item = b == std::string::npos ? std::string() : item.substr(b, e - b + 1);
    if (item.size() >= 2 && item.front() == '"' && item.back() == '"') item = item.substr(1, item.size() - 2);
    out.push_back(item);
    if (c == std::string_view::npos) break;
    start = c + 1;
  }
  return out;
}

bool LookReadable(const std::string& path);

// A readable regular file, or false with errno set. Inside a settings read
// scope each file is looked at once, as its settings are read once: the
// checks of one entry ask for the same calendar and schedule many times.
bool Readable(const std::string& path) {
  struct Known {
    bool readable;
    int error;
  };
  thread_local korv::profile::ScopeMemo<std::string, Known> known;
  if (const Known* k = known.Find(path)) {
    errno = k->error;
    return k->readable;
  }
  const bool r = LookReadable(path);
  const int error = r ? 0 : errno;
  known.Keep(path, Known{r, error});
  errno = error;
  return r;
}

bool LookReadable(const std::string& path) {
  if (path.empty()) {
    errno = EINVAL;
    return false;
  }
  // The settings reader's own look: inside a scope the reads that follow
  // take the bytes of this one look.
  switch (korv::profile::Look(path)) {
    case korv::profile::LoadStatus::Ok:
      return true;
    case korv::profile::LoadStatus::Missing:
      errno = ENOENT;
      return false;
    case korv::profile::LoadStatus::Error:
      break;
  }
  errno = EIO;
  return false;
}

bool IsSet(std::string_view v) { return ToInt(v) == 1; }

std::string Hour(const struct tm& t) { return std::to_string(t.tm_hour); }

const char* Section(DayType day) {
  return day == DayType::WorkingDay ? "ScheduleWeekDay" : "ScheduleHoliDay";
}

// Checks each field by its own range only. The hour becomes a schedule key and the weekday an
// index into the calendar's list, so the entries call this before they use either.
bool ValidTime(const struct tm* t) {
  return t && t->tm_hour >= 0 && t->tm_hour <= 23 && t->tm_wday >= 0 && t->tm_wday <= 6 &&
         t->tm_mon >= 0 && t->tm_mon <= 11 && t->tm_mday >= 1 && t->tm_mday <= 31;
}

// The row of flags of one hour; empty when the key is missing.
std::vector<std::string> ScheduleRow(const std::string& path, const struct tm& t, DayType day) {
  return SplitComma(korv::profile::ReadString(path, Section(day), Hour(t), ""));
}

// ---- installation folders

std::string ServiceFolder(const char* leaf) {
  std::string inst = korv::reg::InstallPath();
  if (inst.empty()) return {};
  return korv::path::Join(korv::path::Join(inst, "service/lib"), leaf);
}

bool PlainName(std::string_view n) { return korv::path::IsSafeFileName(n); }

// base tells the entries that an unreadable file is no failure. After a refused name, file is
// empty but name and level still say what was chosen, which ChosenFileOf passes on.
struct Choice {
  std::string file;  // empty: nothing chosen
  bool base = false;
  ChoiceLevel level = ChoiceLevel::Base;
  std::string name;  // the file's name as the settings give it
};

bool Empty(const char* s) { return !s || !*s; }

bool LookUpChoice(const char* group, const char* net, const char* user, bool cal, Choice& out);

// Which calendar (cal=true) or schedule applies; false with errno on failure.
// The checks of one entry ask for the same net and user many times: inside
// a settings read scope each is looked up once, as its files read the same.
bool Resolve(const char* group, const char* net, const char* user, bool cal, Choice& out) {
  struct Known {
    bool ok;
    int error;
    Choice choice;
  };
  thread_local korv::profile::ScopeMemo<std::string, Known> known;
  // The memo key is the kind letter and the three names, each closed by a NUL, so that group "ab"
  // without a net and group "a" with net "b" stay apart. A null name and an empty one give the
  // same key.
  std::string id(1, cal ? 'c' : 's');
  for (const char* part : {group, net, user}) {
    id += Empty(part) ? "" : part;
    id += '\0';
  }
  if (const Known* k = known.Find(id)) {
    errno = k->error;
    out = k->choice;
    return k->ok;
  }
  const bool ok = LookUpChoice(group, net, user, cal, out);
  const int error = ok ? 0 : errno;
  known.Keep(id, Known{ok, error, out}, 256);
  errno = error;
  return ok;
}

// Tries user, net, group and base in that order. The first level whose type is 1 or 2 decides, and
// if its name is refused no later level is tried. For a calendar with group 7 and net 12, a net
// type of 1 picks "12.7"; failing that, a group type of 1 picks "calgrp.7"; with neither set it is
// "calgrp.000".
bool LookUpChoice(const char* group, const char* net, const char* user, bool cal, Choice& out) {
  const std::string folder = ServiceFolder(cal ? "calender" : "schedule");
  const std::string groupFolder = ServiceFolder("group");
  if (folder.empty()) {
    errno = ENOENT;
    return false;
  }
  const char* typeKey = cal ? "CalenderType" : "ScheduleType";
  const char* refKey = cal ? "CalenderRef" : "ScheduleRef";
  const std::string prefix = cal ? "calgrp." : "schgrp.";
  // Fills out before testing the name, so that a refused name can still be reported. The test is
  // made on the complete name, after prefix or extension have been joined to it.
  auto pick = [&](const std::string& name, ChoiceLevel level) {
    out.name = name;
    out.level = level;
    out.base = false;
    out.file.clear();
    if (!PlainName(name)) {
      errno = EINVAL;
      return false;
    }
    out.file = korv::path::Join(folder, name);
    return true;
  };
  const char* ext = cal ? ".tca" : ".tsh";

  if (!Empty(user)) {
    std::string users = korv::path::Join(groupFolder, "userlib.dat");
    int type = korv::profile::ReadInt(users, user, typeKey, 0);
    if (type == 1) return pick(std::string(user) + ext, ChoiceLevel::User);
    // The user window stores the other user's name: that user's own file.
    if (type == 2) {
      const std::string ref = korv::profile::ReadString(users, user, refKey, "");
      // Without this test an empty reference would go on as the bare name ".tca" or ".tsh".
      if (ref.empty()) {
        out.name.clear();
        out.level = ChoiceLevel::User;
        errno = EINVAL;
        return false;
      }
      return pick(ref + ext, ChoiceLevel::User);
    }
  }
  // The group becomes part of the settings file's name below, so it is tested before that file is
  // read.
  if (!Empty(group) && !PlainName(group)) {
    errno = EINVAL;
    return false;
  }
  if (!Empty(group)) {
    std::string gfile = korv::path::Join(groupFolder, std::string("group.") + group);
    if (!Empty(net)) {
      // A net's own file is named <net ID>.<group ID>, as the net's writers
      // (the settings classes, the web console, the import programs) store
      // it; a reference names another net of the group.
      int type = korv::profile::ReadInt(gfile, net, typeKey, 0);
      if (type == 1) return pick(std::string(net) + "." + group, ChoiceLevel::Net);
      if (type == 2) {
        std::string ref = korv::profile::ReadString(gfile, net, refKey, "");
        return pick(ref + "." + group, ChoiceLevel::Net);
      }
    }
    int type = korv::profile::ReadInt(gfile, "Settings", typeKey, 0);
    if (type == 1) return pick(prefix + group, ChoiceLevel::Group);
    if (type == 2) return pick(prefix + korv::profile::ReadString(gfile, "Settings", refKey, ""), ChoiceLevel::Group);
  }
  out.name = prefix + "000";
  out.file = korv::path::Join(folder, out.name);
  out.base = true;
  out.level = ChoiceLevel::Base;
  return true;
}

bool CopyOut(const std::string& s, char* path, size_t size) {
  if (!path || size == 0) {
    errno = EINVAL;
    return false;
  }
  // The terminating NUL needs room too: a path of 10 characters needs a size of 11. On failure the
  // buffer is left as it was.
  if (s.size() + 1 > size) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(path, s.c_str(), s.size() + 1);
  return true;
}

int GetFName(const char* fileName, char* path, size_t size, const char* leaf) {
  if (Empty(fileName)) return CopyOut("", path, size) ? 1 : 0;
  if (!PlainName(fileName)) {
    errno = EINVAL;
    return 0;
  }
  std::string folder = ServiceFolder(leaf);
  if (folder.empty()) {
    errno = ENOENT;
    return 0;
  }
  return CopyOut(korv::path::Join(folder, fileName), path, size) ? 1 : 0;
}

}  // namespace

ChosenFile ChosenFileOf(const char* group, const char* net, const char* user, bool calendar) {
  Choice c;
  ChosenFile out;
  // Resolve and Readable set errno even when they succeed, so the caller's value is put aside
  // first.
  const int saved = errno;
  out.usable = Resolve(group, net, user, calendar, c) && (c.base || Readable(c.file));
  errno = saved;
  out.level = c.level;
  out.name = c.name;
  out.path = c.file;
  return out;
}

std::optional<DayType> DayTypeOfFile(const std::string& path, const struct tm& t) {
  // The reads below carry no failure, only a default text, so an unreadable file has to be caught
  // here.
  if (!Readable(path)) return std::nullopt;
  // Asked for every entry and medium with the same day: once per read scope.
  char key[48];
  std::snprintf(key, sizeof key, "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  // The weekday joins the key because it decides the default and is taken from t as given, not
  // worked out from the date.
  std::string id = path;
  id.append(1, '\0').append(key).append(1, static_cast<char>('0' + (t.tm_wday & 7)));
  thread_local korv::profile::ScopeMemo<std::string, DayType> known;
  if (const DayType* k = known.Find(id)) return *k;
  auto week = SplitComma(korv::profile::ReadString(path, "WeekDay", "WeekDay", ""));
  bool weekdayOff = static_cast<size_t>(t.tm_wday) < week.size() && IsSet(week[t.tm_wday]);
  // The weekday's flag is the default for the date's own key. With WeekDay=1,0,0,0,0,0,1 a
  // Saturday (tm_wday 6) starts as "1", a day off, and a Days key of 0 for that date makes it a
  // working day.
  std::string v = korv::profile::ReadString(path, "Days", key, weekdayOff ? "1" : "0");
  const DayType day = IsSet(v) ? DayType::DayOff : DayType::WorkingDay;
  known.Keep(id, day, 256);
  return day;
}

// The result indexes a schedule row. Kind 264 gives 0 just as telephone index 0 does, so the
// entries pass kind == 264 to IsSuppressed separately to tell the two apart.
int MediumColumn(int kind, int mediaIndex) {
  switch (kind) {
    case 0: return (mediaIndex >= 0 && mediaIndex <= 3) ? mediaIndex : 0;
    case 1: return 4;
    case 2: return 5;
    case 3: return 6;
    case 4: return 7;
    case 5: return 8;
    case 6:  // the newer desktop client keeps the desktop column
    case 260: return 12;
    case 256: return 7;
    case 257: return 9;
    case 258: return 10;
    case 259: return 11;
    case 261:
    case 262: return 5;
    case 264: return 0;
    default: return -1;
  }
}

std::optional<bool> IsSuppressed(const std::string& path, const struct tm& t, DayType day,
                                 int column, bool itemVariant) {
  // Also turns away the -1 that MediumColumn gives for an unknown kind, before it could become a
  // huge index.
  if (column < 0 || column >= kMedia) {
    errno = EINVAL;
    return std::nullopt;
  }
  if (!Readable(path)) return std::nullopt;
  auto row = ScheduleRow(path, t, day);
  // The fourteen-value item line keeps medium 0 in its last value.
  size_t at = (itemVariant && column == 0) ? kMedia : static_cast<size_t>(column);
  // A row too short for the column means not suppressed. For kind 264 the index is 13: a row of
  // thirteen values has no such entry and gives false, one of fourteen gives its last flag.
  return at < row.size() && IsSet(row[at]);
}

}  // namespace korv::calsched

using namespace korv::calsched;
using korv::DayType;

namespace {

// Only the base file may be unreadable; a calendar chosen by the settings then fails with errno
// set. The base case returns true with errno still set by Readable, so callers go by the result.
bool DayFromChoice(const Choice& c, const struct tm& t, DayType& day) {
  if (c.base && !Readable(c.file)) {
    day = DayType::WorkingDay;  // no base calendar: every day a working day
    return true;
  }
  auto d = DayTypeOfFile(c.file, t);
  if (!d) return false;
  day = *d;
  return true;
}

}  // namespace

extern "C" {

int isKORWeekDay(const char* group, const char* net, const char* user, const struct tm* t,
                 int* dayKind) {
  if (!ValidTime(t) || !dayKind) {
    errno = EINVAL;
    return 0;
  }
  Choice c;
  if (!Resolve(group, net, user, true, c)) return 0;
  DayType day;
  if (!DayFromChoice(c, *t, day)) return 0;
  *dayKind = korv::ToServiceKind(day);
  return 1;
}

int isKORNotifyOfTime(const char* group, const char* net, const char* user, const struct tm* t,
                      int dayKind, int kind, int mediaIndex, int* notify) {
  int column = MediumColumn(kind, mediaIndex);
  if (!ValidTime(t) || !notify || column < 0) {
    errno = EINVAL;
    return 0;
  }
  Choice c;
  if (!Resolve(group, net, user, false, c)) return 0;
  // Answered here because IsSuppressed would report the unreadable base file as a failure.
  if (c.base && !Readable(c.file)) {
    *notify = 1;
    return 1;
  }
  auto s = IsSuppressed(c.file, *t, korv::FromServiceKind(dayKind), column, kind == 264);
  if (!s) return 0;
  *notify = *s ? 0 : 1;
  return 1;
}

int isDeterTimeOfNotify(const char* group, const char* net, const char* user, const struct tm* t,
                        int dayKind, int* noNotify) {
  if (!ValidTime(t) || !noNotify) {
    errno = EINVAL;
    return 0;
  }
  Choice c;
  if (!Resolve(group, net, user, false, c)) return 0;
  if (c.base && !Readable(c.file)) {
    *noNotify = 0;
    return 1;
  }
  // ScheduleRow cannot report an unreadable file; its empty row would read as an open hour.
  if (!Readable(c.file)) return 0;
  auto row = ScheduleRow(c.file, *t, korv::FromServiceKind(dayKind));
  // Fewer than thirteen values cannot close the hour, because missing ones count as open. With
  // thirteen, a single flag other than 1 keeps it open, and a fourteenth value is not looked at.
  bool all = row.size() >= static_cast<size_t>(kMedia);
  for (int i = 0; all && i < kMedia; ++i) all = IsSet(row[i]);
  *noNotify = all ? 1 : 0;
  return 1;
}

int KORGetCalendarFName(const char* fileName, char* path, size_t pathSize) {
  return GetFName(fileName, path, pathSize, "calender");
}

int KORGetScheduleFName(const char* fileName, char* path, size_t pathSize) {
  return GetFName(fileName, path, pathSize, "schedule");
}

int isKORWeekDayByFName(const char* calendarPath, const struct tm* t, int* dayKind) {
  if (!calendarPath || !ValidTime(t) || !dayKind) {
    errno = EINVAL;
    return 0;
  }
  auto d = DayTypeOfFile(calendarPath, *t);
  if (!d) return 0;
  *dayKind = korv::ToServiceKind(*d);
  return 1;
}

int isKORTimeOfNotifyByFName(const char* schedulePath, const struct tm* t, int dayKind, int kind,
                             int mediaIndex, int* notify) {
  int column = MediumColumn(kind, mediaIndex);
  if (!schedulePath || !ValidTime(t) || !notify || column < 0) {
    errno = EINVAL;
    return 0;
  }
  // dayKind is the services' number: 1 selects ScheduleWeekDay, another value ScheduleHoliDay.
  auto s = IsSuppressed(schedulePath, *t, korv::FromServiceKind(dayKind), column, kind == 264);
  if (!s) return 0;
  *notify = *s ? 0 : 1;
  return 1;
}

int isKORMmonWeekDay(const char* accountFile, const char* section, const char* /*baseFile*/,
                     const struct tm* t) {
  if (!accountFile || !*accountFile || !section || !ValidTime(t)) {
    errno = EINVAL;
    return -1;
  }
  // An unreadable account file must fail here, or the default 0 of MMonCal would lead to an answer
  // from the base calendar.
  if (!Readable(accountFile)) return -1;
  Choice c;
  if (korv::profile::ReadInt(accountFile, section, "MMonCal", 0) == 1) {
    std::string name = korv::profile::ReadString(accountFile, section, "MMonCalFile", "");
    if (!PlainName(name)) {
      errno = EINVAL;
      return -1;
    }
    c.file = (std::filesystem::path(accountFile).parent_path() / name).string();
  } else {
    std::string folder = ServiceFolder("calender");
    if (folder.empty()) {
      errno = ENOENT;
      return -1;
    }
    c.file = korv::path::Join(folder, "calgrp.000");
    c.base = true;
  }
  DayType day;
  if (!DayFromChoice(c, *t, day)) return -1;
  return korv::ToServiceKind(day);
}

int isKORTimeOfMmonByFName(const char* schedulePath, const struct tm* t, int dayKind,
                           int* inSchedule) {
  if (!schedulePath || !ValidTime(t) || !inSchedule) {
    errno = EINVAL;
    return 0;
  }
  // Column 0 without the item variant reads the first flag, so a row "1" gives *inSchedule 0 and a
  // missing row gives 1.
  auto s = IsSuppressed(schedulePath, *t, korv::FromServiceKind(dayKind), 0);
  if (!s) return 0;
  *inSchedule = *s ? 0 : 1;
  return 1;
}

}  // extern "C"
