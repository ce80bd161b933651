// Setting up one monitoring position on the live camera.
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QThread>
#include <QVBoxLayout>

#include <filesystem>

#include "korv/forms/dialogs.h"
#include "korv/motiongui/motiongui.h"
#include "korvdat.h"

namespace {
QString U(const char* s) { return QString::fromUtf8(s); }
constexpr int kFrameAsks = 8;        // 設定 asks for the frame at most this often
constexpr int kFrameAskPauseMs = 100;
}  // namespace

TfmMDMonEVI::TfmMDMonEVI(QWidget* owner, std::string driverVersion, std::string driverName, int camera,
                         CKorvCOM* port, TKorvCaminf* position)
    : QDialog(owner), DriverName(std::move(driverName)), DriverVersion(std::move(driverVersion)), Camera(camera),
      Port(port), Position(position) {
  setObjectName("fmMDMonEVI");
  setWindowTitle(U("監視位置の設定"));
  auto* top = new QGridLayout(this);
  auto* names = new QGridLayout;
  edtName = new QLineEdit(this);
  edtName->setMaxLength(20);
  names->addWidget(BuddyLabel(U("名称(&N):"), edtName, this), 0, 0);
  names->addWidget(edtName, 0, 1);
  edtComment = new QLineEdit(this);
  edtComment->setMaxLength(50);
  names->addWidget(BuddyLabel(U("内容(&C):"), edtComment, this), 1, 0);
  names->addWidget(edtComment, 1, 1);
  top->addLayout(names, 0, 0, 1, 2);
  auto* vid = new QWidget(this);
  vid->setFixedSize(326, 246);
  pnlVidCap = new TKorvCapturePreview(vid);
  pnlVidCap->move(3, 3);
  top->addWidget(vid, 1, 0, 3, 1);

  auto* right = new QVBoxLayout;
  gbxPos = new QGroupBox(U("ポジション(&P):"), this);
  auto* pg = new QGridLayout(gbxPos);
  btnPosUp = new QPushButton(U("↑"), gbxPos);
  btnPosDown = new QPushButton(U("↓"), gbxPos);
  btnPosLeft = new QPushButton(U("←"), gbxPos);
  btnPosRight = new QPushButton(U("→"), gbxPos);
  btnPosHome = new QPushButton(U("中央"), gbxPos);
  pg->addWidget(btnPosUp, 0, 1);
  pg->addWidget(btnPosLeft, 1, 0);
  pg->addWidget(btnPosHome, 1, 1);
  pg->addWidget(btnPosRight, 1, 2);
  pg->addWidget(btnPosDown, 2, 1);
  pg->addWidget(new QLabel(U("ｽﾋﾟｰﾄﾞ"), gbxPos), 3, 0);
  udSpeed = new QSpinBox(gbxPos);
  udSpeed->setRange(1, 20);
  udSpeed->setValue(2);
  pg->addWidget(udSpeed, 3, 1);
  pg->addWidget(new QLabel(U("位置"), gbxPos), 4, 0);
  edtPanPos = new QLineEdit(gbxPos);
  edtTiltPos = new QLineEdit(gbxPos);
  edtPanPos->setReadOnly(true);
  edtTiltPos->setReadOnly(true);
  pg->addWidget(edtPanPos, 4, 1);
  pg->addWidget(edtTiltPos, 4, 2);
  right->addWidget(gbxPos);
  gbxZoom = new QGroupBox(U("ズーム(&Z):"), this);
  auto* zl = new QHBoxLayout(gbxZoom);
  btnZoomTele = new QPushButton(U("望遠"), gbxZoom);
  btnZoomWide = new QPushButton(U("広域"), gbxZoom);
  zl->addWidget(btnZoomTele);
  zl->addWidget(btnZoomWide);
  zl->addWidget(new QLabel(U("ズーム"), gbxZoom));
  edtZoomPos = new QLineEdit(gbxZoom);
  edtZoomPos->setReadOnly(true);
  zl->addWidget(edtZoomPos);
  right->addWidget(gbxZoom);
  gbxBackLight = new QGroupBox(U("逆光補正(&B):"), this);
  auto* bl = new QHBoxLayout(gbxBackLight);
  optBackLightOn = new QRadioButton(U("する"), gbxBackLight);
  optBackLightOff = new QRadioButton(U("しない"), gbxBackLight);
  bl->addWidget(optBackLightOn);
  bl->addWidget(optBackLightOff);
  right->addWidget(gbxBackLight);
  gbxFrame = new QGroupBox(U("検出枠(&F):"), this);
  auto* fl = new QHBoxLayout(gbxFrame);
  optFrame1 = new QRadioButton("1", gbxFrame);
  optFrame2 = new QRadioButton("2", gbxFrame);
  optFrame12 = new QRadioButton(U("1 と 2"), gbxFrame);
  fl->addWidget(optFrame1);
  fl->addWidget(optFrame2);
  fl->addWidget(optFrame12);
  right->addWidget(gbxFrame);
  gbxDisp = new QGroupBox(U("日時表示(&D):"), this);
  auto* dl = new QHBoxLayout(gbxDisp);
  chkDispDate = new QCheckBox(U("日付表示"), gbxDisp);
  chkDispTime = new QCheckBox(U("時刻表示"), gbxDisp);
  dl->addWidget(chkDispDate);
  dl->addWidget(chkDispTime);
  right->addWidget(gbxDisp);
  top->addLayout(right, 1, 1, 3, 1);
  auto* row = new QHBoxLayout;
  btnCapTest = new QPushButton(U("ｷｬﾌﾟﾁｬｰﾃｽﾄ"), this);
  btnMDDetail = new QPushButton(U("詳細設定"), this);
  btnSetPos = new QPushButton(U("設定"), this);
  btnCancel = new QPushButton(U("キャンセル"), this);
  btnSetPos->setDefault(true);
  row->addWidget(btnCapTest);
  row->addWidget(btnMDDetail);
  row->addStretch();
  row->addWidget(btnSetPos);
  row->addWidget(btnCancel);
  top->addLayout(row, 4, 0, 1, 2);
  stbStatus = new QStatusBar(this);
  stbStatus->setSizeGripEnabled(false);
  top->addWidget(stbStatus, 5, 0, 1, 2);

  SetLabelBuddies(this);
  for (QPushButton* b : {btnPosUp, btnPosDown, btnPosLeft, btnPosRight}) {
    connect(b, &QPushButton::pressed, this, [this, b] { OnPanTiltDown(b); });
    connect(b, &QPushButton::released, this, [this, b] { OnPanTiltUp(b); });
  }
  for (QPushButton* b : {btnZoomTele, btnZoomWide}) {
    connect(b, &QPushButton::pressed, this, [this, b] { OnZoomDown(b); });
    connect(b, &QPushButton::released, this, [this, b] { OnZoomUp(b); });
  }
  connect(btnPosHome, &QPushButton::clicked, this, &TfmMDMonEVI::btnPosHomeClick);
  for (QRadioButton* r : {optBackLightOn, optBackLightOff})
    connect(r, &QRadioButton::clicked, this, &TfmMDMonEVI::OnBackLightClick);
  for (QRadioButton* r : {optFrame1, optFrame2, optFrame12})
    connect(r, &QRadioButton::clicked, this, &TfmMDMonEVI::OnFrameClick);
  connect(chkDispDate, &QCheckBox::clicked, this, &TfmMDMonEVI::chkDispDateClick);
  connect(chkDispTime, &QCheckBox::clicked, this, &TfmMDMonEVI::chkDispTimeClick);
  connect(btnCapTest, &QPushButton::clicked, this, &TfmMDMonEVI::btnCapTestClick);
  connect(btnMDDetail, &QPushButton::clicked, this, &TfmMDMonEVI::btnMDDetailClick);
  connect(btnSetPos, &QPushButton::clicked, this, &TfmMDMonEVI::btnSetPosClick);
  connect(btnCancel, &QPushButton::clicked, this, &TfmMDMonEVI::btnCancelClick);
}

