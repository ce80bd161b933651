// The day and hour checks before a monitor notifies a hit: a calendar file
// says whether a date is a working day or a holiday, a schedule file whether
// an hour of such a day is open for notification. Both files are read anew
// at every check (the editors replace them whole), nothing is cached.
#pragma once

#include <ctime>
#include <string>

namespace korv::mon {

// Calendar: section WeekDay, key WeekDay = seven flags from Sunday (1 = a
// holiday); section Days, key yyyymmdd = 1 holiday, 0 working day, which
// overrides the weekday. True on a working day. A missing file, or a weekday
// beyond a shorter flag list, counts as working.
bool IsMonitorDay(const std::string& calendarPath, const std::tm& local);

// Schedule: section ScheduleWeekDay (working days) or ScheduleHoliDay
// (holidays), key = the hour 0-23; the value 1 suppresses notification in
// that hour. True when the hour is open.
bool CheckSchedule(const std::string& schedulePath, bool workingDay, const std::tm& local);

}  // namespace korv::mon
