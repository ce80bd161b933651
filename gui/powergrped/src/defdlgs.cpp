// The group default dialogs.
#include "korv/powergrped/defdlgs.h"
#include "korv/powergrped/powerctl.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cctype>

#include "Pwrmondat.h"
#include "korv/codec.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/updown.h"
#include "korv/grppages/notifypages.h"
#include "korv/mondlg/okdialog.h"
#include "korv/mondlg/qtext.h"
#include "monhelper.h"

using korv::mondlg::Q;
using korv::mondlg::S;

using korv::powergrped::Combo;
using korv::powergrped::Edit;
using korv::powergrped::Radio;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

int NumberIn(const QLineEdit* e, int lo, int hi, int def) {
  bool ok = false;
  const int v = e->text().trimmed().toInt(&ok);
  return ok && v >= lo && v <= hi ? v : def;
}

// The countdown message a check would refuse is not kept while its block is off.
bool MessageRefused(const QString& text, bool file) {
  return file ? PathContainsReservedName(S(text.trimmed())) : korv::codec::Cp932Size(S(text)) > 256;
}

bool CheckMessage(QLineEdit* msg, bool file) {
  if (!MessageRefused(msg->text(), file)) return true;
  msg->setFocus();
  ShowWarningMessage(file ? U("このファイル名は指定できません") : U("表示メッセージは半角256桁で指定してください。"));
  return false;
}

}  // namespace

QStringList PowerActionItems() { return {U("シャットダウンする"), U("再起動する"), U("起動する")}; }

QStringList ShutdownReasonItems() {
  return {U("その他 (計画済)"), U("その他 (計画外)"), U("ハードウェア: メンテナンス (計画外)"),
          U("ハードウェア: メンテナンス (計画済)"), U("ハードウェア: インストール (計画外)"),
          U("ハードウェア: インストール (計画済)"), U("オペレーティング システム: アップグレード (計画済)"),
          U("オペレーティング システム: 再構成 (計画外)"), U("オペレーティング システム: 再構成 (計画済)"),
          U("アプリケーション: メンテナンス (計画外)"), U("アプリケーション: メンテナンス (計画済)"),
          U("アプリケーション: 応答なし"), U("アプリケーション: 不安定")};
}

// TfmDefMom

