// The schedule editors driven by mouse: headings select columns and rows,
// the buttons set the flags, and the grid round-trips through the file.
#include <QAbstractButton>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include "cascdat.h"
#include "forms_test_support.h"
#include "korv/forms/calmain.h"
#include "korv/test/fixture.h"

using formstest::ReadIni;
using korv::DayType;

namespace {

class ScheduleEditorTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  static void ClickColumnHeading(QTableWidget* grid, int column, Qt::KeyboardModifiers mods = {}) {
    QHeaderView* h = grid->horizontalHeader();
    QPoint p(h->sectionViewportPosition(column) + h->sectionSize(column) / 2, h->height() / 2);
    QTest::mouseClick(h->viewport(), Qt::LeftButton, mods, p);
  }
  static void ClickRowHeading(QTableWidget* grid, int row, Qt::KeyboardModifiers mods = {}) {
    QHeaderView* v = grid->verticalHeader();
    QPoint p(v->width() / 2, v->sectionViewportPosition(row) + v->sectionSize(row) / 2);
    QTest::mouseClick(v->viewport(), Qt::LeftButton, mods, p);
  }
  static void ClickCell(QTableWidget* grid, int row, int column, Qt::KeyboardModifiers mods = {}) {
    QRect r = grid->visualRect(grid->model()->index(row, column));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, mods, r.center());
  }
  // The colour the grid paints a cell with.
  static QColor CellColour(QTableWidget* grid, int row, int column) {
    QImage img = grid->viewport()->grab().toImage();
    QRect r = grid->visualRect(grid->model()->index(row, column));
    return img.pixelColor(r.center());
  }
  // The 24 lines of a section as a person reads the file.
  static std::vector<std::string> Lines(const formstest::IniMap& ini, const std::string& section) {
    std::vector<std::string> out;
    for (int h = 0; h < 24; ++h) {
      auto it = ini.find(section);
      if (it == ini.end() || !it->second.count(std::to_string(h))) {
        out.push_back("<missing>");
        continue;
      }
      out.push_back(it->second.at(std::to_string(h)));
    }
    return out;
  }
};

