// The IP telephone sub-dialogs.
#include "korv/envwin/ipphoneprop.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <cstring>

#include "bprop_common.h"
#include "korv/forms/dialogs.h"

using namespace envwin;

namespace {

QLineEdit* AddRow(QDialog* dlg, QGridLayout* gl, int row, const char* caption, const char* name, int length,
                  const char* unit = nullptr) {
  auto* label = new QLabel(U(caption), dlg);
  auto* edit = new QLineEdit(dlg);
  edit->setObjectName(name);
  edit->setMaxLength(length);
  SetBuddy(label, edit);
  gl->addWidget(label, row, 0);
  gl->addWidget(edit, row, 1);
  if (unit != nullptr) gl->addWidget(new QLabel(U(unit), dlg), row, 2);
  return edit;
}

// Warns, selects the edit's text and focuses it.
bool RefuseSelected(QLineEdit* edit, const char* text) {
  ShowWarningMessage(U(text));
  edit->selectAll();
  edit->setFocus();
  return false;
}

}  // namespace

void TKorvSipUaValues::ApplyRangeRules() {
  auto rule = [this](Index i, int lo, int hi) {
    if (v[i] < lo || v[i] > hi) v[i] = kDefaults[i];
  };
  rule(RecvWaitTime, 10, 300);
  rule(NetworkRecvWaitTime, 1, 60);
  rule(IntervalBeforeServerSwitch, 0, 60000);
}

std::string CtBoxProductName(int modelCode) {
  char name[32] = {};
  if (KorCsb_GetProductName(modelCode, name, sizeof name) != 0) return {};
  return std::string(name, strnlen(name, sizeof name));
}

// ---------------------------------------------------------------- SIP details

TfmIPPhoneProp::TfmIPPhoneProp(QWidget* owner, TKorvSipUaValues* values)
    : QDialog(owner, DialogFlags()), values_(values) {
  setObjectName("fmIPPhoneProp");
  setModal(true);
  setWindowTitle(U("IP電話通知の詳細設定"));
  auto* top = new QVBoxLayout(this);
  auto* gl = new QGridLayout;
  edtInterval = AddRow(this, gl, 0, "音声ﾃﾞｰﾀ送信間隔:", "edtInterval", 2, "ﾐﾘ秒");
  edtPortMin = AddRow(this, gl, 1, "使用するﾎﾟｰﾄ番号:", "edtPortMin", 5);
  edtPortMax = AddRow(this, gl, 2, "～", "edtPortMax", 5);
  edtMaxIPtelNotify = AddRow(this, gl, 3, "最大同時通知数:", "edtMaxIPtelNotify", 4);
  edtWaitTime = AddRow(this, gl, 4, "INVITE・音声再生間の待機秒数:", "edtWaitTime", 3);
  edtIvlBfrInvTime = AddRow(this, gl, 5, "REGISTER・INVITE間の待機秒数:", "edtIvlBfrInvTime", 4);
  edtCallWaitTime = AddRow(this, gl, 6, "応答タイムアウト秒数:", "edtCallWaitTime", 3);
  edtRecvWaitTime = AddRow(this, gl, 7, "通信ﾀｲﾑｱｳﾄ秒数", "edtRecvWaitTime", 3);
  edtIntervalServerSw = AddRow(this, gl, 8, "VoIPゲートウェイ切り替え時の待ち時間", "edtIntervalServerSw", 2, "秒");
  top->addLayout(gl);
  AddOkCancel(this, top, btnOK, btnCancel);
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  using V = TKorvSipUaValues;
  const auto& v = values_->v;
  edtInterval->setText(QString::number(v[V::SendInterval]));
  edtPortMin->setText(QString::number(v[V::SipOwnPortMin]));
  edtPortMax->setText(QString::number(v[V::SipOwnPortMax]));
  edtMaxIPtelNotify->setText(QString::number(v[V::MaxIPtelNotify]));
  edtWaitTime->setText(QString::number(v[V::WaitTimeBeforePlay]));
  edtIvlBfrInvTime->setText(QString::number(v[V::IntervalBeforeInvite]));
  edtCallWaitTime->setText(QString::number(v[V::RecvWaitTime]));
  edtRecvWaitTime->setText(QString::number(v[V::NetworkRecvWaitTime]));
  edtIntervalServerSw->setText(QString::number(v[V::IntervalBeforeServerSwitch] / 1000));
}

