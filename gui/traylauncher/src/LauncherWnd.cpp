#include "korv/traylauncher/LauncherWnd.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QEventLoop>
#include <QStyle>
#include <QTimer>

#include "korv/forms/dialogs.h"
#include "korv/sync.h"
#include "korv/traylauncher/SettingsDlg.h"
#include "korv/traylauncher/SmallDlgs.h"

namespace korv::traylauncher {

namespace kl = korv::launcher;

bool MainWindowRuns() { return korv::NamedMutex::Exists(kMainWinMutex); }

CLauncherWnd::CLauncherWnd(std::function<std::time_t()> clock, std::function<void(int)> sleep)
    : QWidget(nullptr, Qt::Tool), clock_(std::move(clock)), sleep_(std::move(sleep)) {
  // The service's start and stop are waited for with the window's events
  // going on (its menu, its boxes), not with the window frozen.
  if (!sleep_)
    sleep_ = [](int ms) {
      QEventLoop loop;
      QTimer::singleShot(ms, &loop, &QEventLoop::quit);
      loop.exec();
    };
  setObjectName("TrayIconHandler");
  setWindowTitle("TrayIconHandler");
  icon_.setIcon(QApplication::style()->standardIcon(QStyle::SP_ComputerIcon));
  QAction* open = menu_.addAction("スケジュール定義(&D)");
  open->setObjectName("mnuDefine");
  QFont bold = open->font();
  bold.setBold(true);
  open->setFont(bold);
  menu_.setDefaultAction(open);
  QAction* quit = menu_.addAction("Korvane自動ランチャーの停止(&Q)");
  quit->setObjectName("mnuQuit");
  connect(open, &QAction::triggered, this, [this] { OpenSettings(); });
  connect(quit, &QAction::triggered, this, [this] { Quit(); });
  connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) { OnActivated(r); });
  checkTimer_.setSingleShot(true);
  startupTimer_.setSingleShot(true);
  connect(&checkTimer_, &QTimer::timeout, this, [this] { Check(); });
}

CLauncherWnd::~CLauncherWnd() {
  checkTimer_.stop();
  icon_.hide();
}

bool CLauncherWnd::Create() {
  if (!store_.IsInstalled()) {
    LauncherBox("Korvaneはインストールされていません。自動ランチャーを終了します。", Buttons::Ok);
    return false;
  }
  // One check a minute at least (the start and call-out intervals' step): a
  // missing or longer value checks every minute.
  const int watch = store_.WatchingTime();
  periodMs_ = watch > 0 && watch < 60 ? watch * 1000 : 60000;
  state_ = std::make_unique<kl::CLauncherState>(store_);
  model_ = std::make_unique<kl::CScheduleModel>(store_);
  if (store_.ScheduleFileExists())
    model_->Load(store_);
  else
    kl::Reload(*model_, store_);
  controller_ = std::make_unique<kl::CLauncherController>(*model_, *state_, store_, *this, clock_, sleep_);

  const std::string running = store_.ReadServiceGroup();
  if (!running.empty()) {
    if (store_.GroupFileExists(running) || !model_->HasGroup(running) ||
        LauncherBox(kGroupDeleted, Buttons::YesNo)) {
      kl::Reload(*model_, store_);
      state_->keepDeletedGroup = false;
    } else {
      state_->keepDeletedGroup = true;
    }
    state_->currentGroup = running;
    state_->takenOver = true;
  } else {
    kl::Reload(*model_, store_);
    state_->keepDeletedGroup = false;
  }

  bool dialogDue = false;
  if (model_->AnyScheduled()) {
    state_->monitorMode = true;
    if (model_->FindOverlap()) {
      state_->monitorMode = false;
      SetTip(false);
      icon_.show();
      connect(&startupTimer_, &QTimer::timeout, this, [this] { ShowSettings(true); });
      startupTimer_.start(0);
      dialogDue = true;
    }
  } else {
    while (MainWindowRuns())
      if (!LauncherBox(kMainWinRunning, Buttons::OkCancel)) return false;
    state_->monitorMode = false;
    SetTip(false);
    icon_.show();
    connect(&startupTimer_, &QTimer::timeout, this, [this] {
      state_->startupDefine = true;
      ShowSettings(false);
      if (!model_->AnyScheduled() && state_->startupDefine) Quit();
    });
    startupTimer_.start(0);
    dialogDue = true;
  }
  if (!dialogDue) {
    if (!state_->keepDeletedGroup && !running.empty() && !store_.IsServiceGroupUnchanged(running) &&
        !LauncherBox(kGroupUpdated, Buttons::OkCancel)) {
      state_->monitorMode = false;
      if (running.empty() || !model_->HasGroup(running)) state_->currentGroup.clear();
    }
    SetTip(state_->monitorMode);
    icon_.show();
    if (state_->monitorMode) {
      StartAtStartup();
      startedAtStartup_ = true;
    }
  }
  return true;
}

