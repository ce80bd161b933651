// The calendar and schedule checks, read from the editors' files.
#include <ctime>
#include <filesystem>

#include <gtest/gtest.h>

#include "korv/profile.h"
#include "korv/test/fixture.h"
#include "korvmon/schedule.h"

namespace fs = std::filesystem;

namespace {

std::tm Day(int y, int m, int d, int h = 12, int mi = 0) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = m - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_isdst = -1;
  std::time_t tt = std::mktime(&t);
  localtime_r(&tt, &t);
  return t;
}

class ScheduleTest : public korv::test::KorvTest {
 protected:
  std::string File(const std::string& name) { return (Install() / name).string(); }
  void Set(const std::string& file, const std::string& sec, const std::string& key, const std::string& value) {
    ASSERT_TRUE(korv::profile::WriteString(file, sec, key, value));
  }
};

TEST_F(ScheduleTest, WeekDayFlagsAndDaysOverride) {
  const std::string cal = File("calgrp.000");
  Set(cal, "WeekDay", "WeekDay", "1,0,0,0,0,0,1");
  Set(cal, "Days", "20240304", "1");  // a Monday made a holiday
  Set(cal, "Days", "20240309", "0");  // a Saturday made a working day
  struct Case {
    std::tm day;
    bool working;
  } cases[] = {
      {Day(2024, 3, 3), false},  // Sunday
      {Day(2024, 3, 4), false},  // Monday, Days says holiday
      {Day(2024, 3, 5), true},   // Tuesday
      {Day(2024, 3, 9), true},   // Saturday, Days says working
      {Day(2024, 3, 16), false}, // Saturday
  };
  for (const auto& c : cases) EXPECT_EQ(korv::mon::IsMonitorDay(cal, c.day), c.working) << c.day.tm_mday;
}

TEST_F(ScheduleTest, MissingOrShortCalendarMeansWorkingDays) {
  EXPECT_TRUE(korv::mon::IsMonitorDay(File("none.cal"), Day(2024, 3, 3)));
  const std::string cal = File("short.cal");
  Set(cal, "WeekDay", "WeekDay", "1,0");
  EXPECT_FALSE(korv::mon::IsMonitorDay(cal, Day(2024, 3, 3)));  // Sunday: flag 1
  EXPECT_TRUE(korv::mon::IsMonitorDay(cal, Day(2024, 3, 9)));   // Saturday: beyond the list
  // Only the value 1 of a Days key makes a holiday.
  Set(cal, "Days", "20240305", "yes");
  EXPECT_TRUE(korv::mon::IsMonitorDay(cal, Day(2024, 3, 5)));
}

TEST_F(ScheduleTest, HourSuppressedBySectionOfTheDayKind) {
  const std::string sch = File("schfile.000");
  Set(sch, "ScheduleWeekDay", "9", "1");
  Set(sch, "ScheduleHoliDay", "9", "0");
  Set(sch, "ScheduleHoliDay", "23", "1");
  EXPECT_FALSE(korv::mon::CheckSchedule(sch, true, Day(2024, 3, 5, 9, 59)));
  EXPECT_TRUE(korv::mon::CheckSchedule(sch, true, Day(2024, 3, 5, 10, 0)));
  EXPECT_TRUE(korv::mon::CheckSchedule(sch, false, Day(2024, 3, 3, 9, 30)));
  EXPECT_FALSE(korv::mon::CheckSchedule(sch, false, Day(2024, 3, 3, 23, 0)));
  EXPECT_TRUE(korv::mon::CheckSchedule(File("none.sch"), true, Day(2024, 3, 5, 9)));
}

}  // namespace
