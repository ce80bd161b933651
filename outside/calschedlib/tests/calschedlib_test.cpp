// Calendar and schedule evaluation over hand-written files.
#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "calschedlib.h"
#include "korv/profile.h"
#include "korv/test/fixture.h"

namespace fs = std::filesystem;
using korv::test::WriteFileBytes;

namespace {

struct tm At(int y, int m, int d, int h, int min = 0) {
  struct tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = m - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = min;
  t.tm_isdst = -1;
  std::mktime(&t);  // fills the weekday
  return t;
}

std::string Crlf(std::string s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

class CalSchedTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    cal_ = Install() / "service/lib/calender";
    sch_ = Install() / "service/lib/schedule";
    grp_ = Install() / "service/lib/group";
    for (auto& d : {cal_, sch_, grp_}) fs::create_directories(d);
  }
  void File(const fs::path& p, const std::string& text) { WriteFileBytes(p, Crlf(text)); }
  fs::path cal_, sch_, grp_;
};

// Weekends off, New Year's Day off, one working Saturday.
const char* kCalendar =
    "[WeekDay]\nWeekDay=1,0,0,0,0,0,1\n[Days]\n20240101=1\n20240106=0\n";
// Mail (5) and patrol lamp (9) closed at 9 on working days; everything
// closed at 9 on days off; the IM line (14 values) closes medium 0 at 10.
const char* kSchedule =
    "[ScheduleWeekDay]\n9=0,0,0,0,0,1,0,0,0,1,0,0,0\n10=0,0,0,0,0,0,0,0,0,0,0,0,0,1\n"
    "[ScheduleHoliDay]\n9=1,1,1,1,1,1,1,1,1,1,1,1,1\n";

}  // namespace