TfmMDMonEVI::~TfmMDMonEVI() {
  ReleaseAll(false);
  if (!TempFolder.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(TempFolder, ec);
  }
}

bool TfmMDMonEVI::FormCreate() {
  for (bool& h : held) h = false;
  bool ok = false;
  std::string error;
  link = std::make_unique<TKorvCameraLink>(Port, Camera, ok, error);
  if (!ok) {
    ShowErrorMessage(U("EVIカメラ操作が行えません。詳細：") + QString::fromStdString(error) +
                     U("\nアプリケーションを終了します"));
    link.reset();
    return false;
  }
  return true;
}

void TfmMDMonEVI::Warn(const char* prefix) {
  ShowWarningMessage(U(prefix) + QString::fromStdString(link->cam->LastErrorText()));
}

void TfmMDMonEVI::SetCameraControlsEnabled(bool on) {
  for (QGroupBox* g : {gbxZoom, gbxPos, gbxBackLight, gbxFrame, gbxDisp}) SetControlsEnabled(g, on);
  btnSetPos->setEnabled(on);
  btnCapTest->setEnabled(on);
  btnMDDetail->setEnabled(on);
}

void TfmMDMonEVI::ShowPanTilt() {
  int16_t pan = 0, tilt = 0;
  if (!link->cam->GetPanTiltPos(pan, tilt)) {
    Warn("EVIカメラのポジション取得に失敗しました。詳細：");
    return;
  }
  edtPanPos->setText(QString::number(pan));
  edtTiltPos->setText(QString::number(tilt));
}