TfmDefMom::TfmDefMom(QWidget* owner, TKorvPowermonGrp& group) : QDialog(owner), group_(group) {
  setObjectName("fmDefMom");
  setWindowTitle(U("標準の監視条件を設定"));
  auto* root = new QVBoxLayout(this);
  Page = new QTabWidget(this);
  Page->setObjectName("Page");
  root->addWidget(Page);
  tabPC = new QWidget(Page);
  tabPC->setObjectName("tabPC");
  Page->addTab(tabPC, U("ｺﾝﾋﾟｭｰﾀの監視方法"));
  auto* v = new QVBoxLayout(tabPC);
  auto* lf = new QFormLayout;
  edtPCAccount = Edit(tabPC, "edtPCAccount", 1025);
  edtPCPass = Edit(tabPC, "edtPCPass", 1025);
  edtPCPass->setEchoMode(QLineEdit::Password);
  lf->addRow(U("ﾕｰｻﾞｱｶｳﾝﾄ名(&A):"), edtPCAccount);
  lf->addRow(U("ﾊﾟｽﾜｰﾄﾞ(&P):"), edtPCPass);
  v->addLayout(lf);
  const QStringList range{U("以下"), U("以上")};
  auto row = [&] {
    auto* h = new QHBoxLayout;
    v->addLayout(h);
    return h;
  };
  auto* r1 = row();
  optPCMonTypeState = Radio(tabPC, "監視対象が", "optPCMonTypeState");
  cbxPCMonTypeState = Combo(tabPC, "cbxPCMonTypeState", {U("稼動状態検出時"), U("非稼動状態検出時")});
  r1->addWidget(optPCMonTypeState);
  r1->addWidget(cbxPCMonTypeState);
  r1->addStretch(1);
  auto* r2 = row();
  optPCMonTypeCPU = Radio(tabPC, "CPU使用率が", "optPCMonTypeCPU");
  edtPCMonTypeCPUVal = Edit(tabPC, "edtPCMonTypeCPUVal", 3);
  cbxPCMonTypeCPUValRange = Combo(tabPC, "cbxPCMonTypeCPUValRange", range);
  r2->addWidget(optPCMonTypeCPU);
  r2->addWidget(edtPCMonTypeCPUVal);
  r2->addWidget(new QLabel("%", tabPC));
  r2->addWidget(cbxPCMonTypeCPUValRange);
  r2->addWidget(new QLabel(U("のとき"), tabPC));
  r2->addStretch(1);
  BuildUsageRows(tabPC, v, true);
  auto* r5 = row();
  cbxPCFail = Combo(tabPC, "cbxPCFail", {U("監視条件に一致しない"), U("監視条件に一致する")});
  r5->addWidget(new QLabel(U("ｺﾝﾋﾟｭｰﾀの情報を取得できないとき:"), tabPC));
  r5->addWidget(cbxPCFail);
  r5->addStretch(1);
  btnComInfoWay = new QPushButton(U("詳細設定"), tabPC);
  btnComInfoWay->setObjectName("btnComInfoWay");
  btnComInfoWay->setAutoDefault(false);
  auto* r6 = row();
  r6->addStretch(1);
  r6->addWidget(btnComInfoWay);

  tabAC = new QWidget(Page);
  tabAC->setObjectName("tabAC");
  Page->addTab(tabAC, U("機器の監視方法"));
  auto* af = new QFormLayout(tabAC);
  edtACPass = Edit(tabAC, "edtACPass", 1025);
  edtACPass->setEchoMode(QLineEdit::Password);
  af->addRow(U("ﾊﾟｽﾜｰﾄﾞ(&P):"), edtACPass);
  cbxACMonTypeState = Combo(tabAC, "cbxACMonTypeState", {U("稼動状態検出時"), U("非稼動状態検出時")});
  af->addRow(U("監視対象が"), cbxACMonTypeState);

  root->addLayout(MakeOkCancelRow(this, btnOK, btnCancel));
  InstallPageChangeCheck(Page, [this](QWidget*) { return CheckInput(); });
  // One group of their own: as plain siblings the memory kind's radios (in
  // a child widget) count with them, and a click on the chosen kind would
  // clear it.
  auto* kinds = new QButtonGroup(this);
  for (QRadioButton* r : {optPCMonTypeState, optPCMonTypeCPU, optPCMonTypeMem, optPCMonTypeDisk}) {
    kinds->addButton(r);
    connect(r, &QRadioButton::clicked, this, [this] { SetFormState(); });
  }
  connect(btnComInfoWay, &QPushButton::clicked, this, [this] { btnComInfoWayClick(); });
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfmDefMom::showEvent(QShowEvent* event) {
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
  QDialog::showEvent(event);
}

void TfmDefMom::FormShow() {
  TKorvPowermonGrp& g = group_;
  edtPCAccount->setText(Q(g.DftPc_Account));
  edtPCPass->setText(Q(g.DftPc_Passwrd));
  switch (g.DftPc_MonType) {
    case 0:
    case 1:
      optPCMonTypeState->setChecked(true);
      cbxPCMonTypeState->setCurrentIndex(g.DftPc_MonType);
      break;
    case 2: optPCMonTypeCPU->setChecked(true); break;
    case 4:
    case 5:
      optPCMonTypeMem->setChecked(true);
      (g.DftPc_MonType == 4 ? optMemTypeVir : optMemTypePhy)->setChecked(true);
      break;
    default: optPCMonTypeDisk->setChecked(true);
  }
  for (int* val : {&g.DftPc_CpuVal, &g.DftPc_MemVal, &g.DftPc_DiskVal})
    if (*val < 0 || *val > 100) *val = 20;
  edtPCMonTypeCPUVal->setText(QString::number(g.DftPc_CpuVal));
  cbxPCMonTypeCPUValRange->setCurrentIndex(g.DftPc_CpuValRange == 1 ? 1 : 0);
  LoadUsage(g.DftPc_MemVal, g.DftPc_MemValRange, g.DftPc_DiskVal, g.DftPc_DiskValRange, g.DftPc_DiskDrive);
  cbxPCFail->setCurrentIndex(g.DftPc_CpuFail == 1 ? 1 : 0);
  edtACPass->setText(Q(g.DftAc_Passwrd));
  if (g.DftAc_MonType != 0 && g.DftAc_MonType != 1) g.DftAc_MonType = 0;
  cbxACMonTypeState->setCurrentIndex(g.DftAc_MonType);
  Page->setCurrentWidget(tabPC);
  SetFormState();
}

void TfmDefMom::SetFormState() {
  cbxPCMonTypeState->setEnabled(optPCMonTypeState->isChecked());
  const bool cpu = optPCMonTypeCPU->isChecked(), mem = optPCMonTypeMem->isChecked(),
             disk = optPCMonTypeDisk->isChecked();
  edtPCMonTypeCPUVal->setEnabled(cpu);
  cbxPCMonTypeCPUValRange->setEnabled(cpu);
  EnableUsage(mem, disk);
}

bool TfmDefMom::CheckInput() {
  if (optPCMonTypeCPU->isChecked())
    return CheckIntegerRange(edtPCMonTypeCPUVal, 0, 100, "CPU使用率は %d - %d の値を指定してください");
  if (optPCMonTypeMem->isChecked())
    return CheckIntegerRange(edtPCMonTypeMemVal, 0, 100, "メモリ使用率は %d - %d の値を指定してください");
  if (optPCMonTypeDisk->isChecked())
    return CheckIntegerRange(edtPCMonTypeDiskVal, 0, 100, "ディスク使用率は %d - %d の値を指定してください");
  return true;
}

void TfmDefMom::btnComInfoWayClick() {
  TfmComInfoWay dlg(this, group_);
  dlg.exec();
}

void TfmDefMom::btnOKClick() {
  if (!CheckInput()) return;
  TKorvPowermonGrp& g = group_;
  g.DftPc_Account = S(edtPCAccount->text());
  g.DftPc_Passwrd = S(edtPCPass->text());
  if (optPCMonTypeState->isChecked())
    g.DftPc_MonType = cbxPCMonTypeState->currentIndex();
  else if (optPCMonTypeCPU->isChecked())
    g.DftPc_MonType = 2;
  else if (optPCMonTypeMem->isChecked())
    g.DftPc_MonType = optMemTypeVir->isChecked() ? 4 : 5;
  else
    g.DftPc_MonType = 6;
  g.DftPc_CpuVal = NumberIn(edtPCMonTypeCPUVal, 0, 100, 20);
  g.DftPc_CpuValRange = cbxPCMonTypeCPUValRange->currentIndex();
  StoreUsage(g.DftPc_MemVal, g.DftPc_MemValRange, g.DftPc_DiskVal, g.DftPc_DiskValRange, g.DftPc_DiskDrive);
  g.DftPc_CpuFail = cbxPCFail->currentIndex();
  g.DftAc_Passwrd = S(edtACPass->text());
  g.DftAc_MonType = cbxACMonTypeState->currentIndex();
  accept();
}

// TfmComInfoWay

TfmComInfoWay::TfmComInfoWay(QWidget* owner, TKorvPowermonGrp& group) : QDialog(owner), group_(group) {
  setObjectName("fmComInfoWay");
  setWindowTitle(U("詳細設定"));
  auto* root = new QVBoxLayout(this);
  chkComInfoWay = new QCheckBox(U("監視ｸﾞﾙｰﾌﾟのｺﾝﾋﾟｭｰﾀ情報取得方法を設定する"), this);
  chkComInfoWay->setObjectName("chkComInfoWay");
  root->addWidget(chkComInfoWay);
  gbxGetComInfoWay = new QGroupBox(this);
  gbxGetComInfoWay->setObjectName("gbxGetComInfoWay");
  auto* gv = new QVBoxLayout(gbxGetComInfoWay);
  optGetComInfoWaySnmp =
      Radio(gbxGetComInfoWay, "SNMP(Simple Network Management Protocol) を使用する", "optGetComInfoWaySnmp");
  optGetComInfoWayWmi =
      Radio(gbxGetComInfoWay, "WMI(Windows Management Instrumentation) を使用する", "optGetComInfoWayWmi");
  gv->addWidget(optGetComInfoWaySnmp);
  gv->addWidget(optGetComInfoWayWmi);
  root->addWidget(gbxGetComInfoWay);
  root->addLayout(MakeOkCancelRow(this, btnOK, btnCancel));
  connect(chkComInfoWay, &QCheckBox::toggled, this, [this] { chkComInfoWayClick(); });
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  FormShow();
}

void TfmComInfoWay::FormShow() {
  chkComInfoWay->setChecked(group_.SetGetComInfoWay);
  (group_.GetComInfoWay != 0 ? optGetComInfoWayWmi : optGetComInfoWaySnmp)->setChecked(true);
  chkComInfoWayClick();
}

void TfmComInfoWay::chkComInfoWayClick() {
  optGetComInfoWaySnmp->setEnabled(chkComInfoWay->isChecked());
  optGetComInfoWayWmi->setEnabled(chkComInfoWay->isChecked());
}

void TfmComInfoWay::btnOKClick() {
  group_.SetGetComInfoWay = chkComInfoWay->isChecked();
  group_.GetComInfoWay = optGetComInfoWaySnmp->isChecked() ? 0 : 1;
  accept();
}

// TfmDefPwr

TfmDefPwr::TfmDefPwr(QWidget* owner, TKorvPowermonGrp& group) : QDialog(owner), group_(group) {
  setObjectName("fmDefPwr");
  setWindowTitle(U("標準の電源制御設定"));
  auto* root = new QVBoxLayout(this);
  chkUsePower = new QCheckBox(U("電源制御を行う(&P)"), this);
  chkUsePower->setObjectName("chkUsePower");
  root->addWidget(chkUsePower);
  pnlPower = new QWidget(this);
  auto* pv = new QVBoxLayout(pnlPower);
  pv->addWidget(BuildPcPowerGroup(pnlPower, U("ｺﾝﾋﾟｭｰﾀに対する標準の電源制御")));
  pv->addWidget(BuildAcPowerGroup(pnlPower, U("機器に対する標準の電源制御")));
  root->addWidget(pnlPower);
  root->addLayout(MakeOkCancelRow(this, btnOK, btnCancel));
  connect(chkUsePower, &QCheckBox::toggled, this, [this] { SetFormState(); });
  WireCountdownMessage(this, U("表示メッセージファイルを指定"), [this] { SetFormState(); });
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfmDefPwr::showEvent(QShowEvent* event) {
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
  QDialog::showEvent(event);
}

void TfmDefPwr::FormShow() {
  TKorvPowermonGrp& g = group_;
  cbxPCPwrAction->setCurrentIndex(g.DftPc_PwAction >= 0 && g.DftPc_PwAction <= 2 ? g.DftPc_PwAction : 0);
  cbxPCPwrApp->setCurrentIndex(g.DftPc_PwWaitApp == 1 ? 1 : 0);
  if (g.DftPc_PwShutdownCode < 0 || g.DftPc_PwShutdownCode > 12) g.DftPc_PwShutdownCode = 0;
  cbxPCPwrShdCode->setCurrentIndex(g.DftPc_PwShutdownCode);
  if (g.DftPc_PwWaitTime < 0 || g.DftPc_PwWaitTime > 60) g.DftPc_PwWaitTime = 60;
  edtPCPwrWaitTime->setText(QString::number(g.DftPc_PwWaitTime));
  cbxPCPwrWaitTime->setCurrentIndex(g.DftPc_PwWaitTimeUnit == 1 ? 1 : 0);
  edtPCPwrCdMsg->setText(Q(g.DftPc_PwCntdwnMsg));
  (g.DftPc_PwCntdwnMsgType != 0 ? optPCPwrCdMsg_File : optPCPwrCdMsg_String)->setChecked(true);
  cbxACPwrAction->setCurrentIndex(g.DftAc_PwAction >= 0 && g.DftAc_PwAction <= 2 ? g.DftAc_PwAction : 0);
  {
    const QSignalBlocker b(chkUsePower);
    chkUsePower->setChecked(g.DftUsePowerlib);
  }
  SetFormState();
}

void TfmDefPwr::SetFormState() {
  const bool on = chkUsePower->isChecked();
  pnlPower->setEnabled(on);
  if (on) btnPCPwrCdMsg->setEnabled(optPCPwrCdMsg_File->isChecked());
}

bool TfmDefPwr::CheckInput() {
  if (!chkUsePower->isChecked()) return true;
  if (!CheckIntegerRange(edtPCPwrWaitTime, 0, 60, "待機時間は %d - %d の値を指定してください")) return false;
  return CheckMessage(edtPCPwrCdMsg, optPCPwrCdMsg_File->isChecked());
}

void TfmDefPwr::btnOKClick() {
  if (!CheckInput()) return;
  TKorvPowermonGrp& g = group_;
  const bool on = chkUsePower->isChecked();
  g.DftPc_PwAction = cbxPCPwrAction->currentIndex();
  g.DftPc_PwWaitApp = cbxPCPwrApp->currentIndex();
  g.DftPc_PwShutdownCode = cbxPCPwrShdCode->currentIndex();
  const int wait = NumberIn(edtPCPwrWaitTime, 0, 60, -1);
  if (wait < 0 && !on) cbxPCPwrWaitTime->setCurrentIndex(0);
  g.DftPc_PwWaitTime = wait < 0 ? 60 : wait;
  g.DftPc_PwWaitTimeUnit = cbxPCPwrWaitTime->currentIndex();
  const bool file = optPCPwrCdMsg_File->isChecked();
  if (!on && MessageRefused(edtPCPwrCdMsg->text(), file)) edtPCPwrCdMsg->clear();
  g.DftPc_PwCntdwnMsg = S(edtPCPwrCdMsg->text());
  g.DftPc_PwCntdwnMsgType = file ? 1 : 0;
  g.DftAc_PwAction = cbxACPwrAction->currentIndex();
  g.DftUsePowerlib = on;
  accept();
}
