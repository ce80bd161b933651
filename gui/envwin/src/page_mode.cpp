// The GPS receiver page (shown only where GPS is supported) and the
// operation-mode page (production or standby machine of a pair, where the
// other machine is, and the port between the two).
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <optional>

#include "envdata/envutil.h"
#include "envwin_util.h"
#include "iplib.h"
#include "korv/envwin/envdlg.h"
#include "korv/forms/dialogs.h"
#include "korvdat.h"
#include "monhelper.h"

using namespace envwin;

namespace {

// A location typed as host, host:port, [v6] or [v6]:port: the host part,
// or nullopt for a text of no such shape (an empty host, a port that is no
// port number, a stray bracket).
std::optional<std::string> HostOfLocation(const std::string& text) {
  std::string host = text, port;
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string::npos) return std::nullopt;
    const std::string rest = host.substr(close + 1);
    host = host.substr(1, close - 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return std::nullopt;
      port = rest.substr(1);
      if (port.empty()) return std::nullopt;
    }
  } else if (std::count(host.begin(), host.end(), ':') == 1) {
    const size_t colon = host.find(':');
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
    if (port.empty()) return std::nullopt;
  }
  if (host.empty() || host.find_first_of(" \t[]/\\") != std::string::npos) return std::nullopt;
  if (!port.empty()) {
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
      return std::nullopt;
    const int n = std::stoi(port);
    if (n < 1 || n > 65535) return std::nullopt;
  }
  return host;
}

bool SameAddress(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

bool DigitsAboveZero(const QString& text) {
  const std::string t = S(text);
  if (!IsAllDigits(t)) return false;
  bool ok = false;
  const int v = text.toInt(&ok);
  return ok && v > 0;
}

}  // namespace

bool IsOwnHostAddress(const std::string& hostName, const std::string& location) {
  const std::optional<std::string> host = HostOfLocation(location);
  if (!host) return false;
  if (KorvIP_IsIPvSix() && *host == "::1") return true;
  std::vector<std::string> where, own;
  if (!ResolveHostAddresses(*host, where)) return false;
  ResolveHostAddresses(hostName, own);
  for (const std::string& a : where) {
    if (a == "127.0.0.1") return true;
    for (const std::string& o : own)
      if (SameAddress(a, o)) return true;
  }
  return false;
}

