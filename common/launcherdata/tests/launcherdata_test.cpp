// The launcher's storage, calendars and model on installations made by the
// real korvinit; group files by the group and net writers of the settings
// programs, calendar files by their calendar writer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cascdat.h"
#include "korv/launcher/model.h"
#include "korv/launcher/store.h"
#include "korv/profile.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "netdat.h"

namespace fs = std::filesystem;
namespace kl = korv::launcher;
using V = std::vector<std::string>;

namespace {

class Launcher : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = std::make_unique<korv::test::TempInstallation>(false);
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    groups_ = (Install() / "lib" / "group").string();
    fs::create_directories(groups_);
    fs::create_directories(Install() / "lib" / "calender");
    // korvinit's own groups are not this test's.
    for (const auto& e : fs::directory_iterator(groups_))
      if (e.path().filename().string().rfind("group.", 0) == 0) fs::remove(e.path());
  }
  const fs::path& Install() const { return inst_->Install(); }
  // A group file as the net group editor saves it: settings, then each net.
  void SaveGroup(const std::string& g, const std::string& title, const std::vector<std::pair<std::string, std::string>>& nets,
                 int calType = 0, const std::string& calRef = "", int age = 0) {
    TKorvGroup grp(g);
    grp.Title = title;
    grp.CalenderType = calType;
    grp.CalenderRef = calRef;
    grp.SaveSettings(groups_);
    const std::string file = grp.GroupFilePath(groups_);
    for (const auto& [id, comment] : nets) {
      TKorvNet n(g);
      n.NetId = id;
      n.FileName = file;
      n.Comment = comment;
      n.Save();
    }
    // Distinct modification times, as separate saves have.
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(100) + std::chrono::minutes(age));
  }
  void SaveCalendar(const std::string& name, const std::array<bool, 7>& off,
                    const std::vector<std::tuple<int, int, int, bool>>& days) {
    TKorvCalender c;
    c.WeekDayOff = off;
    for (const auto& [y, m, d, holiday] : days) {
      auto h = std::make_unique<TKorvHoliday>();
      h->Year = static_cast<int16_t>(y);
      h->Month = static_cast<int16_t>(m);
      h->Day = static_cast<int16_t>(d);
      h->IsHoliday = holiday;
      c.Add(std::move(h));
    }
    c.SaveToFile((Install() / "lib" / "calender" / name).string());
  }
  V Sections(const kl::CLauncherStore& s) { return korv::profile::GetNames(s.ScheduleFile(), std::nullopt, 100000).names; }
  V Keys(const kl::CLauncherStore& s, const std::string& sec) {
    return korv::profile::GetNames(s.ScheduleFile(), sec, 100000).names;
  }
  std::string Value(const kl::CLauncherStore& s, const std::string& sec, const std::string& key) {
    return korv::profile::GetString(s.ScheduleFile(), sec, key, "-", 1025).text;
  }

  std::unique_ptr<korv::test::TempInstallation> inst_;
  std::string groups_;
};

