// The per-medium schedule dialog: marks one column of one day type, keeps
// the other columns and day types, and writes only on OK.
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>

#include "cascdat.h"
#include "chainedit_test_support.h"
#include "korv/mondlg/MediaSchDlg.h"

using namespace chainedittest;

namespace {

TEST_F(ChainEditTest, PerMediumScheduleMarksOnlyItsColumnAndDay) {
  TKorvSchedule schedule;
  schedule.Set(3, 4, korv::DayType::WorkingDay, true);  // another medium's flag
  const auto before = schedule.Data;
  {
    TfmMediaSchDlg dlg(nullptr, U("メール一括送信"), 5, &schedule);
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), U("メール一括送信 - スケジュール"));
    dlg.gdTableMouseDown(0, 1);  // the column heading: every hour
    dlg.btnNotUse->click();
    dlg.btnCancel->click();
  }
  EXPECT_EQ(schedule.Data, before) << "Cancel writes nothing";
  {
    TfmMediaSchDlg dlg(nullptr, U("メール一括送信"), 5, &schedule);
    dlg.show();
    dlg.gdTableMouseDown(0, 1);
    dlg.btnNotUse->click();
    dlg.OnDayTypeBtnClick(1);
    for (int h = 0; h < 24; ++h) EXPECT_FALSE(dlg.IsNotUsable(h)) << "holidays unchanged " << h;
    dlg.gdTableMouseDown(8, 0);  // the hour heading of 7 o'clock
    dlg.btnNotUse->click();
    dlg.btnOk->click();
  }
  for (int h = 0; h < 24; ++h) {
    EXPECT_TRUE(schedule.Get(h, 5, korv::DayType::WorkingDay)) << h;
    EXPECT_EQ(schedule.Get(h, 5, korv::DayType::DayOff), h == 7) << h;
    EXPECT_FALSE(schedule.Get(h, 6, korv::DayType::WorkingDay)) << h;
  }
  EXPECT_TRUE(schedule.Get(3, 4, korv::DayType::WorkingDay)) << "the other medium's flag passes through";
}

}  // namespace