void TfmEnvDlg::BuildModePages() {
  {
    QWidget* sheet = Page(EnvPage::GPSReader);
    auto* layout = new QVBoxLayout(sheet);
    chkUseGps = new QCheckBox(U("GPSﾚｼｰﾊﾞを使用する"), sheet);
    chkUseGps->setObjectName("chkUseGps");
    layout->addWidget(chkUseGps);
    grpGPSRead = new QGroupBox(sheet);
    grpGPSRead->setObjectName("grpGPSRead");
    auto* gl = new QGridLayout(grpGPSRead);
    gl->addWidget(new QLabel(U("GPSﾄﾞﾗｲﾊﾞ"), grpGPSRead), 0, 0);
    gl->addWidget(new QLabel(U("所在場所"), grpGPSRead), 0, 1);
    edtDllPath = new QLineEdit(grpGPSRead);
    edtDllPath->setObjectName("edtDllPath");
    btnGpsDllDir = new QPushButton(U("_"), grpGPSRead);
    btnGpsDllDir->setObjectName("btnGpsDllDir");
    btnGpsDllDir->setAutoDefault(false);
    btnGpsDllDir->setFixedWidth(28);
    gl->addWidget(edtDllPath, 0, 2, 1, 2);
    gl->addWidget(btnGpsDllDir, 0, 4);
    auto number = [&](int row, const char* caption, QLineEdit*& edit, const char* editName, QSpinBox*& ud,
                      const char* udName, int maximum) {
      gl->addWidget(new QLabel(U(caption), grpGPSRead), row, 0, 1, 2);
      edit = new QLineEdit(grpGPSRead);
      edit->setObjectName(editName);
      edit->setFixedWidth(60);
      ud = AttachUpDown(edit, udName, 1, maximum);
      gl->addWidget(edit, row, 2);
      gl->addWidget(ud, row, 3);
      gl->addWidget(new QLabel(U("秒"), grpGPSRead), row, 4);
    };
    number(1, "測位間隔", edtGpsInterval, "edtGpsInterval", udGpsInterval, "udGpsInterval", 99);
    number(2, "GPSﾓﾆﾀ表示間隔", edtDispInterval, "edtDispInterval", udDispInterval, "udDispInterval", 32767);
    number(3, "測位ﾃﾞｰﾀ有効時間", edtEffectTime, "edtEffectTime", udEffectTime, "udEffectTime", 32767);
    number(4, "GPSﾚｼｰﾊﾞ監視間隔", edtMonInterval, "edtMonInterval", udMonInterval, "udMonInterval", 32767);
    gl->addWidget(new QLabel(U("測地系"), grpGPSRead), 5, 0, 1, 2);
    cmbGpsArea = new QComboBox(grpGPSRead);
    cmbGpsArea->setObjectName("cmbGpsArea");
    cmbGpsArea->addItems({U("世界測地系"), U("日本測地系")});
    gl->addWidget(cmbGpsArea, 5, 2, 1, 2);
    gl->addWidget(new QLabel(U("地図ｻｲﾄURL"), grpGPSRead), 6, 0, 1, 2);
    edtUrl = new QLineEdit(grpGPSRead);
    edtUrl->setObjectName("edtUrl");
    gl->addWidget(edtUrl, 6, 2, 1, 3);
    layout->addWidget(grpGPSRead);
    layout->addStretch();
    connect(chkUseGps, &QCheckBox::clicked, this, [this] { SetControlsEnabled(grpGPSRead, chkUseGps->isChecked()); });
    connect(btnGpsDllDir, &QPushButton::clicked, this, [this] {
      const QString dir = ChooseFolder(edtDllPath->text());
      if (!dir.isEmpty()) edtDllPath->setText(dir);
    });
    SetPageRoutines(EnvPage::GPSReader, {.load = [this] { LoadGpsPage(); },
                                         .validate = [this] { return CheckGpsPage(); },
                                         .store = [this] { StoreGpsPage(); }});
  }

  QWidget* sheet = Page(EnvPage::Mode);
  auto* layout = new QVBoxLayout(sheet);
  chkStandby = new QCheckBox(U("このKorvaneは待機用で使用する(&P)"), sheet);
  chkStandby->setObjectName("chkStandby");
  layout->addWidget(chkStandby);
  pnlPara = new QWidget(sheet);
  pnlPara->setObjectName("pnlPara");
  auto* pl = new QHBoxLayout(pnlPara);
  auto* mainLabel = new QLabel(U("本番機の場所(&M):"), pnlPara);
  edtMainKorv = new QLineEdit(pnlPara);
  edtMainKorv->setObjectName("edtMainKorv");
  SetBuddy(mainLabel, edtMainKorv);
  pl->addSpacing(20);
  pl->addWidget(mainLabel);
  pl->addWidget(edtMainKorv, 1);
  layout->addWidget(pnlPara);
  chkRealPart = new QCheckBox(U("このKorvaneは本番用で使用する"), sheet);
  chkRealPart->setObjectName("chkRealPart");
  layout->addWidget(chkRealPart);
  pnlRealPart = new QWidget(sheet);
  pnlRealPart->setObjectName("pnlRealPart");
  auto* rl = new QHBoxLayout(pnlRealPart);
  auto* ownLabel = new QLabel(U("自局の場所(&I):"), pnlRealPart);
  edtOwnPlace = new QLineEdit(pnlRealPart);
  edtOwnPlace->setObjectName("edtOwnPlace");
  SetBuddy(ownLabel, edtOwnPlace);
  rl->addSpacing(20);
  rl->addWidget(ownLabel);
  rl->addWidget(edtOwnPlace, 1);
  layout->addWidget(pnlRealPart);
  auto* port = new QHBoxLayout;
  lbPortNo = new QLabel(U("ﾎﾟｰﾄ番号(&N):"), sheet);
  lbPortNo->setObjectName("lbPortNo");
  edtPortNo = new QLineEdit(sheet);
  edtPortNo->setObjectName("edtPortNo");
  edtPortNo->setFixedWidth(80);
  SetBuddy(lbPortNo, edtPortNo);
  port->addWidget(lbPortNo);
  port->addWidget(edtPortNo);
  port->addStretch();
  layout->addLayout(port);
  layout->addStretch();
  connect(chkStandby, &QCheckBox::clicked, this, [this] { chkStandbyClick(); });
  connect(chkRealPart, &QCheckBox::clicked, this, [this] { chkStandbyClick(); });
  SetPageRoutines(EnvPage::Mode, {.load = [this] { LoadModePage(); },
                                  .validate = [this] { return CheckModePage(); },
                                  .store = [this] { StoreModePage(); }});
}

bool TfmEnvDlg::GpsSupported() const { return option_ && option_->GpsReader && option_->GpsReader->IsSupported(); }

void TfmEnvDlg::LoadGpsPage() {
  if (!GpsSupported()) return;
  const TKorvGpsReader& g = *option_->GpsReader;
  chkUseGps->setChecked(g.GPSused);
  edtDllPath->setText(Q(g.DriverDllPath));
  int interval = 5;
  try {
    interval = g.GetInterval();
  } catch (const std::exception&) {
  }
  SetUpDown(edtGpsInterval, udGpsInterval, interval);
  SetUpDown(edtDispInterval, udDispInterval, g.MonitorCycle);
  SetUpDown(edtEffectTime, udEffectTime, g.CancelLimitTime);
  SetUpDown(edtMonInterval, udMonInterval, g.USBconnectionRetryCycle);
  cmbGpsArea->setCurrentIndex(g.GPS_Area == "G001" ? 0 : 1);
  edtUrl->setText(Q(g.GPSposition_URL));
  SetControlsEnabled(grpGPSRead, chkUseGps->isChecked());
}

