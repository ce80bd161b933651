// The launcher's hidden main window: the tray icon with its menu, the
// start-up decisions, the check timer and the switch between define mode
// (schedules editable, no checks) and monitor mode (checks run).
#pragma once

#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <ctime>
#include <functional>
#include <memory>

#include "korv/launcher/controller.h"

namespace korv::traylauncher {

class CLauncherSettingsDlg;
class CProgressDlg;

inline constexpr char kInstanceName[] = "KorvanetraylauncherMutex";
inline constexpr char kMainWinMutex[] = "KorvanemainwinMutex";
inline constexpr char kDefineTip[] = "現在、定義モードです。";
inline constexpr char kMonitorTip[] = "現在、監視モードです。";
inline constexpr char kMainWinRunning[] = "Korvaneが起動しているため、定義操作ができません。Korvaneを終了して下さい";
inline constexpr char kGroupDeleted[] =
    "現在実行中のKorvaneサービスの連絡網グループＩＤは削除されています。ランチャー\n"
    "側も連絡網グループＩＤが削除された最新のデータに更新してよろしいですか ？";
inline constexpr char kGroupUpdated[] =
    "Korvane側の連絡網グループ･連絡網のデータが更新されています。更新されたデータで\n"
    "監視を行うには、Korvaneサービスを再起動してから監視モードを実行して下さい。\n\n"
    "監視モードを実行してよろしいですか ?";

// True while the product's main window program runs.
bool MainWindowRuns();

class CLauncherWnd : public QWidget, public korv::launcher::CLauncherUi {
  Q_OBJECT
 public:
  // clock and sleep as the controller's (null: the real ones).
  explicit CLauncherWnd(std::function<std::time_t()> clock = nullptr, std::function<void(int)> sleep = nullptr);
  ~CLauncherWnd() override;

  // The start-up decisions. False: the launcher ends now with exit code 0.
  bool Create();

  void StartMonitoring();
  void StopMonitoring();
  void OpenSettings();
  void Quit();
  void Check();  // one scheduled check

  // Reached from the settings dialog.
  void StartServiceManually(const std::string& g) { controller_->StartServiceManually(g); }
  void CallNetManually(const std::string& n) { controller_->CallNetManually(n); }
  bool StopService() { return controller_->StopService(); }

  void WaitCursor(bool on) override;
  void ShowProgress(const std::string& text) override;
  void CloseProgress() override;
  void Warn(const std::string& text, const std::string& caption) override;

  korv::launcher::CLauncherStore& Store() { return store_; }
  korv::launcher::CLauncherState& State() { return *state_; }
  korv::launcher::CScheduleModel& Model() { return *model_; }
  CLauncherSettingsDlg* Settings() const { return settings_; }
  QSystemTrayIcon& Icon() { return icon_; }
  QMenu& Menu() { return menu_; }
  int CheckPeriodMs() const { return periodMs_; }
  QTimer& CheckTimer() { return checkTimer_; }
  // The settings dialog due at start-up (nothing scheduled, or overlaps to repair).
  QTimer& StartupTimer() { return startupTimer_; }
  // Emitted when the launcher ends (the start-up dialog or Quit).
 signals:
  void Ended();

 private:
  void ShowSettings(bool repair);
  void StartAtStartup();
  void SetTip(bool monitor);
  void OnActivated(QSystemTrayIcon::ActivationReason reason);

  korv::launcher::CLauncherStore store_;
  std::unique_ptr<korv::launcher::CLauncherState> state_;
  std::unique_ptr<korv::launcher::CScheduleModel> model_;
  std::unique_ptr<korv::launcher::CLauncherController> controller_;
  QPointer<CLauncherSettingsDlg> settings_;
  QPointer<CProgressDlg> progress_;
  bool startedAtStartup_ = false, stopping_ = false, checking_ = false;
  int periodMs_ = 60000;
  QSystemTrayIcon icon_;
  QMenu menu_;
  QTimer checkTimer_;
  QTimer startupTimer_;
  std::function<std::time_t()> clock_;
  std::function<void(int)> sleep_;
};

}  // namespace korv::traylauncher
