// The calendar and schedule that hold for a whole monitor kind
// ("カレンダー・スケジュールの設定"), on the kind's group list, and the start
// of a monitor kind's group editor.
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;
class TKorvCalender;
struct TKorvRecordKind;
class TKorvMonSchedule;

// What the dialog needs of a kind's group list.
struct TKorvMonKindSettings {
  int* CalendarType = nullptr;  // 0 none, 1 individual
  int* ScheduleType = nullptr;
  std::string CalendarFile;     // the kind's calendar and schedule files
  std::string ScheduleFile;
  QString ScheduleTitle;        // the schedule dialog's title: the kind's name
  std::function<void()> SaveCommonSettings;  // writes the two types
  // The kind's common settings: the calendar, the schedule and the types
  // are stored in its turn.
  const TKorvRecordKind* CommonRecord = nullptr;
  // The trap monitor's own values: when NoAutoStart is set the dialog also
  // shows the watching of the trap service and the sending limit.
  struct Trap {
    bool* NoAutoStart = nullptr;
    int32_t* MonitorInterval = nullptr;
    bool* NoNotify = nullptr;
    std::string* MessageForStop = nullptr;
    bool* NoLimitation = nullptr;
  } Trap;
  // The driver, process and service monitors: the seconds between two checks
  // (1-32767) and, where given, the wait after start-up (0-3600). The service
  // monitor's form names the wait after the system's start, checks both
  // numbers on OK and takes the short captions.
  struct Watch {
    int32_t* MonitorInterval = nullptr;
    int32_t* MonWaitTime = nullptr;
    bool Service = false;
  } Watch;
  // The web service monitor's form: the monitor process's priority.
  struct Web {
    int32_t* ProcPriority = nullptr;
  } Web;
  // The power monitor's form: how CPU use is sampled (1-100 samples, 1-60
  // seconds apart), the power units' telnet port (1-65535) and the common
  // way of reading computer figures (0 SNMP, 1 WMI).
  struct Power {
    int* CpuGetCount = nullptr;
    int* CpuGetInterval = nullptr;
    int* AcNetPort = nullptr;
    int* GetComInfoWay = nullptr;
  } Power;
  QString Caption;  // empty: "カレンダー・スケジュールの設定"
  // Asked on every way of closing; false keeps the dialog open.
  std::function<bool(QWidget* owner)> CloseCheck;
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
  // The trap form's input check and enabling.
  bool CheckInput();
  void UpdateNotifyEnabled();
  void UpdateIntervalEnabled();
  void chkNoNotifyClick();
  void btnMessageClick();

  QCheckBox* chkNoLimitation = nullptr;
  QCheckBox* chkNoAutoStart = nullptr;
  QCheckBox* chkNoNotify = nullptr;
  QGroupBox* grpMessage = nullptr;
  QLineEdit* edtMessage = nullptr;
  QPushButton* btnMessage = nullptr;
  QWidget* pnlMonInterval = nullptr;
  QLineEdit* edtMonInterval = nullptr;
  // The up-down's position: the edit's number held to 1-600.
  int MonIntervalPosition() const;
  // The watch values (with Watch.MonitorInterval only).
  class TKorvEditUpDown* udMonInterval = nullptr;
  QLineEdit* edtWaitTime = nullptr;
  class TKorvEditUpDown* udWaitTime = nullptr;
  // The web service form.
  class QComboBox* cbxPrcPri = nullptr;
  // The power monitor form.
  QLineEdit* edtCPUGetCnt = nullptr;
  QLineEdit* edtCPUGetInterval = nullptr;
  QLineEdit* edtAcNetPort = nullptr;
  QRadioButton* optGetComInfoWaySnmp = nullptr;
  QRadioButton* optGetComInfoWayWmi = nullptr;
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
  void done(int result) override;

 private:
  void BuildTrap(class QVBoxLayout* root);
  void BuildWatch(class QVBoxLayout* root);
  void BuildWeb(class QVBoxLayout* root);
  void BuildPower(class QVBoxLayout* root);
  bool IsService() const { return settings_.Watch.MonitorInterval != nullptr && settings_.Watch.Service; }
  bool IsWeb() const { return settings_.Web.ProcPriority != nullptr; }
  bool IsPower() const { return settings_.Power.CpuGetCount != nullptr; }
  TKorvMonKindSettings settings_;
  std::unique_ptr<TKorvCalender> calender_;
  std::unique_ptr<TKorvMonSchedule> schedule_;
  bool calEdited_ = false, schEdited_ = false;
  bool shownTrap_ = false;
};

// Starts <install>/program/<program> with the arguments, detached (own
// process group, reaped). False when it could not be started; the caller
// shows "プログラムの起動に失敗しました".
bool RunGroupEditor(const std::string& program, const std::vector<std::string>& args);
// The editor of the group in the section; a new group gets no argument at
// all, since the editors refuse an empty section. Shows
// "プログラムの起動に失敗しました" when it could not be started.
void StartGroupEditor(const std::string& program, const std::string& section);
// Tests put a launcher of their own here (argument vector in, started out).
extern std::function<bool(const std::vector<std::string>& argv)> KorvGroupEditorLauncher;
