// Checking the positions of a definition on the live camera, one by one or
// in a timed tour.
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include "korv/forms/dialogs.h"
#include "korv/motiongui/motiongui.h"

namespace {
QString U(const char* s) { return QString::fromUtf8(s); }
}

TfmMDMonDispPos::TfmMDMonDispPos(QWidget* owner, bool overlay, std::string driverVersion, std::string driverName,
                                 int camera, CKorvCOM* port, std::vector<TKorvCaminf>* positions)
    : QDialog(owner), Overlay(overlay), DriverName(std::move(driverName)), DriverVersion(std::move(driverVersion)),
      Camera(camera), Port(port), Positions(positions) {
  setObjectName("fmMDMonDispPos");
  setWindowTitle(U("監視位置の確認"));
  auto* top = new QVBoxLayout(this);
  auto* box = new QGroupBox(U("監視位置"), this);
  auto* bl = new QGridLayout(box);
  bl->addWidget(new QLabel(U("監視位置名称:"), box), 0, 0);
  cbxPosName = new QComboBox(box);
  bl->addWidget(cbxPosName, 0, 1);
  auto* vid = new QWidget(box);
  vid->setFixedSize(320, 240);
  pnlVidCap = new TKorvCapturePreview(vid);
  bl->addWidget(vid, 1, 0, 1, 2);
  top->addWidget(box);
  auto* nav = new QHBoxLayout;
  btnBack = new QPushButton(U("前へ"), this);
  btnNext = new QPushButton(U("次へ"), this);
  btnAuto = new QPushButton(U("自動"), this);
  udInterval = new QSpinBox(this);
  udInterval->setRange(1, 60);
  udInterval->setValue(5);
  lbInterval = new QLabel(U("秒 間隔"), this);
  for (QWidget* w : std::initializer_list<QWidget*>{btnBack, btnNext, btnAuto, udInterval, lbInterval}) nav->addWidget(w);
  nav->addStretch();
  btnClose = new QPushButton(U("閉じる"), this);
  nav->addWidget(btnClose);
  top->addLayout(nav);
  stbStatus = new QStatusBar(this);
  stbStatus->setSizeGripEnabled(false);
  top->addWidget(stbStatus);
  timInterval = new QTimer(this);
  timInterval->setSingleShot(true);
  timInterval->setTimerType(Qt::PreciseTimer);
  connect(btnBack, &QPushButton::clicked, this, &TfmMDMonDispPos::btnBackClick);
  connect(btnNext, &QPushButton::clicked, this, &TfmMDMonDispPos::btnNextClick);
  connect(btnAuto, &QPushButton::clicked, this, &TfmMDMonDispPos::btnAutoClick);
  connect(btnClose, &QPushButton::clicked, this, &TfmMDMonDispPos::btnCloseClick);
  connect(cbxPosName, &QComboBox::activated, this, &TfmMDMonDispPos::cbxPosNameChange);
  connect(timInterval, &QTimer::timeout, this, &TfmMDMonDispPos::timIntervalTimer);
}

TfmMDMonDispPos::~TfmMDMonDispPos() { Release(); }

bool TfmMDMonDispPos::FormCreate() {
  if (Port) {
    bool ok = false;
    std::string error;
    link = std::make_unique<TKorvCameraLink>(Port, Camera, ok, error);
    if (!ok) {
      link.reset();
      ShowErrorMessage(U("EVIカメラ操作が行えません。詳細：") + QString::fromStdString(error) +
                       U("\nアプリケーションを終了します"));
      EndRequested = true;
      return false;
    }
  }
  if (Positions) {
    for (const auto& p : *Positions) cbxPosName->addItem(QString::fromStdString(p.Name));
    cbxPosName->setCurrentIndex(Positions->empty() ? -1 : 0);
  }
  return true;
}

void TfmMDMonDispPos::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (shown_) return;
  shown_ = true;
  QMetaObject::invokeMethod(this, [this] { FormShow(); }, Qt::QueuedConnection);
}