void TfmMDMonEVI::ShowZoom() {
  const int z = link->cam->GetZoomPos();
  if (z < 0) Warn("EVIカメラのズーム取得に失敗しました。詳細：");
  edtZoomPos->setText(QString::number(z));
}

void TfmMDMonEVI::FormShow() {
  edtName->setText(QString::fromStdString(Position->Name));
  edtComment->setText(QString::fromStdString(Position->Comment));
  CameraUsable = false;
  const auto drivers = EnumerateCaptureDrivers();
  int index = -1;
  for (size_t i = 0; i < drivers.size(); ++i)
    if (drivers[i].name == DriverName && drivers[i].version == DriverVersion) index = static_cast<int>(i);
  bool camera = link != nullptr;
  if (index < 0) {
    ShowWarningMessage(U("キャプチャードライバーが見つかりません"));
    camera = false;
  } else {
    std::string error;
    const bool connected = pnlVidCap->Connect(drivers[index], error);
    pnlVidCap->SetPreviewRate(connected ? 33 : 0);
    stbStatus->showMessage(DriverItemText(drivers[index]).replace(",  ", ",   "));
    if (!connected) {
      ShowWarningMessage(U("ビデオキャプチャドライバーの接続に失敗しました"));
      camera = false;
    } else {
      pnlVidCap->SetOverlay(true);
    }
  }
  if (camera) {
    TKorvEVICtrl* c = link->cam.get();
    camera = false;
    int power = 0;
    if (!c->AddressSet()) Warn("EVIカメラのアドレス設定に失敗しました。詳細：");
    else if (!c->IFClearAll()) Warn("EVIカメラのコマンドクリアに失敗しました。詳細：");
    else if ((power = c->GetPower()) < 0) Warn("EVIカメラの電源チェックに失敗しました。詳細：");
    else if (power == 0 && !c->SetPower(2)) Warn("EVIカメラの電源オンに失敗しました。詳細：");
    else if (!c->WaitInitialized()) Warn("EVIカメラのイニシャライズに失敗しました。詳細：");
    else if (!Position->MoveCamera(c)) Warn("EVIカメラの設定に失敗しました。詳細：");
    else {
      camera = true;
      ShowPanTilt();
      ShowZoom();
      const int bl = c->GetBackLight();
      if (bl == 255) Warn("EVIカメラの逆光補正情報取得に失敗しました。詳細：");
      else if (bl == 2) optBackLightOn->setChecked(true);
      else if (bl == 3) optBackLightOff->setChecked(true);
      if (!c->MDModeOn()) {
        Warn("ＭＤモードＯＮに失敗しました。詳細：");
      } else {
        // Choices set here go to the camera as a click would send them.
        QRadioButton* f = Position->DetectFrame == 1   ? optFrame1
                          : Position->DetectFrame == 2 ? optFrame2
                          : Position->DetectFrame == 3 ? optFrame12
                                                       : nullptr;
        if (f) {
          f->setChecked(true);
          OnFrameClick();
        }
        chkDispDate->setChecked(Position->DateDisplay);
        chkDispTime->setChecked(Position->TimeDisplay);
        chkDispDateClick();
        chkDispTimeClick();
      }
    }
  }
  CameraUsable = camera;
  SetCameraControlsEnabled(camera);
}