bool TfmEnvDlg::CheckGpsPage() {
  if (!GpsSupported() || !chkUseGps->isChecked()) return true;
  if (TrimBlanks(edtDllPath->text()).isEmpty()) {
    ShowWarningMessage(U("GPSﾄﾞﾗｲﾊﾞ所在場所を指定してください"));
    edtDllPath->setFocus();
    return false;
  }
  if (!CheckIntegerRange(edtGpsInterval, 1, 99, "測位間隔には%d - %d の値を指定してください")) return false;
  const std::pair<QLineEdit*, const char*> atLeastOne[] = {
      {edtDispInterval, "GPSﾓﾆﾀ表示間隔には%1 以上の値を指定してください"},
      {edtEffectTime, "測位ﾃﾞｰﾀ有効時間には%1 以上の値を指定してください"},
      {edtMonInterval, "GPSﾚｼｰﾊﾞ監視間隔には%1 以上の値を指定してください"},
  };
  for (const auto& [edit, message] : atLeastOne) {
    if (DigitsAboveZero(edit->text())) continue;
    ShowWarningMessage(U(message).arg(1));
    edit->setFocus();
    return false;
  }
  return true;
}

void TfmEnvDlg::StoreGpsPage() {
  if (!GpsSupported()) return;
  TKorvGpsReader& g = *option_->GpsReader;
  g.GPSused = chkUseGps->isChecked();
  g.DriverDllPath = S(edtDllPath->text());
  g.SetInterval(edtGpsInterval->text().trimmed().toInt());
  g.MonitorCycle = edtDispInterval->text().trimmed().toInt();
  g.CancelLimitTime = edtEffectTime->text().trimmed().toInt();
  g.USBconnectionRetryCycle = edtMonInterval->text().trimmed().toInt();
  g.GPS_Area = cmbGpsArea->currentIndex() == 0 ? "G001" : "G003";
  g.GPSposition_URL = S(edtUrl->text());
}

void TfmEnvDlg::chkStandbyClick() {
  const bool standby = chkStandby->isChecked(), real = chkRealPart->isChecked();
  SetControlsEnabled(pnlPara, standby);
  SetControlsEnabled(pnlRealPart, real);
  chkRealPart->setEnabled(!standby);
  chkStandby->setEnabled(!real);
  lbPortNo->setEnabled(standby || real);
  edtPortNo->setEnabled(standby || real);
}

void TfmEnvDlg::LoadModePage() {
  const TKorvOption& o = *option_;
  if (o.UseParallel) {
    chkStandby->setChecked(o.UseStandby);
    chkRealPart->setChecked(!o.UseStandby);
  }
  edtMainKorv->setText(Q(o.MainKorvAddr));
  std::string own = o.OwnAddr;
  if (TrimBlanks(std::string_view(own)).empty()) GetLocalIpAddress(own);
  edtOwnPlace->setText(Q(own));
  edtPortNo->setText(Q(o.PortNo));
  chkStandbyClick();
}

bool TfmEnvDlg::CheckModePage() {
  auto refuse = [](QLineEdit* edit, const char* text) {
    edit->setFocus();
    ShowWarningMessage(U(text));
    return false;
  };
  if (chkStandby->isChecked()) {
    if (TrimBlanks(edtMainKorv->text()).isEmpty()) return refuse(edtMainKorv, "本番機の場所を指定してください");
    std::string host;
    GetLocalHostName(host);
    if (IsOwnHostAddress(host, S(edtMainKorv->text())))
      return refuse(edtMainKorv, "自局のﾏｼﾝ名およびIPｱﾄﾞﾚｽは指定できません");
  }
  if (chkRealPart->isChecked() && TrimBlanks(edtOwnPlace->text()).isEmpty())
    return refuse(edtOwnPlace, "自局の場所を指定してください");
  if (!chkStandby->isChecked() && !chkRealPart->isChecked()) return true;
  const QString port = TrimBlanks(edtPortNo->text());
  if (port.isEmpty()) return refuse(edtPortNo, "ﾎﾟｰﾄ番号を指定してください");
  const bool agentInUse = TKorvRegDat::GetConsolierUsed() == 1 || TKorvRegDat::GetConsolierUsedBak() == 1;
  if (agentInUse && IsDeskAgentPort(S(port))) {
    ShowWarningMessage(U("このﾎﾟｰﾄ番号は既に使用されています\n別のﾎﾟｰﾄ番号を指定してください"));
    edtPortNo->setFocus();
    return false;
  }
  return true;
}

void TfmEnvDlg::StoreModePage() {
  TKorvOption& o = *option_;
  o.UseStandby = chkStandby->isEnabled() && chkStandby->isChecked();
  o.MainKorvAddr = S(edtMainKorv->text());
  o.OwnAddr = chkRealPart->isChecked() ? S(edtOwnPlace->text()) : std::string();
  o.UseParallel = chkRealPart->isChecked() || chkStandby->isChecked();
  if (o.UseParallel) o.PortNo = S(edtPortNo->text());
}