void TfmMDMonDispPos::FormShow() {
  const auto drivers = EnumerateCaptureDrivers();
  const int index = FindCaptureDriver(drivers, DriverName, DriverVersion);
  if (index < 0) {
    ShowWarningMessage(U("キャプチャードライバーが見つかりません"));
    EndRequested = true;
  }
  std::string error;
  const bool connected = index >= 0 && pnlVidCap->Connect(drivers[index], error);
  pnlVidCap->SetPreviewRate(connected ? 33 : 0);
  if (index >= 0) stbStatus->showMessage(DriverItemText(drivers[index]).replace(",  ", ",   "));
  if (!connected) {
    ShowWarningMessage(U("ビデオキャプチャドライバーの接続に失敗しました"));
    EndRequested = true;
  } else {
    pnlVidCap->SetOverlay(Overlay);
  }
  bool nav = false;
  if (link) {
    TKorvEVICtrl* c = link->cam.get();
    auto warn = [c](const char* p) { ShowWarningMessage(U(p) + QString::fromStdString(c->LastErrorText())); };
    int power = 0;
    if (!c->AddressSet()) warn("EVIカメラのアドレス設定に失敗しました。詳細：");
    else if (!c->IFClearAll()) warn("EVIカメラのコマンドクリアに失敗しました。詳細：");
    else if ((power = c->GetPower()) < 0) warn("EVIカメラの電源チェックに失敗しました。詳細：");
    else if (power == 0 && !c->SetPower(2)) warn("EVIカメラの電源オンに失敗しました。詳細：");
    else if (!c->WaitInitialized()) warn("EVIカメラのイニシャライズに失敗しました。詳細：");
    else if (!c->MDModeOn()) warn("ＭＤモードＯＮに失敗しました。詳細：");
    else nav = ShowPosition();
  }
  EnableNavigation(nav);
}

bool TfmMDMonDispPos::ShowPosition() {
  if (!link || !Positions || Current < 0 || Current >= static_cast<int>(Positions->size())) return false;
  TKorvEVICtrl* c = link->cam.get();
  const TKorvCaminf& p = (*Positions)[Current];
  auto warn = [c](const char* pre) { ShowWarningMessage(U(pre) + QString::fromStdString(c->LastErrorText())); };
  if (!p.MoveCamera(c)) {
    warn("EVIカメラの設定に失敗しました。詳細：");
    return false;
  }
  if (!c->SelectMDFrame(p.DetectFrame)) {
    warn("");
    return false;
  }
  if (!c->SetDateDisplay(p.DateDisplay)) {
    warn("EVIカメラの日付表示に失敗しました。詳細：");
    return false;
  }
  if (!c->SetTimeDisplay(p.TimeDisplay)) {
    warn("EVIカメラの時刻表示に失敗しました。詳細：");
    return false;
  }
  return true;
}

void TfmMDMonDispPos::EnableNavigation(bool on) {
  const bool enough = Positions && Positions->size() > 1;
  for (QWidget* w : std::initializer_list<QWidget*>{btnNext, btnBack, btnAuto, udInterval, lbInterval, cbxPosName})
    w->setEnabled(on && enough);
}

void TfmMDMonDispPos::btnBackClick() {
  const int n = static_cast<int>(Positions->size());
  Current = Current <= 0 ? n - 1 : Current - 1;
  ShowPosition();
  cbxPosName->setCurrentIndex(Current);
}

void TfmMDMonDispPos::btnNextClick() {
  Step();
  ShowPosition();
  cbxPosName->setCurrentIndex(Current);
}

void TfmMDMonDispPos::Step() {
  const int n = static_cast<int>(Positions->size());
  Current = Current + 1 >= n ? 0 : Current + 1;
}

void TfmMDMonDispPos::cbxPosNameChange(int index) {
  if (index < 0) return;
  Current = index;
  ShowPosition();
}

void TfmMDMonDispPos::btnAutoClick() {
  // The spin box holds a whole number 1..60: a tour cannot start on a bad interval.
  EnableNavigation(false);
  btnClose->setEnabled(false);
  TourStart = Current;
  Step();
  timInterval->start(udInterval->value() * 1000);
}

void TfmMDMonDispPos::timIntervalTimer() {
  timInterval->stop();
  ShowPosition();
  cbxPosName->setCurrentIndex(Current);
  if (Current == TourStart) {
    EnableNavigation(true);
    btnClose->setEnabled(true);
    return;
  }
  Step();
  timInterval->start(udInterval->value() * 1000);
}

void TfmMDMonDispPos::Release() {
  timInterval->stop();
  pnlVidCap->Disconnect();
  if (link) {
    if (link->cam) link->cam->MDModeOff();
    link->Release();
    link.reset();
  }
}

void TfmMDMonDispPos::btnCloseClick() {
  Release();
  QDialog::reject();
}

// Every way of closing releases the camera line as 閉じる does; not while a
// tour runs, as 閉じる itself is then refused.
void TfmMDMonDispPos::reject() {
  if (!btnClose->isEnabled()) return;
  btnCloseClick();
}

void TfmMDMonDispPos::closeEvent(QCloseEvent* e) {
  if (!btnClose->isEnabled()) {
    e->ignore();
    return;
  }
  Release();
  QDialog::closeEvent(e);
}
