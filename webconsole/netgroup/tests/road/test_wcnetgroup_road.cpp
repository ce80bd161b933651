// What GEntry stores reaches the program that acts on it: the real
// alertcore, started by the real korvanesvc (which copies the settings to
// the service folder), holds the call-out of group 001 on a day the group's
// own calendar, written by wcnetgroup, makes a day off whose hours the
// group's schedule closes; on a working day of that calendar it goes out.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "korv/test/webconsole.h"
#include "netdat.h"
#include "road_fixture.h"

namespace {

using namespace roadtest;

std::string Today() {
  time_t now = time(nullptr);
  struct tm tmv {};
  localtime_r(&now, &tmv);
  char key[40];
  std::snprintf(key, sizeof key, "%04d%02d%02d", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday);
  return key;
}

// GEntry for group 001: its own calendar with today as given, its own
// schedule closing every hour of a day off.
int StoreGroup(const fs::path& install, bool todayOff) {
  std::vector<std::string> body = {"NetGrpId=001", "[Settings]", "Title=road", "CalenderType=1", "ScheduleType=1",
                                   "[Calender]", "WeekDay=0,0,0,0,0,0,0", Today() + (todayOff ? "=1" : "=0"),
                                   "[Schedule]"};
  for (int k = 0; k < 48; ++k)
    body.push_back(std::to_string(k) + (k < 24 ? "=0,0,0,0,0,0,0,0,0,0,0,0,0" : "=1,1,1,1,1,1,1,1,1,1,1,1,1"));
  const auto run = korv::test::RunWebProgram(
      install, "wcnetgroup",
      korv::test::WebRequestText({"Subject: _%Korvane_WEBCONSOLE_Message", "From: web@example.org",
                                  "_%Korvane_WEBCONSOLE_REQUEST: GEntry",
                                  "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_7",
                                  "_%Korvane_WEBCONSOLE_RECEIVE: r7.txt"},
                                 body));
  return run.exitCode;
}

TEST_F(Road, AHolidayOfTheStoredGroupCalendarHoldsTheCallOut) {
  WriteNet("Count=1\nEntry0=hanako,2\n");
  ASSERT_EQ(StoreGroup(Inst(), true), 0);
  Start();
  ASSERT_EQ(Dialcmd(), 0);
  ASSERT_TRUE(LogHas("notify_event:Now time is nonotify time.")) << SmainLog();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(Count(DaemonLog(1), "mrb type=30"), 0u) << DaemonLog(1);
  EXPECT_EQ(StoredEntries(), 1u);
  EXPECT_EQ(Stop(), 0);
}

// GEntry while the service runs: the settings reach the service's copy of
// the group file in the same run (the calendar and schedule files too), so
// the running service holds the next call-out; a later GEntry of the title
// alone keeps the calendar and the schedule.
TEST_F(Road, GEntryReachesTheRunningServiceAndATitleAloneKeepsTheRest) {
  WriteNet("Count=1\nEntry0=hanako,2\n");
  Start();
  ASSERT_EQ(StoreGroup(Inst(), true), 0);
  const auto title = korv::test::RunWebProgram(
      Inst(), "wcnetgroup",
      korv::test::WebRequestText({"Subject: _%Korvane_WEBCONSOLE_Message", "From: web@example.org",
                                  "_%Korvane_WEBCONSOLE_REQUEST: GEntry"},
                                 {"NetGrpId=001", "[Settings]", "Title=夜間"}));
  ASSERT_EQ(title.exitCode, 0) << ::testing::PrintToString(title.logLines);
  for (const char* folder : {"lib/group", "service/lib/group"}) {
    TKorvGroup g("001");
    g.LoadSettings((Inst() / folder).string());
    EXPECT_EQ(g.Title, "夜間") << folder;
    EXPECT_EQ(g.CalenderType, 1) << folder;
    EXPECT_EQ(g.ScheduleType, 1) << folder;
  }
  ASSERT_EQ(Dialcmd(), 0);
  ASSERT_TRUE(LogHas("notify_event:Now time is nonotify time.")) << SmainLog();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(Count(DaemonLog(1), "mrb type=30"), 0u) << DaemonLog(1);
  EXPECT_EQ(Stop(), 0);
}

TEST_F(Road, AWorkingDayOfTheStoredGroupCalendarLetsItOut) {
  WriteNet("Count=1\nEntry0=hanako,2\n");
  ASSERT_EQ(StoreGroup(Inst(), false), 0);
  Start();
  ASSERT_EQ(Dialcmd(), 0);
  ASSERT_TRUE(DaemonHas(1, "answered type=30")) << DaemonLog(1) << SmainLog();
  EXPECT_EQ(Count(SmainLog(), "notify_event:Now time is nonotify time."), 0u);
  EXPECT_EQ(Stop(), 0);
}

}  // namespace