TEST_F(ScheduleEditorTest, NotificationGridRoundTripsThroughTheScheduleFile) {
  const std::string dir = TKorvRegDat::GetScheduleDir();
  const std::string svc = TKorvRegDat::GetServiceScheduleDir();
  // A file with mail off on working days from 0 to 5.
  TKorvSchedule base;
  for (int h = 0; h <= 5; ++h) base.Set(h, 5, DayType::WorkingDay, true);
  SaveScheduleFile(base, "schgrp.001", dir, svc);

  TKorvSchedule sch;
  sch.LoadFromFile(dir + "/schgrp.001");
  TfmSchDlg fm(nullptr, &sch);
  fm.show();
  ASSERT_EQ(fm.gdTable->rowCount(), 24);
  EXPECT_EQ(fm.gdTable->horizontalHeaderItem(4)->text(), "SMS");
  EXPECT_EQ(fm.gdTable->verticalHeaderItem(9)->text(), QString::fromUtf8("  9時"));
  EXPECT_TRUE(fm.sbWeekDay->isChecked());
  EXPECT_EQ(CellColour(fm.gdTable, 3, 5), QColor(Qt::red));

  // Days off: the whole SMS column unusable.
  QTest::mouseClick(fm.sbHoliDay, Qt::LeftButton);
  EXPECT_EQ(fm.CurrentDayType(), DayType::DayOff);
  EXPECT_NE(CellColour(fm.gdTable, 3, 5), QColor(Qt::red));  // the day-off table shows
  ClickColumnHeading(fm.gdTable, 4);
  QTest::mouseClick(fm.btnNotUse, Qt::LeftButton);
  // Working days: hours 1 to 2 of mail usable again, 22 to 23 of desktop not.
  QTest::mouseClick(fm.sbWeekDay, Qt::LeftButton);
  ClickCell(fm.gdTable, 1, 5);
  ClickCell(fm.gdTable, 2, 5, Qt::ShiftModifier);
  QTest::mouseClick(fm.btnUse, Qt::LeftButton);
  ClickRowHeading(fm.gdTable, 22);
  ClickRowHeading(fm.gdTable, 23, Qt::ShiftModifier);
  QTest::mouseClick(fm.btnNotUse, Qt::LeftButton);
  ClickCell(fm.gdTable, 0, 0);  // the selection moves away: the colours show
  QTest::mouseClick(fm.btnNotUse, Qt::LeftButton);  // hour 0 telephone 1 too
  EXPECT_EQ(CellColour(fm.gdTable, 22, 12), QColor(Qt::red));
  EXPECT_NE(CellColour(fm.gdTable, 1, 5), QColor(Qt::red));

  QTest::mouseClick(fm.btnOK, Qt::LeftButton);
  EXPECT_EQ(fm.result(), 1);
  SaveScheduleFile(sch, "schgrp.001", dir, svc);
  EXPECT_EQ(korv::test::ReadFileBytes(dir + "/schgrp.001"), korv::test::ReadFileBytes(svc + "/schgrp.001"));

  auto ini = ReadIni(dir + "/schgrp.001");
  std::vector<std::string> work(24, "0,0,0,0,0,0,0,0,0,0,0,0,0");
  work[0] = "1,0,0,0,0,1,0,0,0,0,0,0,0";
  for (int h : {3, 4, 5}) work[static_cast<size_t>(h)] = "0,0,0,0,0,1,0,0,0,0,0,0,0";
  for (int h : {22, 23}) work[static_cast<size_t>(h)] = "1,1,1,1,1,1,1,1,1,1,1,1,1";
  EXPECT_EQ(Lines(ini, "ScheduleWeekDay"), work);
  EXPECT_EQ(Lines(ini, "ScheduleHoliDay"),
            std::vector<std::string>(24, "0,0,0,0,1,0,0,0,0,0,0,0,0"));

  // A new editor on the file shows the same cells.
  TKorvSchedule loaded;
  loaded.LoadFromFile(svc + "/schgrp.001");
  TfmSchDlg again(nullptr, &loaded);
  again.show();
  ClickCell(again.gdTable, 12, 12);  // keep the selection off the checked cells
  for (int h = 0; h < 24; ++h)
    for (int m = 0; m < 13; ++m) {
      bool off = work[static_cast<size_t>(h)][static_cast<size_t>(2 * m)] == '1';
      if (h == 12 && m == 12) continue;
      EXPECT_EQ(CellColour(again.gdTable, h, m) == QColor(Qt::red), off) << h << "," << m;
    }
  QTest::mouseClick(again.sbHoliDay, Qt::LeftButton);
  EXPECT_EQ(CellColour(again.gdTable, 7, 4), QColor(Qt::red));
  EXPECT_NE(CellColour(again.gdTable, 7, 3), QColor(Qt::red));
}

// Every heading is read whole and every column is in sight: no column is
// narrower than its heading (a narrow one cut "表示ﾎﾞｰﾄﾞ" on both sides),
// and together they fit the grid.
TEST_F(ScheduleEditorTest, EveryHeadingFitsItsColumnAndEveryColumnIsInSight) {
  TfmSchDlg fm(nullptr);
  fm.show();
  QHeaderView* h = fm.gdTable->horizontalHeader();
  const QFontMetrics metrics(h->font());
  int total = 0;
  for (int c = 0; c < fm.gdTable->columnCount(); ++c) {
    const QString text = fm.gdTable->horizontalHeaderItem(c)->text();
    EXPECT_GE(h->sectionSize(c), metrics.horizontalAdvance(text) + 6) << text.toStdString();
    total += h->sectionSize(c);
  }
  EXPECT_LE(total, fm.gdTable->viewport()->width());
  EXPECT_FALSE(fm.gdTable->horizontalScrollBar()->isVisible());
}