void TfmIPPhoneProp::btnOKClick() {
  auto value = [](QLineEdit* e) { return e->text().trimmed().toInt(); };
  if (!CheckIntegerRange(edtPortMin, 0, 65535, "ポート番号は0から65535の範囲で指定してください")) return;
  if (!CheckIntegerRange(edtPortMax, 0, 65535, "ポート番号は0から65535の範囲で指定してください")) return;
  if (!CheckIntegerRange(edtInterval, 10, 30, "音声データ送信間隔は10から30の範囲で指定してください")) return;
  if (value(edtPortMax) - value(edtPortMin) < 2) {
    edtPortMin->setFocus();
    ShowErrorMessage(U("ポート番号が不正です"));
    return;
  }
  if (!CheckIntegerRange(edtMaxIPtelNotify, 0, 1000, "最大同時通知数は0から1000の範囲で指定してください")) return;
  if (!CheckIntegerRange(edtWaitTime, 0, 300, "INVITE・音声再生間の待機秒数は0から300の範囲で指定してください"))
    return;
  if (!CheckIntegerRange(edtIvlBfrInvTime, 0, 3600, "REGISTER・INVITE間の待機秒数は0から3600の範囲で指定してください"))
    return;
  if (!CheckIntegerRange(edtCallWaitTime, 10, 300, "応答タイムアウト秒数は10から300の範囲で指定してください")) return;
  if (!CheckIntegerRange(edtRecvWaitTime, 1, 60, "通信タイムアウト秒数は1から60の範囲で指定してください")) return;
  if (value(edtCallWaitTime) <= value(edtRecvWaitTime)) {
    edtCallWaitTime->setFocus();
    ShowErrorMessage(U("応答タイムアウト秒数が通信タイムアウト秒数よりも長くなるよう設定してください"));
    return;
  }
  if (!CheckIntegerRange(edtIntervalServerSw, 0, 60,
                         "VoIPゲートウェイ切り替え時の待ち時間は0から60の範囲で指定してください"))
    return;
  using V = TKorvSipUaValues;
  auto& v = values_->v;
  v[V::SendInterval] = value(edtInterval);
  v[V::SipOwnPortMin] = value(edtPortMin);
  v[V::SipOwnPortMax] = value(edtPortMax);
  v[V::MaxIPtelNotify] = value(edtMaxIPtelNotify);
  v[V::WaitTimeBeforePlay] = value(edtWaitTime);
  v[V::IntervalBeforeInvite] = value(edtIvlBfrInvTime);
  v[V::RecvWaitTime] = value(edtCallWaitTime);
  v[V::NetworkRecvWaitTime] = value(edtRecvWaitTime);
  v[V::IntervalBeforeServerSwitch] = value(edtIntervalServerSw) * 1000;
  accept();
}

// ---------------------------------------------------------------- gateway

TfmVgwProp::TfmVgwProp(QWidget* owner, TKorvVgw* gateway) : QDialog(owner, DialogFlags()), gateway_(gateway) {
  setObjectName("fmVgwProp");
  setModal(true);
  setWindowTitle(U("VoIPゲートウェイ情報の設定"));
  auto* top = new QVBoxLayout(this);
  auto* gl = new QGridLayout;
  edtLocation = AddRow(this, gl, 0, "場所(&L)", "edtLocation", 512);
  edtPortNum = AddRow(this, gl, 1, "ポート番号(&P)", "edtPortNum", 5);
  edtPrefixNum = AddRow(this, gl, 2, "アナログ回線発信番号(&X)", "edtPrefixNum", 512);
  chkUseBindAddr = new QCheckBox(U("送信元アドレスを指定する(&S)"), this);
  chkUseBindAddr->setObjectName("chkUseBindAddr");
  gl->addWidget(chkUseBindAddr, 3, 0, 1, 2);
  edtBindAddr = AddRow(this, gl, 4, "送信元アドレス(&A)", "edtBindAddr", 512);
  edtDisplayName = AddRow(this, gl, 5, "表示名(&D)", "edtDisplayName", 512);
  edtUserName = AddRow(this, gl, 6, "電話番号(&N)", "edtUserName", 512);
  edtPassword = AddRow(this, gl, 7, "パスワード(&W)", "edtPassword", 512);
  edtPassword->setEchoMode(QLineEdit::Password);
  cbxRegisterRequired = new QCheckBox(U("定期的にREGISTERを送信する(&R)"), this);
  cbxRegisterRequired->setObjectName("cbxRegisterRequired");
  gl->addWidget(cbxRegisterRequired, 8, 0, 1, 2);
  top->addLayout(gl);
  AddOkCancel(this, top, btnOk, btnCancel);
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(chkUseBindAddr, &QCheckBox::clicked, this, [this] { chkUseBindAddrClick(); });
  const TKorvVgw& g = *gateway_;
  edtLocation->setText(Q(g.ServerAddr));
  edtPortNum->setText(QString::number(g.ServerPort));
  edtPrefixNum->setText(Q(g.PrefixNumber));
  chkUseBindAddr->setChecked(g.UseBindAddr);
  edtBindAddr->setText(Q(g.BindAddr));
  edtDisplayName->setText(Q(g.DisplayName));
  edtUserName->setText(Q(g.UserName));
  edtPassword->setText(Q(g.Password));
  cbxRegisterRequired->setChecked(g.ExeRegist);
  chkUseBindAddrClick();
}