TEST_F(Launcher, GroupFilesAreMirroredIntoTheScheduleFile) {
  SaveGroup("005", "夜間グループ", {{"0001", "当番A"}, {"0002", "当番B"}});
  kl::CLauncherStore s;
  ASSERT_TRUE(s.IsInstalled());
  EXPECT_EQ(s.ScheduleFile(), (Install() / "launcher" / "lancher.txt").string());
  ASSERT_TRUE(s.SyncGroups());
  // The schedule file and the mirrored group file take the installation's
  // mode, not the umask's or the source's.
  for (const fs::path f : {fs::path(s.ScheduleFile()), Install() / "launcher" / "group.005"}) {
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 07777, 0660u) << f;
  }
  EXPECT_EQ(Sections(s), (V{"005", "005****", "0050001", "0050002"}));
  EXPECT_EQ(Keys(s, "005"), (V{"message", "dataType"}));
  EXPECT_EQ(Value(s, "005", "message"), "夜間グループ");
  EXPECT_EQ(Keys(s, "005****"), (V{"0050001", "0050002"}));
  EXPECT_EQ(Value(s, "0050002", "message"), "当番B");
  EXPECT_EQ(s.NetKind("005", "0001"), kl::kNone);

  // A weekly schedule on Tuesday, then kind 0 again: only message and dataType stay.
  s.WriteGroupWeekly("005", "夜間グループ", {0, 0, 1, 0, 0, 0, 0}, 9, true);
  EXPECT_EQ(Value(s, "005", "week"), "0010000");
  EXPECT_EQ(Keys(s, "005"), (V{"message", "dataType", "week", "hour", "systemFlag"}));
  s.WriteGroupNone("005", "夜間グループ");
  EXPECT_EQ(Keys(s, "005"), (V{"message", "dataType"}));
  s.WriteNetDaily("005", "0001", "当番A", {0, 1, 1, 1, 1, 1, 0}, 8, 30);
  korv::profile::WriteString(s.ScheduleFile(), "005", "hour", "");
  EXPECT_EQ(s.GroupInt("005", "hour"), -1);

  // Net 0002 removed and the title changed: its item goes, 0001 keeps its schedule.
  fs::remove(groups_ + "/group.005");
  SaveGroup("005", "夜間", {{"0001", "当番A2"}, {"0003", "当番C"}}, 0, "", 5);
  ASSERT_TRUE(s.SyncGroups());
  EXPECT_EQ(Keys(s, "005****"), (V{"0050001", "0050003"}));
  EXPECT_EQ(Value(s, "005", "message"), "夜間");
  EXPECT_EQ(s.NetKind("005", "0001"), kl::kDaily);
  EXPECT_EQ(Value(s, "0050001", "message"), "当番A2");
  EXPECT_EQ(Value(s, "0050001", "week"), "0111110");
  EXPECT_FALSE(Keys(s, "0050002").size());
  s.DeleteNetItem("005", "0001");
  s.DeleteNetItem("005", "0003");
  EXPECT_EQ(Sections(s), (V{"005"}));

  // A group file gone from the settings: its copy and every section go.
  SaveGroup("006", "予備", {{"0001", "x"}});
  ASSERT_TRUE(s.SyncGroups());
  EXPECT_EQ(s.CountGroups(), 2);
  fs::remove(groups_ + "/group.005");
  ASSERT_TRUE(s.SyncGroups());
  EXPECT_FALSE(fs::exists(Install() / "launcher" / "group.005"));
  EXPECT_EQ(Sections(s), (V{"006", "006****", "0060001"}));

  // A section of another name length makes the file unusable.
  korv::profile::WriteString(s.ScheduleFile(), "00601", "x", "1");
  EXPECT_EQ(s.CountGroups(), -1);
  // No group folder: the mirroring fails.
  fs::remove_all(groups_);
  EXPECT_FALSE(s.SyncGroups());
}

// While a restore is pending (a broken-off restore's plan stands) the
// launcher makes nothing in its folder: no empty schedule file is left for
// the restore's settling to find.
TEST_F(Launcher, NothingOfTheLauncherFolderIsMadeWhileARestoreIsPending) {
  SaveGroup("005", "夜間グループ", {{"0001", "当番A"}});
  fs::remove_all(Install() / "launcher");
  fs::create_directories(Install() / "temp" / "RestorePending");
  korv::test::WriteFileBytes(Install() / "temp" / "RestorePending" / "files.plan", "KORVPLAN1\n");
  kl::CLauncherStore s;
  EXPECT_FALSE(s.SyncGroups());
  EXPECT_FALSE(fs::exists(s.ScheduleFile()));
  EXPECT_FALSE(fs::exists(Install() / "launcher"));
  fs::remove(Install() / "temp" / "RestorePending" / "files.plan");
  EXPECT_TRUE(s.SyncGroups());
  EXPECT_EQ(Value(s, "005", "message"), "夜間グループ");
}

