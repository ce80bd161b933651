// The calendar and schedule that hold for a whole monitor kind
// ("カレンダー・スケジュールの設定"), on the kind's group list, and the start
// of a monitor kind's group editor.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QPushButton;
class QRadioButton;
class TKorvCalender;
class TKorvMonSchedule;

// What the dialog needs of a kind's group list.
struct TKorvMonKindSettings {
  int* CalendarType = nullptr;  // 0 none, 1 individual
  int* ScheduleType = nullptr;
  std::string CalendarFile;     // the kind's calendar and schedule files
  std::string ScheduleFile;
  QString ScheduleTitle;        // the schedule dialog's title: the kind's name
  std::function<void()> SaveCommonSettings;  // writes the two types
};

class TfmMonProp : public QDialog {
  Q_OBJECT
 public:
  TfmMonProp(QWidget* owner, TKorvMonKindSettings settings);
  ~TfmMonProp() override;

  void OnCalOption();
  void OnSchOption();
  void btnSetCalClick();
  void btnSetSchClick();
  void btnOKClick();

  QRadioButton* optCalNone = nullptr;
  QRadioButton* optCalSet = nullptr;
  QPushButton* btnSetCal = nullptr;
  QRadioButton* optSchNone = nullptr;
  QRadioButton* optSchSet = nullptr;
  QPushButton* btnSetSch = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TKorvMonKindSettings settings_;
  std::unique_ptr<TKorvCalender> calender_;
  std::unique_ptr<TKorvMonSchedule> schedule_;
  bool calEdited_ = false, schEdited_ = false;
};

// Starts <install>/program/<program> with the arguments, detached (own
// process group, reaped). False when it could not be started; the caller
// shows "プログラムの起動に失敗しました".
bool RunGroupEditor(const std::string& program, const std::vector<std::string>& args);
// Tests put a launcher of their own here (argument vector in, started out).
extern std::function<bool(const std::vector<std::string>& argv)> KorvGroupEditorLauncher;