TEST_F(ScheduleEditorTest, AllCellsFromTheCornerAndCancelKeepsTheCallersSchedule) {
  TKorvSchedule sch;
  TfmSchDlg fm(nullptr, &sch);
  fm.show();
  QTest::mouseClick(fm.sbHoliDay, Qt::LeftButton);
  auto* corner = fm.gdTable->findChild<QAbstractButton*>();  // the top-left corner
  ASSERT_NE(corner, nullptr);
  QTest::mouseClick(corner, Qt::LeftButton);
  QTest::mouseClick(fm.btnNotUse, Qt::LeftButton);
  for (int h = 0; h < 24; ++h)
    for (int m = 0; m < 13; ++m) {
      EXPECT_TRUE(fm.WorkSchedule().Get(h, m, DayType::DayOff));
      EXPECT_FALSE(fm.WorkSchedule().Get(h, m, DayType::WorkingDay));
    }
  QTest::mouseClick(fm.btnCancel, Qt::LeftButton);
  EXPECT_EQ(fm.result(), 2);
  EXPECT_EQ(sch.Data, TKorvSchedule().Data);
}

TEST_F(ScheduleEditorTest, MonitoringGridRoundTripsThroughTheScheduleFile) {
  const std::string dir = TKorvRegDat::GetScheduleDir();
  TKorvMonSchedule sch;
  sch.Set(0, DayType::WorkingDay, true);
  TfmMonSchDlg fm(nullptr, QString::fromUtf8("ネットワーク監視"), &sch);
  fm.show();
  EXPECT_EQ(fm.windowTitle(), QString::fromUtf8("ネットワーク監視 - スケジュール"));
  EXPECT_EQ(fm.gdTable->columnCount(), 1);
  EXPECT_EQ(fm.gdTable->horizontalHeaderItem(0)->text(), QString::fromUtf8("ネットワーク監視"));
  EXPECT_EQ(fm.gdTable->verticalHeader()->width(), 50);

  // Days off, 7 to 9: not monitored. Working days: 0 monitored again.
  QTest::mouseClick(fm.sbHoliDay, Qt::LeftButton);
  ClickRowHeading(fm.gdTable, 7);
  ClickRowHeading(fm.gdTable, 9, Qt::ShiftModifier);
  QTest::mouseClick(fm.btnNotUse, Qt::LeftButton);
  QTest::mouseClick(fm.sbWeekDay, Qt::LeftButton);
  ClickCell(fm.gdTable, 0, 0);
  QTest::mouseClick(fm.btnUse, Qt::LeftButton);
  ClickCell(fm.gdTable, 20, 0);
  ClickCell(fm.gdTable, 23, 0, Qt::ShiftModifier);
  QTest::mouseClick(fm.btnNotUse, Qt::LeftButton);
  QTest::mouseClick(fm.btnOK, Qt::LeftButton);
  EXPECT_EQ(fm.result(), 1);

  sch.SaveToFile(dir + "/schnet.000");
  auto ini = ReadIni(dir + "/schnet.000");
  std::vector<std::string> work(24, "0"), off(24, "0");
  for (int h = 20; h <= 23; ++h) work[static_cast<size_t>(h)] = "1";
  for (int h = 7; h <= 9; ++h) off[static_cast<size_t>(h)] = "1";
  EXPECT_EQ(Lines(ini, "ScheduleWeekDay"), work);
  EXPECT_EQ(Lines(ini, "ScheduleHoliDay"), off);

  TKorvMonSchedule loaded;
  loaded.LoadFromFile(dir + "/schnet.000");
  TfmMonSchDlg again(nullptr, "x", &loaded);
  again.show();
  ClickCell(again.gdTable, 12, 0);
  for (int h = 0; h < 24; ++h)
    if (h != 12) {
      EXPECT_EQ(CellColour(again.gdTable, h, 0) == QColor(Qt::red), work[static_cast<size_t>(h)] == "1") << h;
    }
  QTest::mouseClick(again.sbHoliDay, Qt::LeftButton);
  for (int h = 0; h < 24; ++h)
    if (h != 12) {
      EXPECT_EQ(CellColour(again.gdTable, h, 0) == QColor(Qt::red), off[static_cast<size_t>(h)] == "1") << h;
    }

  QTest::mouseClick(again.btnCancel, Qt::LeftButton);
  EXPECT_EQ(again.result(), 2);
}

}  // namespace
