#include "korvmon/schedule.h"

#include <cstdio>
#include <cstdlib>

#include "korvhelpers/korvhelpers.h"

namespace korv::mon {

using helpers::CKorvProfile;
using helpers::CKorvTokenArray;

bool IsMonitorDay(const std::string& calendarPath, const std::tm& t) {
  CKorvProfile ini(calendarPath);
  CKorvTokenArray flags(ini.GetString("WeekDay", "WeekDay", ""), ',');
  bool working = true;
  if (!flags.empty() && t.tm_wday >= 0 && static_cast<size_t>(t.tm_wday) < flags.size())
    working = std::atoi(flags[static_cast<size_t>(t.tm_wday)].c_str()) == 0;
  char key[48];
  std::snprintf(key, sizeof key, "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return ini.GetInt("Days", key, working ? 0 : 1) != 1;
}

bool CheckSchedule(const std::string& schedulePath, bool workingDay, const std::tm& t) {
  CKorvProfile ini(schedulePath);
  const std::string hour = std::to_string(t.tm_hour);
  return ini.GetInt(workingDay ? "ScheduleWeekDay" : "ScheduleHoliDay", hour, 0) != 1;
}

}  // namespace korv::mon