int TfmMDMonEVI::Held(QPushButton* b) const {
  const QPushButton* order[] = {btnPosUp, btnPosDown, btnPosLeft, btnPosRight, btnZoomTele, btnZoomWide};
  for (int i = 0; i < 6; ++i)
    if (order[i] == b) return i;
  return -1;
}

void TfmMDMonEVI::OnPanTiltDown(QPushButton* b) {
  const int h = Held(b);
  if (h < 0 || held[h] || !link) return;
  const int speed = udSpeed->value();
  TKorvEVICtrl* c = link->cam.get();
  bool ok = true;
  const char* text = "";
  if (b == btnPosUp) ok = c->PanTiltUp(speed, speed), text = "EVIカメラの移動(上)に失敗しました。詳細：";
  else if (b == btnPosDown) ok = c->PanTiltDown(speed, speed), text = "EVIカメラの移動(下)に失敗しました。詳細：";
  else if (b == btnPosLeft) ok = c->PanTiltLeft(speed, speed), text = "EVIカメラの移動(左)に失敗しました。詳細：";
  else ok = c->PanTiltRight(speed, speed), text = "EVIカメラの移動(右)に失敗しました。詳細：";
  if (!ok) Warn(text);
  held[h] = true;
}

void TfmMDMonEVI::OnPanTiltUp(QPushButton* b) {
  const int h = Held(b);
  if (h < 0 || !link) return;
  const int speed = udSpeed->value();
  if (!link->cam->PanTiltStop(speed, speed)) Warn("EVIカメラの移動停止に失敗しました。詳細：");
  held[h] = false;
  ShowPanTilt();
}

void TfmMDMonEVI::btnPosHomeClick() {
  if (!link) return;
  if (!link->cam->PanTiltHome()) Warn("EVIカメラの移動(HOME)に失敗しました。詳細：");
  ShowPanTilt();
}

void TfmMDMonEVI::OnZoomDown(QPushButton* b) {
  const int h = Held(b);
  if (h < 0 || held[h] || !link) return;
  if (b == btnZoomTele) {
    if (!link->cam->ZoomTele()) Warn("EVIカメラのズーム(T)に失敗しました。詳細：");
  } else if (!link->cam->ZoomWide()) {
    Warn("EVIカメラのズーム(W)に失敗しました。詳細：");
  }
  held[h] = true;
}

void TfmMDMonEVI::OnZoomUp(QPushButton* b) {
  const int h = Held(b);
  if (h < 0 || !link) return;
  if (!link->cam->ZoomStop()) Warn("EVIカメラのズーム停止に失敗しました。詳細：");
  held[h] = false;
  ShowZoom();
}

void TfmMDMonEVI::OnBackLightClick() {
  if (!link) return;
  if (!link->cam->SetBackLight(optBackLightOn->isChecked())) Warn("EVIカメラの逆光補正に失敗しました。詳細：");
  const int bl = link->cam->GetBackLight();
  if (bl == 255) Warn("EVIカメラの逆光補正情報取得に失敗しました。詳細：");
  else if (bl == 2) optBackLightOn->setChecked(true);
  else if (bl == 3) optBackLightOff->setChecked(true);
}

void TfmMDMonEVI::OnFrameClick() {
  if (!link) return;
  const int n = optFrame1->isChecked() ? 1 : optFrame2->isChecked() ? 2 : optFrame12->isChecked() ? 3 : 0;
  if (!link->cam->SelectMDFrame(n)) ShowWarningMessage(QString::fromStdString(link->cam->LastErrorText()));
}

