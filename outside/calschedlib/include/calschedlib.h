/* calschedlib: calendar and schedule evaluation for the services, over the
 * calendar and schedule files the settings programs write.
 *
 * Day kinds are the services' numbering: 1 a working day (weekday), 0 a day
 * off (korv::ToServiceKind / FromServiceKind of daytype.h convert). Every
 * entry returns nonzero on success and 0 on failure with errno set (EINVAL
 * bad arguments, ENOENT missing file or no installation folder,
 * ENAMETOOLONG a path that does not fit, EIO unreadable file). Times are local broken-down times; only the
 * date, the weekday and the hour are used.
 *
 * Files, as the services read them:
 *   calendar  [WeekDay] WeekDay=<7 flags, Sunday first>, [Days] YYYYMMDD=<flag>;
 *             1 = day off; a Days key overrides the weekday's flag; a weekday
 *             beyond a short WeekDay list counts as a working day.
 *   schedule  [ScheduleWeekDay] / [ScheduleHoliDay], keys "0".."23":
 *             notification schedule: 13 flags, one per medium column;
 *             monitoring schedule: the first flag. 1 = not in that hour.
 *             A missing key or value means "not suppressed".
 * Only the value 1 counts as set.
 *
 * Medium column of an item kind (kind codes of the net items):
 *   0 telephone: media index 0-3 gives columns 0-3 (another index: 0)
 *   1 SMS 4, 2 mail 5, 3 fax 6, 4 command 7, 5 agent 8,
 *   256 command 7, 257 patrol lamp 9, 258 web 10, 259 display board 11,
 *   260 desktop 12, 261 and 262 mail 5, 264 IM group: medium 0 as the
 *   fourteen-value item line keeps it (its 14th value; 0 for 13 values).
 *
 * Which calendar and schedule apply to a group, net and user (entries 1-3),
 * all in the installation's service folders (service\lib\calender,
 * service\lib\schedule, group and user files in service\lib\group):
 *   the user's, when a user is given and its CalenderType/ScheduleType in
 *     userlib.dat is 1 ("<user>.tca"/"<user>.tsh") or 2 (those of the other
 *     user CalenderRef or ScheduleRef names: "<ref>.tca"/"<ref>.tsh");
 *   else the net's, when CalenderType/ScheduleType of the net section of
 *     "group.<group>" is 1 ("calgrp.<group>_<net>"/"schgrp.<group>_<net>")
 *     or 2 (those of the net CalenderRef/ScheduleRef names);
 *   else the group's, when the "Settings" section says 1 ("calgrp.<group>",
 *     "schgrp.<group>") or 2 (those of the group the Ref names);
 *   else the base files "calgrp.000" and "schgrp.000". A missing base file
 *     leaves every day a working day and every hour open; a missing file
 *     chosen above is a failure.
 */
#ifndef KORV_CALSCHEDLIB_H
#define KORV_CALSCHEDLIB_H

#include <stddef.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Entry 1: the day kind for a group, net and user (any may be null or empty). */
int isKORWeekDay(const char* group, const char* net, const char* user, const struct tm* t,
                 int* dayKind);
/* Entry 2: *notify = 1 when the medium (kind, media index) may be used now. */
int isKORNotifyOfTime(const char* group, const char* net, const char* user, const struct tm* t,
                      int dayKind, int kind, int mediaIndex, int* notify);
/* Entry 3: *noNotify = 1 when the hour of t is closed to every medium. */
int isDeterTimeOfNotify(const char* group, const char* net, const char* user, const struct tm* t,
                        int dayKind, int* noNotify);
/* Entries 6 and 8: the path of an item's own calendar or schedule file from
 * its file name (a plain name; an empty name gives an empty path). */
int KORGetCalendarFName(const char* fileName, char* path, size_t pathSize);
int KORGetScheduleFName(const char* fileName, char* path, size_t pathSize);
/* Entry 7: the day kind of t by a calendar file. */
int isKORWeekDayByFName(const char* calendarPath, const struct tm* t, int* dayKind);
/* Entry 9: as entry 2 with a schedule file. */
int isKORTimeOfNotifyByFName(const char* schedulePath, const struct tm* t, int dayKind, int kind,
                             int mediaIndex, int* notify);
/* Entry 10: the day kind of a mail-monitor account: the calendar its section
 * names ("MMonCal" 1 and "MMonCalFile", a file in the account file's folder),
 * else the base calendar. Returns 1 working day, 0 day off, -1 failure. */
int isKORMmonWeekDay(const char* accountFile, const char* section, const char* baseFile,
                     const struct tm* t);
/* Entry 12: *inSchedule = 1 when the hour of t is a monitoring hour of the
 * monitoring schedule file for the day kind. */
int isKORTimeOfMmonByFName(const char* schedulePath, const struct tm* t, int dayKind,
                           int* inSchedule);

#ifdef __cplusplus
}  /* extern "C" */

#include <optional>
#include <string>

#include "daytype.h"

namespace korv::calsched {

// Whose calendar or schedule applies to a group, net and user (entries 1 to
// 3 choose the same way).
enum class ChoiceLevel { User, Net, Group, Base };
struct ChosenFile {
  ChoiceLevel level = ChoiceLevel::Base;
  std::string name;   // the file's name as the settings give it (empty: none given)
  std::string path;   // empty when the name is no plain file name
  bool usable = false;  // chosen and readable, or the base file (missing: open)
};
// Leaves errno as it was, so that a caller can name what an entry's failure
// was about after it.
ChosenFile ChosenFileOf(const char* group, const char* net, const char* user, bool calendar);

// Day type of a date by a calendar file; nullopt (errno set) when the file
// cannot be read.
std::optional<DayType> DayTypeOfFile(const std::string& calendarPath, const struct tm& t);
// Medium column for an item kind and media index; -1 for an unknown kind.
int MediumColumn(int kind, int mediaIndex);
// Whether the medium column is suppressed at the hour of t; nullopt on failure.
std::optional<bool> IsSuppressed(const std::string& schedulePath, const struct tm& t,
                                 DayType day, int column, bool itemVariant = false);

}  // namespace korv::calsched
#endif

#endif /* KORV_CALSCHEDLIB_H */
