// The calendar editor driven by mouse clicks: what it shows, what it saves.
#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <map>

#include "cascdat.h"
#include "forms_test_support.h"
#include "korv/forms/calmain.h"
#include "korv/test/fixture.h"

namespace chr = std::chrono;
using formstest::ReadIni;

namespace {

class CalendarEditorTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  static void Click(QWidget* w) {
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton);
  }
  // Day -> (shown as off, shown bold) for every visible day of the shown month.
  static std::map<int, std::pair<bool, bool>> Shown(const TfmCalMain& fm) {
    std::map<int, std::pair<bool, bool>> out;
    for (int i = 0; i < 42; ++i) {
      TDayPanel* p = fm.DayPanel(i);
      if (p->isHidden()) continue;
      EXPECT_EQ(p->text().toInt(), p->DayNumber);
      out[p->DayNumber] = {p->IsOff, p->font().bold()};
    }
    return out;
  }
  static int Weekday(int y, int m, int d) {
    return static_cast<int>(
        chr::weekday{chr::sys_days{chr::year{y} / chr::month{static_cast<unsigned>(m)} / d}}.c_encoding());
  }
};

TEST_F(CalendarEditorTest, MarksDaysOffAndTheSavedFilesHoldWhatTheFormShowed) {
  TKorvCalender cal;
  cal.WeekDayOff[0] = true;  // Sundays off
  TfmCalMain fm(nullptr, &cal);
  fm.show();
  fm.SetShownMonth(2024, 6);  // June 2024 begins on a Saturday

  Click(fm.WeekPanel(6));        // every Saturday off
  Click(fm.PanelOfDay(12));      // Wednesday 12th off
  Click(fm.PanelOfDay(15));      // Saturday 15th a working day after all
  Click(fm.btnNext);             // July
  ASSERT_EQ(fm.ShownMonth, 7);
  Click(fm.PanelOfDay(1));       // Monday 1st off
  Click(fm.PanelOfDay(7));       // Sunday 7th a working day
  auto july = Shown(fm);
  Click(fm.btnPrev);
  auto june = Shown(fm);
  EXPECT_TRUE(june[12].first && june[12].second);
  EXPECT_TRUE(!june[15].first && june[15].second);
  EXPECT_TRUE(june[22].first && !june[22].second);  // a Saturday by the weekly rule

  // Nothing reaches the caller's calendar before OK.
  EXPECT_FALSE(cal.WeekDayOff[6]);
  EXPECT_EQ(cal.Count(), 0);
  Click(fm.btnOK);
  EXPECT_EQ(fm.result(), 1);
  EXPECT_TRUE(cal.WeekDayOff[6]);

  const std::string dir = TKorvRegDat::GetCalenderDir();
  const std::string svc = TKorvRegDat::GetServiceCalenderDir();
  SaveCalenderFile(cal, "calgrp.001", dir, svc);
  const auto file = std::filesystem::path(dir) / "calgrp.001";
  const auto copy = std::filesystem::path(svc) / "calgrp.001";
  ASSERT_TRUE(std::filesystem::exists(copy));
  EXPECT_EQ(korv::test::ReadFileBytes(file), korv::test::ReadFileBytes(copy));

  auto ini = ReadIni(file);
  EXPECT_EQ(ini["WeekDay"]["WeekDay"], "1,0,0,0,0,0,1");
  std::map<std::string, std::string> days{
      {"20240612", "1"}, {"20240615", "0"}, {"20240701", "1"}, {"20240707", "0"}};
  EXPECT_EQ(ini["Days"], days);

  // Every day the form showed follows from the file: its key, else its weekday.
  for (auto& [month, shown] : {std::pair{6, june}, std::pair{7, july}}) {
    for (auto& [day, look] : shown) {
      char key[16];
      std::snprintf(key, sizeof key, "2024%02d%02d", month, day);
      bool off;
      if (days.count(key))
        off = days[key] == "1";
      else
        off = ini["WeekDay"]["WeekDay"][static_cast<size_t>(2 * Weekday(2024, month, day))] == '1';
      EXPECT_EQ(look.first, off) << key;
      EXPECT_EQ(look.second, days.count(key) == 1) << key;
    }
  }

  // Read back into a new editor: the same picture.
  TKorvCalender loaded;
  loaded.LoadFromFile(copy.string());
  TfmCalMain again(nullptr, &loaded);
  again.show();
  again.SetShownMonth(2024, 6);
  EXPECT_EQ(Shown(again), june);
  again.SetShownMonth(2024, 7);
  EXPECT_EQ(Shown(again), july);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(again.WeekPanel(i)->IsOff, i == 0 || i == 6) << i;
}