void TfmVgwProp::chkUseBindAddrClick() {
  edtBindAddr->setEnabled(chkUseBindAddr->isChecked());
  edtBindAddr->setBackgroundRole(chkUseBindAddr->isChecked() ? QPalette::Base : QPalette::Button);
}

void TfmVgwProp::btnOkClick() {
  if (edtLocation->text().isEmpty()) return void(RefuseSelected(edtLocation, "場所を指定してください"));
  const QString port = edtPortNum->text();
  if (port.isEmpty()) return void(RefuseSelected(edtPortNum, "ポート番号を指定してください"));
  if (!IsAllDigits(S(port)) || port.toInt() > 65535)
    return void(RefuseSelected(edtPortNum, "ポート番号は0から65535の範囲で指定してください"));
  if (edtUserName->text().isEmpty()) return void(RefuseSelected(edtUserName, "電話番号を指定してください"));
  if (chkUseBindAddr->isChecked() && edtBindAddr->text().isEmpty())
    return void(RefuseSelected(edtBindAddr, "送信元アドレスとして使用するIPアドレスを指定してください"));
  TKorvVgw& g = *gateway_;
  g.ServerAddr = S(edtLocation->text());
  g.ServerPort = static_cast<uint16_t>(port.toInt());
  g.PrefixNumber = S(edtPrefixNum->text());
  g.UseBindAddr = chkUseBindAddr->isChecked();
  g.BindAddr = S(edtBindAddr->text());
  g.DisplayName = S(edtDisplayName->text());
  g.UserName = S(edtUserName->text());
  g.Password = S(edtPassword->text());
  g.ExeRegist = cbxRegisterRequired->isChecked();
  accept();
}

// ---------------------------------------------------------------- CT box

TfmCtbProp::TfmCtbProp(QWidget* owner, TKorvCtb* box, CTBOX_INFORMATION info)
    : QDialog(owner, DialogFlags()), box_(box), info_(info) {
  setObjectName("fmCtbProp");
  setModal(true);
  setWindowTitle(U("CTBXの設定"));
  auto* top = new QVBoxLayout(this);
  auto* gl = new QGridLayout;
  edtId = AddRow(this, gl, 0, "BOXID:", "edtId", 16);
  edtType = AddRow(this, gl, 1, "BOX種別:", "edtType", 32);
  edtStatus = AddRow(this, gl, 2, "状態:", "edtStatus", 16);
  edtChannel = AddRow(this, gl, 3, "機器のチャネル数:", "edtChannel", 8);
  edtLineNum = AddRow(this, gl, 4, "回線契約チャネル数(&N):", "edtLineNum", 5);
  for (QLineEdit* e : {edtId, edtType, edtStatus, edtChannel}) SetEditWritable(e, false);
  top->addLayout(gl);
  AddOkCancel(this, top, btnOk, btnCancel);
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  edtId->setText(QString::number(info_.boxId));
  edtType->setText(Q(CtBoxProductName(info_.cardType)));
  edtStatus->setText(info_.online ? U("オンライン") : U("オフライン"));
  edtChannel->setText(QString::number(info_.lineNum));
  const std::string ip(info_.ipAddress, strnlen(info_.ipAddress, sizeof info_.ipAddress));
  const bool same = box_->Type == static_cast<uint16_t>(info_.cardType) && box_->IPAddress == ip;
  edtLineNum->setText(same ? QString::number(box_->LineNum) : QString("1"));
}

void TfmCtbProp::btnOkClick() {
  if (!CheckIntegerRange(edtLineNum, 1, info_.lineNum, "契約回線数には %d - %dの値を指定して下さい")) return;
  box_->LineNum = static_cast<uint16_t>(edtLineNum->text().trimmed().toInt());
  accept();
}

// ---------------------------------------------------------------- simultaneous calls

TfmCTBOXNotifyProp::TfmCTBOXNotifyProp(QWidget* owner, int32_t* count)
    : QDialog(owner, DialogFlags()), count_(count) {
  setObjectName("fmCTBOXNotifyProp");
  setModal(true);
  setWindowTitle(U("CTBX通知の詳細設定"));
  auto* top = new QVBoxLayout(this);
  auto* gl = new QGridLayout;
  edtNotify = AddRow(this, gl, 0, "同時発信数", "edtNotify", 5);
  top->addLayout(gl);
  AddOkCancel(this, top, btnOk, btnCancel);
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  edtNotify->setText(QString::number(*count_));
}

void TfmCTBOXNotifyProp::btnOkClick() {
  bool ok = false;
  const int v = edtNotify->text().trimmed().toInt(&ok);
  if (!ok) {
    edtNotify->setFocus();
    ShowErrorMessage(U("'%1' は整数ではありません").arg(edtNotify->text()));
    return;
  }
  *count_ = v;
  accept();
}
