// The calendar editor (TfmCalMain with its month-view panels) and the two
// schedule editors: notification schedule (TfmSchDlg, 24 hours x 13 media)
// and monitoring schedule (TfmMonSchDlg, 24 hours x 1). Each works on a copy
// of the caller's object and writes it back only on OK (result 1); Cancel
// gives 2. Saving to disk is the caller's.
#pragma once

#include <QDialog>
#include <QFrame>
#include <QLabel>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "cascdat.h"

class QButtonGroup;
class QComboBox;
class QMenu;
class QPushButton;
class QTableWidget;
class QToolButton;
class QWidget;

// A square cell of the month view.
class TCalPanel : public QLabel {
  Q_OBJECT
 public:
  explicit TCalPanel(QWidget* owner);
  // Red with white text when on, window colours when off.
  void SetHoliday(bool on);

  bool IsOff = false;
  TKorvHoliday* Entry = nullptr;  // the calendar entry the cell stands for
  std::function<void(TCalPanel*)> OnMouseDown;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

// A weekday heading: 0 "日" ... 6 "土".
class TWeekPanel : public TCalPanel {
  Q_OBJECT
 public:
  explicit TWeekPanel(QWidget* owner) : TCalPanel(owner) {}
  void SetWeekday(int weekday);
  int Weekday = 0;
};

// One day of the month; bold marks a date with its own entry.
class TDayPanel : public TCalPanel {
  Q_OBJECT
 public:
  explicit TDayPanel(QWidget* owner) : TCalPanel(owner) {}
  void SetDay(int day);
  void SetNormalFont(bool normal);
  int DayNumber = 1;
  bool NormalFont = true;
  int Column = 0;  // weekday of its column, 0 Sunday
};

inline constexpr int kCalFirstYear = 1998;
inline constexpr int kCalLastYear = 2037;

class TfmCalMain : public QDialog {
  Q_OBJECT
 public:
  explicit TfmCalMain(QWidget* owner);
  TfmCalMain(QWidget* owner, TKorvCalender* calender);
  ~TfmCalMain() override;

  void ShowMonth();
  void LayoutMonth();
  void MarkWeekday(int weekday, bool off);
  void OnWeekPanelClick(TCalPanel* panel);
  void OnDayPanelClick(TCalPanel* panel);

  // Shows the given month (clamped to January 1998 .. December 2037).
  void SetShownMonth(int year, int month);

  const TKorvCalender& WorkCalender() const { return *work_; }
  TDayPanel* DayPanel(int index) const { return dayPanels_[static_cast<size_t>(index)]; }
  TWeekPanel* WeekPanel(int weekday) const { return weekPanels_[static_cast<size_t>(weekday)]; }
  // The visible panel of a day of the shown month (nullptr when none).
  TDayPanel* PanelOfDay(int day) const;
  int BlankCells() const { return blanks_; }

  int ShownYear = 0;
  int ShownMonth = 0;

  QPushButton* btnPrev = nullptr;
  QComboBox* cbxMonth = nullptr;
  QComboBox* cbxYear = nullptr;
  QPushButton* btnNext = nullptr;
  QFrame* pnlBottom = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;

 private:
  void Build();
  void Step(int months);
  void Ok();

  TKorvCalender* given_ = nullptr;
  std::unique_ptr<TKorvCalender> work_;
  std::vector<TDayPanel*> dayPanels_;    // 42, row by row
  std::vector<TWeekPanel*> weekPanels_;  // 7
  int blanks_ = 0;
  bool shownOnce_ = false;
  bool updating_ = false;
};

// The notification schedule editor.
class TfmSchDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TfmSchDlg(QWidget* owner);
  TfmSchDlg(QWidget* owner, TKorvSchedule* schedule);
  ~TfmSchDlg() override;

  // Sets the flags of every selected cell of the current day type.
  void SetSelected(bool off);
  korv::DayType CurrentDayType() const { return dayType_; }
  const TKorvSchedule& WorkSchedule() const { return *work_; }

  QToolButton* sbWeekDay = nullptr;  // "平日"
  QToolButton* sbHoliDay = nullptr;  // "休日"
  QPushButton* btnUse = nullptr;     // "使用可(&U)"
  QPushButton* btnNotUse = nullptr;  // "使用不可(&N)"
  QTableWidget* gdTable = nullptr;   // rows hours 0-23, columns media 0-12
  QMenu* pmTable = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;

 private:
  void Build();
  void Refresh();

  TKorvSchedule* given_ = nullptr;
  std::unique_ptr<TKorvSchedule> work_;
  korv::DayType dayType_ = korv::DayType::WorkingDay;
};

// The monitoring schedule editor.
class TfmMonSchDlg : public QDialog {
  Q_OBJECT
 public:
  TfmMonSchDlg(QWidget* owner, const QString& title, TKorvMonSchedule* schedule);
  ~TfmMonSchDlg() override;

  void SetSelected(bool off);
  korv::DayType CurrentDayType() const { return dayType_; }
  const TKorvMonSchedule& WorkSchedule() const { return *work_; }

  QToolButton* sbWeekDay = nullptr;  // "平日"
  QToolButton* sbHoliDay = nullptr;  // "休日"
  QPushButton* btnUse = nullptr;     // "監視する(&U)"
  QPushButton* btnNotUse = nullptr;  // "監視しない(&N)"
  QTableWidget* gdTable = nullptr;   // rows hours 0-23, one column
  QMenu* pmTable = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;

 private:
  void Build();
  void Refresh();

  TKorvMonSchedule* given_ = nullptr;
  std::unique_ptr<TKorvMonSchedule> work_;
  korv::DayType dayType_ = korv::DayType::WorkingDay;
  QString title_;
};