TEST_F(CalendarEditorTest, MonthLayout) {
  TfmCalMain fm(nullptr);
  fm.show();
  struct Case {
    int year, month, blanks, days;
  };
  for (Case c : {Case{2024, 9, 0, 30},    // begins on a Sunday: no blank cell
                 Case{2015, 2, 0, 28},    // common February from a Sunday: four rows
                 Case{2024, 2, 4, 29},    // leap year
                 Case{2000, 2, 2, 29},    // leap by the 400 rule
                 Case{2100 - 63, 12, 2, 31},  // December 2037
                 Case{2022, 10, 6, 31}}) {    // six rows
    fm.SetShownMonth(c.year, c.month);
    int visible = 0;
    for (int i = 0; i < 42; ++i) visible += fm.DayPanel(i)->isHidden() ? 0 : 1;
    EXPECT_EQ(fm.BlankCells(), c.blanks) << c.year << "/" << c.month;
    EXPECT_EQ(visible, c.days) << c.year << "/" << c.month;
    EXPECT_EQ(fm.cbxYear->currentText(), QString("%1年").arg(c.year));
    EXPECT_EQ(fm.cbxMonth->currentText(), QString("%1月").arg(c.month));
    EXPECT_EQ(fm.DayPanel(c.blanks)->text(), "1");
  }
  // Headings
  const char* names[] = {"日", "月", "火", "水", "木", "金", "土"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(fm.WeekPanel(i)->text(), QString::fromUtf8(names[i]));
  EXPECT_EQ(fm.cbxYear->count(), 40);
  EXPECT_EQ(fm.cbxYear->itemText(0), "1998年");
}

TEST_F(CalendarEditorTest, NavigationStopsAtTheEndsOfTheRange) {
  TfmCalMain fm(nullptr);
  fm.show();
  fm.SetShownMonth(1998, 2);
  EXPECT_TRUE(fm.btnPrev->isEnabled());
  Click(fm.btnPrev);
  EXPECT_EQ(fm.ShownYear, 1998);
  EXPECT_EQ(fm.ShownMonth, 1);
  EXPECT_FALSE(fm.btnPrev->isEnabled());

  fm.SetShownMonth(2037, 11);
  Click(fm.btnNext);
  EXPECT_EQ(fm.ShownMonth, 12);
  EXPECT_FALSE(fm.btnNext->isEnabled());

  fm.SetShownMonth(2023, 12);
  Click(fm.btnNext);
  EXPECT_EQ(fm.ShownYear, 2024);
  EXPECT_EQ(fm.ShownMonth, 1);
  Click(fm.btnPrev);
  EXPECT_EQ(fm.ShownYear, 2023);
  EXPECT_EQ(fm.ShownMonth, 12);

  // Choosing from the lists, as a person would with the keyboard.
  fm.cbxMonth->setFocus();
  QTest::keyClick(fm.cbxMonth, Qt::Key_Up);
  EXPECT_EQ(fm.ShownMonth, 11);
  QTest::keyClick(fm.cbxYear, Qt::Key_Down);
  EXPECT_EQ(fm.ShownYear, 2024);
  EXPECT_EQ(fm.ShownMonth, 11);

  // Years outside the range show its ends.
  fm.SetShownMonth(2050, 5);
  EXPECT_EQ(fm.ShownYear, 2037);
  EXPECT_EQ(fm.ShownMonth, 12);
  fm.SetShownMonth(1990, 5);
  EXPECT_EQ(fm.ShownYear, 1998);
  EXPECT_EQ(fm.ShownMonth, 1);
}

TEST_F(CalendarEditorTest, DatesFollowTheirWeekdayAgainWhenClickedBack) {
  TKorvCalender cal;
  TfmCalMain fm(nullptr, &cal);
  fm.show();
  fm.SetShownMonth(2024, 6);
  Click(fm.WeekPanel(6));
  TDayPanel* sat8 = fm.PanelOfDay(8);
  TDayPanel* sat15 = fm.PanelOfDay(15);
  ASSERT_TRUE(sat8->IsOff);

  Click(sat8);  // a red Saturday turns white, bold, with a working-day entry
  EXPECT_FALSE(sat8->IsOff);
  EXPECT_TRUE(sat8->font().bold());
  ASSERT_EQ(fm.WorkCalender().Count(), 1);
  EXPECT_FALSE(fm.WorkCalender()[0]->IsHoliday);

  // Switching Saturdays back on leaves the 8th alone: it has an entry.
  Click(fm.WeekPanel(6));
  EXPECT_FALSE(sat15->IsOff);
  Click(fm.WeekPanel(6));
  EXPECT_TRUE(sat15->IsOff);
  EXPECT_FALSE(sat8->IsOff);

  Click(sat8);  // back to the weekday rule: entry gone, regular font
  EXPECT_TRUE(sat8->IsOff);
  EXPECT_FALSE(sat8->font().bold());
  EXPECT_EQ(fm.WorkCalender().Count(), 0);

  // Clicked twice on a working weekday: off, then the entry goes again.
  TDayPanel* wed = fm.PanelOfDay(5);
  Click(wed);
  EXPECT_TRUE(wed->IsOff);
  EXPECT_EQ(fm.WorkCalender().Count(), 1);
  Click(wed);
  EXPECT_FALSE(wed->IsOff);
  EXPECT_EQ(fm.WorkCalender().Count(), 0);
}

TEST_F(CalendarEditorTest, CancelLeavesTheCallersCalendarAlone) {
  TKorvCalender cal;
  auto e = std::make_unique<TKorvHoliday>(2024, 3, 20);
  e->IsHoliday = true;
  cal.Add(std::move(e));
  TfmCalMain fm(nullptr, &cal);
  fm.show();
  fm.SetShownMonth(2024, 3);
  EXPECT_TRUE(fm.PanelOfDay(20)->IsOff);
  EXPECT_TRUE(fm.PanelOfDay(20)->font().bold());
  Click(fm.PanelOfDay(20));
  Click(fm.WeekPanel(3));
  Click(fm.btnCancel);
  EXPECT_EQ(fm.result(), 2);
  ASSERT_EQ(cal.Count(), 1);
  EXPECT_TRUE(cal[0]->IsHoliday);
  EXPECT_FALSE(cal.WeekDayOff[3]);

  // Escape is Cancel too.
  TfmCalMain esc(nullptr, &cal);
  esc.show();
  QTest::keyClick(&esc, Qt::Key_Escape);
  EXPECT_EQ(esc.result(), 2);
}

}  // namespace