void CLauncherWnd::SetTip(bool monitor) { icon_.setToolTip(QString::fromUtf8(monitor ? kMonitorTip : kDefineTip)); }

void CLauncherWnd::StartAtStartup() {
  state_->firstCheck = true;
  SetTip(true);
  checkTimer_.start(0);
  store_.PutLog("監視モード開始");
}

void CLauncherWnd::StartMonitoring() {
  stopping_ = false;
  if (!startedAtStartup_) {
    const std::string running = store_.ReadServiceGroup();
    if (!running.empty()) state_->currentGroup = running;
  }
  state_->firstCheck = true;
  SetTip(true);
  store_.PutLog("監視モード開始");
  Check();
}

void CLauncherWnd::StopMonitoring() {
  SetTip(false);
  stopping_ = true;
  checkTimer_.stop();
  store_.PutLog("監視モード停止");
}

void CLauncherWnd::Check() {
  checking_ = true;
  const std::string before = store_.ReadServiceGroup();
  controller_->Tick();
  const std::string after = store_.ReadServiceGroup();
  if (settings_) {
    if (!after.empty()) {
      settings_->SetIdLabel(QString::fromStdString(after));
      settings_->SetDescription("Korvaneサービスは起動中");
      if (after != before && after == state_->currentGroup) settings_->SelectGroup(state_->currentGroup);
    } else {
      settings_->SetIdLabel("");
      settings_->SetDescription("Korvaneサービスは未起動");
    }
  }
  if (!stopping_) checkTimer_.start(periodMs_);
  checking_ = false;
}

void CLauncherWnd::ShowSettings(bool repair) {
  CLauncherSettingsDlg dlg(*model_, *state_, store_, *this, repair);
  settings_ = &dlg;
  dlg.exec();
  settings_ = nullptr;
}

void CLauncherWnd::OpenSettings() {
  if (model_ && !settings_) ShowSettings(false);
}

void CLauncherWnd::Quit() {
  if (state_ && state_->monitorMode) StopMonitoring();
  icon_.hide();
  close();
  emit Ended();
}

void CLauncherWnd::OnActivated(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::Trigger:
      activateWindow();
      break;
    case QSystemTrayIcon::DoubleClick:
      activateWindow();
      OpenSettings();
      break;
    case QSystemTrayIcon::Context:
      if (!settings_) menu_.popup(QCursor::pos());
      break;
    default:
      break;
  }
}

void CLauncherWnd::WaitCursor(bool on) {
  if (on)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QApplication::restoreOverrideCursor();
}

void CLauncherWnd::ShowProgress(const std::string& text) {
  CloseProgress();
  progress_ = new CProgressDlg(QString::fromStdString(text), settings_);
  progress_->show();
  QCoreApplication::processEvents();
}

void CLauncherWnd::CloseProgress() {
  if (progress_) progress_->close();
  progress_ = nullptr;
}

void CLauncherWnd::Warn(const std::string& text, const std::string& caption) {
  (void)caption;  // every launcher box carries the same caption
  LauncherBox(QString::fromStdString(text), Buttons::Ok, settings_);
}

}  // namespace korv::traylauncher