TEST_F(Launcher, CalendarsResolveAndAnswerHolidayQuestions) {
  // Common: Saturdays and Sundays, 1 January 2026 off, Sunday 4 January 2026 a working day.
  SaveCalendar("calgrp.000", {true, false, false, false, false, false, true},
               {{2026, 1, 1, true}, {2026, 1, 4, false}});
  SaveCalendar("calgrp.001", {}, {{2026, 5, 15, true}});
  SaveCalendar("0001.004", {false, false, true, false, false, false, false}, {});
  SaveGroup("001", "own", {{"0001", "a"}}, 1);
  SaveGroup("002", "ref to 001", {}, 2, "001");
  SaveGroup("003", "ref to 002", {}, 2, "002");
  SaveGroup("004", "own missing", {{"0001", "own"}, {"0002", "group's"}}, 1);
  SaveGroup("007", "none", {}, 9);
  kl::CLauncherStore s;
  ASSERT_TRUE(s.SyncGroups());
  ASSERT_TRUE(s.SyncCalendars());
  const std::string dir = (Install() / "launcher").string();
  struct Case {
    std::string g, n, want;
  } cases[] = {{"001", "", dir + "/calgrp.001"},  {"002", "", dir + "/calgrp.001"},
               {"003", "", dir + "/calgrp.000"},  // one level of reference only
               {"004", "", dir + "/calgrp.000"},  {"007", "", ""},
               {"004", "0001", dir + "/calgrp.000"}, {"001", "0001", dir + "/calgrp.001"}};
  for (const auto& c : cases)
    EXPECT_EQ(c.n.empty() ? s.GroupCalendar(c.g) : s.NetCalendar(c.g, c.n), c.want) << c.g << " " << c.n;

  struct Day {
    int y, m, d;
    bool holiday;
  } days[] = {{2026, 1, 1, true}, {2026, 1, 3, true}, {2026, 1, 4, false}, {2026, 1, 5, false}, {2026, 1, 11, true}};
  for (const auto& d : days) EXPECT_EQ(s.IsGroupHoliday("004", d.y, d.m, d.d), d.holiday) << d.d;
  EXPECT_FALSE(s.IsGroupHoliday("007", 2026, 1, 3));
  EXPECT_TRUE(s.CanFallOnDay("001", 15));
  EXPECT_FALSE(s.CanFallOnDay("001", 16));
  EXPECT_TRUE(s.CanFallOnDay("004", 16));  // a calendar with holiday weekdays
  EXPECT_TRUE(s.HasHolidayOnWeekdays("001", {0, 0, 0, 0, 0, 1, 0}));  // 15 May 2026 is a Friday
  EXPECT_FALSE(s.HasHolidayOnWeekdays("001", {0, 0, 0, 0, 1, 0, 0}));
  EXPECT_FALSE(s.ShareHoliday("001", "004"));  // 15 May 2026 is a Friday; 1 January no holiday of 001
  EXPECT_TRUE(s.ShareHoliday("004", "003"));   // the same weekend days
  EXPECT_FALSE(s.ShareHoliday("001", "007"));

  // A calendar removed from the settings disappears from the launcher folder.
  fs::remove(Install() / "lib" / "calender" / "calgrp.001");
  ASSERT_TRUE(s.SyncCalendars());
  EXPECT_FALSE(fs::exists(dir + "/calgrp.001"));
  EXPECT_EQ(s.GroupCalendar("001"), dir + "/calgrp.000");
}