void TfmMDMonEVI::chkDispDateClick() {
  if (link && !link->cam->SetDateDisplay(chkDispDate->isChecked())) Warn("EVIカメラの日付表示に失敗しました。詳細：");
}

void TfmMDMonEVI::chkDispTimeClick() {
  if (link && !link->cam->SetTimeDisplay(chkDispTime->isChecked())) Warn("EVIカメラの時刻表示に失敗しました。詳細：");
}

void TfmMDMonEVI::btnCapTestClick() {
  // The still picture goes to a private folder of its own, removed with the window.
  if (TempFolder.empty()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "korvmdcap-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      ShowErrorMessage(U("一時フォルダを作成できません"));
      return;
    }
    TempFolder = tmpl;
  }
  const std::string proposed = TempFolder + "/KorMdCap.bmp";
  std::string file;
  if (AskBitmapFile) {
    file = AskBitmapFile(proposed);
  } else {
    QFileDialog dlg(this, QString(), QString::fromStdString(TempFolder), U("ビットマップ (*.bmp)"));
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setDefaultSuffix("bmp");
    dlg.selectFile(QString::fromStdString(proposed));
    if (dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty())
      file = dlg.selectedFiles().front().toStdString();
  }
  if (file.empty()) return;
  std::string error;
  if (pnlVidCap->Connected() && !pnlVidCap->SaveFrameDib(file, error)) {
    ShowWarningMessage(U("キャプチャーに失敗しました。詳細：") + QString::fromStdString(error));
    return;
  }
  TfmDispVidCap disp(this, file);
  disp.exec();
}

void TfmMDMonEVI::btnMDDetailClick() {
  TfmMDDetail dlg(this, Position, link ? link->cam.get() : nullptr);
  dlg.exec();
}

void TfmMDMonEVI::btnSetPosClick() {
  const std::string name = edtName->text().toStdString();
  if (name.empty()) {
    ShowWarningMessage(U("監視位置名称を指定してください"));
    edtName->setFocus();
    return;
  }
  if (!IsValidPositionName(name)) {
    ShowWarningMessage(U("監視位置名称に(\\/:;*?\"<>|_)は指定できません"));
    edtName->setFocus();
    return;
  }
  TKorvEVICtrl* c = link ? link->cam.get() : nullptr;
  if (!Position->ReadFromCamera(c)) {
    if (c) Warn("EVIカメラの情報取得に失敗しました。詳細：");
    ReleaseAll(false);
    reject();
    return;
  }
  // The camera may still answer frame 0 just after a change: ask a few times.
  int frame = 0;
  for (int i = 0; i < kFrameAsks && frame == 0; ++i) {
    if (i > 0) QThread::msleep(kFrameAskPauseMs);
    frame = c->GetMDFrame();
  }
  if (frame <= 0) {
    if (frame == 0) ShowWarningMessage(U("EVIカメラのＭＤ検出枠情報取得に失敗しました。詳細：") +
                                       U("検出枠が設定されていません"));
    else Warn("EVIカメラのＭＤ検出枠情報取得に失敗しました。詳細：");
    ReleaseAll(false);
    reject();
    return;
  }
  Position->DetectFrame = frame;
  Position->Name = name;
  Position->Comment = edtComment->text().toStdString();
  Position->DateDisplay = chkDispDate->isChecked();
  Position->TimeDisplay = chkDispTime->isChecked();
  ReleaseAll(true);
  accept();
}

void TfmMDMonEVI::btnCancelClick() {
  ReleaseAll(false);
  reject();
}

void TfmMDMonEVI::ReleaseAll(bool mdOff) {
  pnlVidCap->Disconnect();
  if (!link) return;
  if (mdOff && link->cam) link->cam->MDModeOff();
  link->Release();
  link.reset();
}

void TfmMDMonEVI::closeEvent(QCloseEvent* e) {
  ReleaseAll(false);
  QDialog::closeEvent(e);
}

void TfmMDMonEVI::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (shown_) return;
  shown_ = true;
  // After the window is on screen, so that its warnings have an owner.
  QMetaObject::invokeMethod(this, [this] { FormShow(); }, Qt::QueuedConnection);
}
