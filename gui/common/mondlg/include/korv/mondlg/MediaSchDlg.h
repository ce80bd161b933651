// The per-medium schedule dialog: one column of an item's schedule (the
// column of its kind), hour by hour, for weekdays and holidays. OK copies
// the working table into the item's schedule; the other columns pass
// through unchanged.
#pragma once

#include <QDialog>
#include <QString>

#include <memory>

#include "cascdat.h"

class QPushButton;
class QTableWidget;
class QToolButton;

class TfmMediaSchDlg : public QDialog {
  Q_OBJECT
 public:
  TfmMediaSchDlg(QWidget* owner, const QString& mediumName, int column, TKorvSchedule* schedule);
  ~TfmMediaSchDlg() override;

  void OnDayTypeBtnClick(int dayType);
  void btnUseClick();
  void btnNotUseClick();
  void btnOkClick();
  // The grid's mouse-down on a cell (row, column of the grid).
  void gdTableMouseDown(int row, int column);
  // Whether hour h is marked not usable in the shown day type (working table).
  bool IsNotUsable(int hour) const;
  int DayType() const { return dayType_; }
  const TKorvSchedule& WorkSchedule() const { return *work_; }

  QToolButton* btnWeekDay = nullptr;
  QToolButton* btnHoliday = nullptr;
  QPushButton* btnUse = nullptr;
  QPushButton* btnNotUse = nullptr;
  QTableWidget* gdTable = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Mark(bool notUsable);
  void Repaint();

  TKorvSchedule* schedule_;
  std::unique_ptr<TKorvSchedule> work_;
  int column_;
  QString medium_;
  int dayType_ = 0;
};