TEST_F(Launcher, OverlapRulesAsATable) {
  SaveCalendar("calgrp.000", {true, false, false, false, false, false, true}, {{2026, 3, 10, true}});
  SaveCalendar("calgrp.009", {}, {{2026, 3, 2, true}});
  SaveGroup("008", "holiday common", {});
  SaveGroup("009", "holiday own", {}, 1);
  kl::CLauncherStore s;
  ASSERT_TRUE(s.SyncGroups());
  ASSERT_TRUE(s.SyncCalendars());
  using Set = std::function<std::optional<std::string>(kl::CScheduleModel&, const std::string&, int)>;
  const kl::Weekdays monday{0, 1, 0, 0, 0, 0, 0}, weekdays{0, 1, 1, 1, 1, 1, 0}, saturday{0, 0, 0, 0, 0, 0, 1};
  auto weekly = [](kl::Weekdays w) { return Set([w](auto& m, auto& g, int h) { return m.SetGroupWeekly(g, "", w, h, false); }); };
  auto daily = [](kl::Weekdays w) { return Set([w](auto& m, auto& g, int h) { return m.SetGroupDaily(g, "", w, h, false); }); };
  auto monthly = [](int d) { return Set([d](auto& m, auto& g, int h) { return m.SetGroupMonthly(g, "", d, h, false); }); };
  auto once = [](int y, int mo, int d) {
    return Set([=](auto& m, auto& g, int h) { return m.SetGroupOnce(g, "", y, mo, d, h, false); });
  };
  auto holiday = Set([](auto& m, auto& g, int h) { return m.SetGroupHoliday(g, "", h, false); });
  struct Case {
    const char* name;
    Set a;
    std::string ga;
    Set b;
    std::string gb;
    int hourB;
    bool conflict;
  } cases[] = {
      {"weekly Monday / monthly 10th, same hour", weekly(monday), "001", monthly(10), "002", 9, true},
      {"weekly Monday / monthly 10th, other hour", weekly(monday), "001", monthly(10), "002", 10, false},
      {"once on a Monday / daily weekdays", once(2026, 3, 2), "001", daily(weekdays), "002", 9, true},
      {"once on a Monday / daily weekdays at 8", once(2026, 3, 2), "001", daily(weekdays), "002", 8, false},
      {"once on a Monday / weekly Saturday", once(2026, 3, 2), "001", weekly(saturday), "002", 9, false},
      {"monthly 10th / monthly 11th", monthly(10), "001", monthly(11), "002", 9, false},
      {"once / once same date", once(2026, 3, 2), "001", once(2026, 3, 2), "002", 9, true},
      {"holiday common / weekly Saturday", holiday, "008", weekly(saturday), "002", 9, true},
      {"holiday common / once on a Tuesday marked off", holiday, "008", once(2026, 3, 10), "002", 9, true},
      {"holiday common / once on a working Monday", holiday, "008", once(2026, 3, 2), "002", 9, false},
      {"holiday common / holiday own (2 March 2026 is no weekend)", holiday, "008", holiday, "009", 9, false},
      {"holiday own / once on its day", holiday, "009", once(2026, 3, 2), "002", 9, true},
      {"holiday own / monthly 2nd", holiday, "009", monthly(2), "002", 9, true},
      {"holiday own / monthly 3rd", holiday, "009", monthly(3), "002", 9, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kl::CScheduleModel m(s);
    ASSERT_EQ(c.a(m, c.ga, 9), std::nullopt);
    const auto got = c.b(m, c.gb, c.hourB);
    EXPECT_EQ(got.has_value(), c.conflict);
    if (got) EXPECT_EQ(*got, c.ga);
    // Kind 0 never conflicts, also for a group not in the model.
    EXPECT_EQ(m.SetGroupNone("099", "x"), std::nullopt);
  }
  // A conflict while changing an existing group keeps its previous schedule.
  kl::CScheduleModel m(s);
  ASSERT_EQ(m.SetGroupMonthly("001", "a", 10, 9, false), std::nullopt);
  ASSERT_EQ(m.SetGroupMonthly("002", "b", 11, 9, false), std::nullopt);
  EXPECT_EQ(m.SetGroupMonthly("002", "b", 10, 9, false), std::optional<std::string>("001"));
  EXPECT_EQ(m.Group("002")->day, 11);
  // A holiday group whose calendar later meets another group's schedule is found.
  ASSERT_EQ(m.SetGroupOnce("003", "c", 2026, 3, 3, 7, false), std::nullopt);
  ASSERT_EQ(m.SetGroupHoliday("008", "h", 7, false), std::nullopt);  // 3 March 2026 is a Tuesday
  EXPECT_EQ(m.FindOverlap(), std::nullopt);
  SaveCalendar("calgrp.000", {true, false, false, false, false, false, true}, {{2026, 3, 3, true}});
  ASSERT_TRUE(s.SyncCalendars());
  EXPECT_EQ(m.FindOverlap(), (std::optional<std::pair<std::string, std::string>>({"003", "008"})));
}

TEST_F(Launcher, LoadTurnsAHolidayWithoutCalendarIntoNone) {
  // Neither calgrp.003 nor the common calendar korvinit makes.
  ASSERT_TRUE(korv::test::RemoveDefaultFile(Install(), "lib/calender/calgrp.000"));
  SaveGroup("003", "休日組", {{"0001", "n1"}}, 1);
  SaveGroup("004", "週組", {{"0001", "n1"}});
  kl::CLauncherStore s;
  kl::CScheduleModel m(s);
  ASSERT_TRUE(kl::Reload(m, s));
  s.WriteGroupHoliday("003", "休日組", 6, true);
  s.WriteNetHoliday("003", "0001", "n1", 6, 15);
  s.WriteGroupWeekly("004", "週組", {0, 1, 0, 0, 0, 0, 0}, 9, true);
  s.WriteNetHourly("004", "0001", "n1", 45);
  korv::profile::WriteString(s.ScheduleFile(), "005", "message", "no kind");
  m.Load(s);
  ASSERT_TRUE(m.HasGroup("003"));
  EXPECT_EQ(m.Group("003")->kind, kl::kNone);
  EXPECT_EQ(Value(s, "003", "dataType"), "0");
  EXPECT_EQ(Value(s, "0030001", "dataType"), "0");
  EXPECT_FALSE(m.HasGroup("005"));  // no kind: left out
  const kl::CGroupSchedule* g = m.Group("004");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->kind, kl::kWeekly);
  EXPECT_TRUE(g->option);
  EXPECT_EQ(g->week, (kl::Weekdays{0, 1, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(g->Net("0001"));
  EXPECT_EQ(g->Net("0001")->kind, kl::kHourly);
  EXPECT_EQ(g->Net("0001")->minute, 45);
  EXPECT_TRUE(m.AnyScheduled());
}

}  // namespace