TEST_F(CalSchedTest, DayKindByCalendarFile) {
  File(cal_ / "c.cal", kCalendar);
  File(cal_ / "short.cal", "[WeekDay]\nWeekDay=1,0\n");
  struct Case {
    const char* file;
    struct tm t;
    int kind;
  } cases[] = {
      {"c.cal", At(2024, 1, 7, 12), 0},   // Sunday
      {"c.cal", At(2024, 1, 8, 12), 1},   // Monday
      {"c.cal", At(2024, 1, 1, 12), 0},   // a Monday made a day off
      {"c.cal", At(2024, 1, 6, 12), 1},   // a Saturday made a working day
      {"c.cal", At(2024, 1, 13, 12), 0},  // an ordinary Saturday
      {"short.cal", At(2024, 1, 13, 12), 1},  // beyond a short list: working
      {"short.cal", At(2024, 1, 7, 12), 0},
  };
  for (const auto& c : cases) {
    int kind = -1;
    ASSERT_EQ(isKORWeekDayByFName((cal_ / c.file).c_str(), &c.t, &kind), 1);
    EXPECT_EQ(kind, c.kind) << c.file << " " << c.t.tm_mday;
  }
  int kind = -1;
  struct tm t = At(2024, 1, 8, 12);
  errno = 0;
  EXPECT_EQ(isKORWeekDayByFName((cal_ / "none.cal").c_str(), &t, &kind), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(isKORWeekDayByFName(nullptr, &t, &kind), 0);
  EXPECT_EQ(isKORWeekDayByFName(cal_.c_str(), &t, &kind), 0);  // a folder
}

TEST_F(CalSchedTest, NotificationTimeBySchedule) {
  File(sch_ / "s.sch", kSchedule);
  struct Case {
    int dayKind, hour, minute, kind, index, notify;
  } cases[] = {
      {1, 9, 59, 2, 0, 0},    // mail closed at 9 on a working day
      {1, 10, 0, 2, 0, 1},    // open again at 10
      {1, 9, 0, 0, 0, 1},     // telephone 1 open
      {1, 9, 0, 257, 0, 0},   // patrol lamp closed
      {1, 9, 0, 256, 0, 1},   // command item open
      {0, 9, 0, 0, 3, 0},     // day off: everything closed at 9
      {0, 11, 0, 0, 3, 1},    // missing hour: open
      {1, 10, 0, 264, 0, 0},  // IM group: medium 0 from the 14th value
      {1, 10, 0, 0, 0, 1},    // the same hour for telephone 1
      {1, 9, 0, 6, 0, 1},     // newer desktop: the desktop column
      {0, 9, 0, 6, 0, 0},
  };
  for (const auto& c : cases) {
    struct tm t = At(2024, 1, 8, c.hour, c.minute);
    int notify = -1;
    ASSERT_EQ(isKORTimeOfNotifyByFName((sch_ / "s.sch").c_str(), &t, c.dayKind, c.kind, c.index, &notify), 1);
    EXPECT_EQ(notify, c.notify) << c.dayKind << " " << c.hour << " kind " << c.kind;
  }
  struct tm t = At(2024, 1, 8, 9);
  int notify = -1;
  EXPECT_EQ(isKORTimeOfNotifyByFName((sch_ / "s.sch").c_str(), &t, 1, 999, 0, &notify), 0);
  EXPECT_EQ(isKORTimeOfNotifyByFName((sch_ / "none.sch").c_str(), &t, 1, 2, 0, &notify), 0);

  // A monitoring schedule uses the first value.
  File(sch_ / "m.sch", "[ScheduleWeekDay]\n9=1\n[ScheduleHoliDay]\n9=0\n");
  int in = -1;
  ASSERT_EQ(isKORTimeOfMmonByFName((sch_ / "m.sch").c_str(), &t, 1, &in), 1);
  EXPECT_EQ(in, 0);
  ASSERT_EQ(isKORTimeOfMmonByFName((sch_ / "m.sch").c_str(), &t, 0, &in), 1);
  EXPECT_EQ(in, 1);
}

// Which calendar and schedule apply to a group, a net and a user.
TEST_F(CalSchedTest, GroupNetAndUserResolution) {
  // Base: every day a working day. Group 001: weekends off. Net 0004 of 001:
  // Mondays off too; net 0003 refers to it. User taro: every day off.
  File(cal_ / "calgrp.000", "[WeekDay]\nWeekDay=0,0,0,0,0,0,0\n");
  File(cal_ / "calgrp.001", "[WeekDay]\nWeekDay=1,0,0,0,0,0,1\n");
  File(cal_ / "0004.001", "[WeekDay]\nWeekDay=1,1,0,0,0,0,1\n");
  File(cal_ / "taro.tca", "[WeekDay]\nWeekDay=1,1,1,1,1,1,1\n");
  File(grp_ / "group.001",
       "[Settings]\nCalenderType=1\nScheduleType=1\n[0003]\nCalenderType=2\nCalenderRef=0004\n"
       "[0004]\nCalenderType=1\n[0005]\nCalenderType=1\n");
  File(grp_ / "group.002", "[Settings]\nCalenderType=2\nCalenderRef=001\n");
  // jiro follows taro's calendar, as the user window stores it (the other
  // user's name); saburo follows a user who has no calendar file.
  File(grp_ / "userlib.dat",
       "[taro]\nCalenderType=1\n[hanako]\nCalenderType=0\n[jiro]\nCalenderType=2\nCalenderRef=taro\n"
       "[saburo]\nCalenderType=2\nCalenderRef=shiro\n[goro]\nCalenderType=2\nCalenderRef=\n");
  File(sch_ / "schgrp.001", kSchedule);

  struct Case {
    const char *group, *net, *user;
    struct tm t;
    int ok, kind;
  } cases[] = {
      {"", "", "", At(2024, 1, 7, 9), 1, 1},             // base: Sunday working
      {"001", "", "", At(2024, 1, 7, 9), 1, 0},          // group: Sunday off
      {"001", "", "", At(2024, 1, 8, 9), 1, 1},          // group: Monday working
      {"001", "0003", "", At(2024, 1, 8, 9), 1, 0},      // net by reference: Monday off
      {"001", "0004", "hanako", At(2024, 1, 8, 9), 1, 0},  // user without own calendar: the net's
      {"001", "0004", "taro", At(2024, 1, 10, 9), 1, 0},   // the user's own
      {"001", "0004", "jiro", At(2024, 1, 10, 9), 1, 0},   // another user's, by that user's name
      {"001", "0004", "saburo", At(2024, 1, 10, 9), 0, 0},  // that user has no calendar file
      {"001", "0004", "goro", At(2024, 1, 10, 9), 0, 0},   // a reference that names nobody
      {"002", "", "", At(2024, 1, 7, 9), 1, 0},          // another group's calendar
      {"001", "0005", "", At(2024, 1, 8, 9), 0, 0},      // chosen file missing: failure
      {"../x", "", "", At(2024, 1, 8, 9), 0, 0},         // a group id that is no plain name
  };
  for (const auto& c : cases) {
    int kind = -1;
    EXPECT_EQ(isKORWeekDay(c.group, c.net, c.user, &c.t, &kind), c.ok) << c.group << "/" << c.net << "/" << c.user;
    if (c.ok) {
      EXPECT_EQ(kind, c.kind) << c.group << "/" << c.net << "/" << c.user;
    }
  }

  // Whose file a failure is about, for the line that names it.
  struct Chosen {
    const char *net, *user;
    korv::calsched::ChoiceLevel level;
    const char* name;
    bool usable;
  } chosen[] = {
      {"0004", "jiro", korv::calsched::ChoiceLevel::User, "taro.tca", true},
      {"0004", "saburo", korv::calsched::ChoiceLevel::User, "shiro.tca", false},
      {"0004", "goro", korv::calsched::ChoiceLevel::User, "", false},
      {"0005", "hanako", korv::calsched::ChoiceLevel::Net, "0005.001", false},
      {"", "", korv::calsched::ChoiceLevel::Group, "calgrp.001", true},
  };
  for (const auto& c : chosen) {
    errno = 4711;
    const auto f = korv::calsched::ChosenFileOf("001", c.net, c.user, true);
    EXPECT_EQ(errno, 4711) << "the caller's errno is kept";
    EXPECT_EQ(f.level, c.level) << c.user;
    EXPECT_EQ(f.name, c.name) << c.user;
    EXPECT_EQ(f.usable, c.usable) << c.user;
  }

  // No base calendar at all: every day a working day.
  fs::remove(cal_ / "calgrp.000");
  int kind = -1;
  struct tm sun = At(2024, 1, 7, 9);
  ASSERT_EQ(isKORWeekDay(nullptr, nullptr, nullptr, &sun, &kind), 1);
  EXPECT_EQ(kind, 1);

  // The group's schedule: mail closed at 9 on working days; a day off at 9
  // closes every medium, which makes it a no-notify time.
  struct tm mon = At(2024, 1, 8, 9);
  int notify = -1, none = -1;
  ASSERT_EQ(isKORNotifyOfTime("001", "", "", &mon, 1, 2, 0, &notify), 1);
  EXPECT_EQ(notify, 0);
  ASSERT_EQ(isKORNotifyOfTime("", "", "", &mon, 1, 2, 0, &notify), 1);  // no base schedule: open
  EXPECT_EQ(notify, 1);
  ASSERT_EQ(isDeterTimeOfNotify("001", "", "", &mon, 1, &none), 1);
  EXPECT_EQ(none, 0);
  ASSERT_EQ(isDeterTimeOfNotify("001", "", "", &mon, 0, &none), 1);
  EXPECT_EQ(none, 1);
}

TEST_F(CalSchedTest, FileNamesAndMailMonitorAccounts) {
  char buf[512];
  ASSERT_EQ(KORGetCalendarFName("item.cal", buf, sizeof buf), 1);
  EXPECT_EQ(std::string(buf), (cal_ / "item.cal").string());
  ASSERT_EQ(KORGetScheduleFName("item.sch", buf, sizeof buf), 1);
  EXPECT_EQ(std::string(buf), (sch_ / "item.sch").string());
  ASSERT_EQ(KORGetCalendarFName("", buf, sizeof buf), 1);
  EXPECT_EQ(std::string(buf), "");
  EXPECT_EQ(KORGetCalendarFName("../etc/passwd", buf, sizeof buf), 0);
  EXPECT_EQ(KORGetCalendarFName("item.cal", buf, 5), 0);
  EXPECT_EQ(errno, ENAMETOOLONG);

  fs::path mail = Install() / "service/lib/mailchk";
  fs::create_directories(mail);
  File(mail / "acc.dat", "[Own]\nMMonCal=1\nMMonCalFile=MAL1.cal\n");
  File(mail / "MAL1.cal", "[WeekDay]\nWeekDay=0,1,0,0,0,0,0\n");
  File(mail / "acc2.dat", "[Own]\nMMonCal=0\n");
  struct tm mon = At(2024, 1, 8, 9);
  EXPECT_EQ(isKORMmonWeekDay((mail / "acc.dat").c_str(), "Own", (mail / "acc.dat").c_str(), &mon), 0);
  EXPECT_EQ(isKORMmonWeekDay((mail / "acc2.dat").c_str(), "Own", (mail / "acc2.dat").c_str(), &mon), 1);
  EXPECT_EQ(isKORMmonWeekDay((mail / "none.dat").c_str(), "Own", nullptr, &mon), -1);
}

TEST_F(CalSchedTest, ABaseCalendarSavedOrRemovedShowsFromTheNextReadScope) {
  // A service reads an entry's settings inside a read scope; the calendar
  // files it looked at in one scope are looked at again in the next.
  struct tm sun = At(2024, 1, 7, 9);
  auto kindNow = [&] {
    int kind = -1;
    EXPECT_EQ(isKORWeekDay("", "", "", &sun, &kind), 1);
    return kind;
  };
  fs::remove(cal_ / "calgrp.000");
  {
    korv::profile::ReadScope scope;
    EXPECT_EQ(kindNow(), 1);  // no base calendar: a working day
    EXPECT_EQ(kindNow(), 1);
  }
  File(cal_ / "calgrp.000", "[WeekDay]\nWeekDay=1,0,0,0,0,0,1\n");
  {
    korv::profile::ReadScope scope;
    EXPECT_EQ(kindNow(), 0);
  }
  fs::remove(cal_ / "calgrp.000");
  {
    korv::profile::ReadScope scope;
    EXPECT_EQ(kindNow(), 1);
  }
  File(cal_ / "calgrp.000", "[WeekDay]\nWeekDay=1,0,0,0,0,0,1\n");
  EXPECT_EQ(kindNow(), 0);  // outside a scope: at once
}
