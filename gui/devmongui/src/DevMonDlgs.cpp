// The watched-service and watched-modem dialogs and the modem notification
// page check.
#include "korv/devmongui/DevMonDlgs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QRadioButton>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "korv/forms/dialogs.h"
#include "korv/mondlg/qtext.h"
#include "dlghelp.h"
#include "isarelaylib/isarelaylib.h"
#include "monhelper.h"

using korv::mondlg::Q;
using korv::mondlg::S;
using korv::mondlg::TrimBlanks;

using devmondlg::Edit;
using devmondlg::List;
using devmondlg::Radio;
using devmondlg::Refuse;
using devmondlg::Select;

TfmServiceEntryDlg::TfmServiceEntryDlg(QWidget* owner, TKorvDevMonItemService& item)
    : TKorvOkDialog(owner), item_(item) {
  setObjectName("fmServiceEntryDlg");
  setWindowTitle(QStringLiteral("監視ｻｰﾋﾞｽの設定"));
  auto* top = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  edtComment = Edit(this, "edtComment");
  edtIPAddress = Edit(this, "edtIPAddress");
  edtPortNo = Edit(this, "edtPortNo");
  edtPassword = Edit(this, "edtPassword");
  edtPassword->setEchoMode(QLineEdit::Password);
  form->addRow(QStringLiteral("説明(&C):"), edtComment);
  form->addRow(QStringLiteral("ｱﾄﾞﾚｽ(&A):"), edtIPAddress);
  form->addRow(QStringLiteral("ﾎﾟｰﾄ番号(&N):"), edtPortNo);
  form->addRow(QStringLiteral("ﾊﾟｽﾜｰﾄﾞ(&P):"), edtPassword);
  top->addLayout(form);
  chkFirstNotify = new QCheckBox(QStringLiteral("監視開始時の稼動状態を通知する"), this);
  chkFirstNotify->setObjectName("chkFirstNotify");
  top->addWidget(chkFirstNotify);
  AddOkCancel(this);
  btnOK->setText(QStringLiteral("設定"));
  layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void TfmServiceEntryDlg::showEvent(QShowEvent* e) {
  TKorvOkDialog::showEvent(e);
  CenterOnOwner(this);
  edtComment->setText(Q(item_.Comment));
  edtIPAddress->setText(Q(item_.Address));
  edtPortNo->setText(Q(item_.PortNo));
  edtPassword->setText(Q(item_.Password.empty() ? std::string() : TKorvCrypt().Decode(item_.Password)));
  chkFirstNotify->setChecked(item_.FirstNotify);
}

bool TfmServiceEntryDlg::CheckInput() {
  if (TrimBlanks(edtIPAddress->text()).isEmpty())
    return Refuse(edtIPAddress, "監視するKorvaneサービスのアドレスを指定してください");
  if (TrimBlanks(edtPortNo->text()).isEmpty())
    return Refuse(edtPortNo, "監視するKorvaneサービスのポート番号を指定してください");
  if (edtIPAddress->text().contains('_')) return Refuse(edtIPAddress, "アドレスに _ (アンダーバー) は使用できません");
  if (!IsAllDigits(S(edtPortNo->text()))) return Refuse(edtPortNo, "ポート番号には数字を指定してください");
  return true;
}

void TfmServiceEntryDlg::StoreInput() {
  item_.Comment = S(edtComment->text());
  item_.Address = S(edtIPAddress->text());
  item_.PortNo = S(edtPortNo->text());
  item_.Password = TKorvCrypt().Encode(S(edtPassword->text()));
  item_.FirstNotify = chkFirstNotify->isChecked();
}


TfmPlampEntryDlg::TfmPlampEntryDlg(QWidget* owner, TKorvDevMonItemPlamp& item) : TKorvOkDialog(owner), item_(item) {
  setObjectName("fmPlampEntryDlg");
  setWindowTitle(QStringLiteral("監視ﾊﾟﾄﾗﾝﾌﾟの設定"));
  grpKind_ = new QButtonGroup(this);
  grpCvt_ = new QButtonGroup(this);
  grpRelay_ = new QButtonGroup(this);
  auto* top = new QVBoxLayout(this);
  auto* head = new QFormLayout;
  edtComment = Edit(this, "edtComment");
  head->addRow(QStringLiteral("説明(&F):"), edtComment);
  top->addLayout(head);
  auto* gbx = new QGroupBox(QStringLiteral("監視ﾊﾟﾄﾗﾝﾌﾟ(&L):"), this);
  gbx->setObjectName("gbxPlampLocate");
  auto* g = new QVBoxLayout(gbx);
  optLocalPlamp = Radio(gbx, "optLocalPlamp", "ﾛｰｶﾙﾊﾟﾄﾗﾝﾌﾟ(&R)", grpKind_, 0);
  g->addWidget(optLocalPlamp);
  pnlLocalPlamp = new QWidget(gbx);
  pnlLocalPlamp->setObjectName("pnlLocalPlamp");
  auto* local = new QFormLayout(pnlLocalPlamp);
  QStringList ports{QStringLiteral("標準のﾎﾟｰﾄ")};
  for (int i = 1; i <= 16; ++i) ports << QString("COM%1").arg(i);
  cbxComPort = List(pnlLocalPlamp, "cbxComPort", ports);
  local->addRow(QStringLiteral("ﾎﾟｰﾄ名(&O):"), cbxComPort);
  g->addWidget(pnlLocalPlamp);
  optConverterPlamp = Radio(gbx, "optConverterPlamp", "ｺﾝﾊﾞｰﾀﾊﾟﾄﾗﾝﾌﾟ(&V)", grpKind_, 1);
  g->addWidget(optConverterPlamp);
  pnlConverterPlamp = new QWidget(gbx);
  pnlConverterPlamp->setObjectName("pnlConverterPlamp");
  auto* conv = new QGridLayout(pnlConverterPlamp);
  lbConverterType = new QLabel(QStringLiteral("ｺﾝﾊﾞｰﾀ種別(&T):"), pnlConverterPlamp);
  pnlConverterType = new QWidget(pnlConverterPlamp);
  pnlConverterType->setObjectName("pnlConverterType");
  auto* cvt = new QHBoxLayout(pnlConverterType);
  optCvt_QVR57DK = Radio(pnlConverterType, "optCvt_QVR57DK", "QV-R57DK", grpCvt_, 1);
  optCvt_PHN3FBR = Radio(pnlConverterType, "optCvt_PHN3FBR", "PHN-3FB/R, NHシリーズ", grpCvt_, 2);
  optCvt_Keiko = Radio(pnlConverterType, "optCvt_Keiko", "ISA社製信号灯", grpCvt_, 3);
  for (QWidget* w : {static_cast<QWidget*>(optCvt_QVR57DK), static_cast<QWidget*>(optCvt_PHN3FBR),
                     static_cast<QWidget*>(optCvt_Keiko)})
    cvt->addWidget(w);
  edtIPAddress = Edit(pnlConverterPlamp, "edtIPAddress");
  lbPortNo = new QLabel(QStringLiteral("ﾎﾟｰﾄ番号(&P):"), pnlConverterPlamp);
  edtPortNo = Edit(pnlConverterPlamp, "edtPortNo");
  lbUserName = new QLabel(QStringLiteral("ﾕｰｻﾞ名(&U):"), pnlConverterPlamp);
  edtUserName = Edit(pnlConverterPlamp, "edtUserName");
  edtUserName->setMaxLength(16);
  lbPassword = new QLabel(QStringLiteral("ﾊﾟｽﾜｰﾄﾞ(&W):"), pnlConverterPlamp);
  edtPassword = Edit(pnlConverterPlamp, "edtPassword");
  edtPassword->setMaxLength(512);
  edtPassword->setEchoMode(QLineEdit::Password);
  SetBuddy(lbConverterType, optCvt_QVR57DK);
  SetBuddy(lbPortNo, edtPortNo);
  SetBuddy(lbUserName, edtUserName);
  SetBuddy(lbPassword, edtPassword);
  conv->addWidget(lbConverterType, 0, 0);
  conv->addWidget(pnlConverterType, 0, 1);
  conv->addWidget(BuddyLabel(QStringLiteral("IPｱﾄﾞﾚｽ(&A):"), edtIPAddress, pnlConverterPlamp), 1, 0);
  conv->addWidget(edtIPAddress, 1, 1);
  conv->addWidget(lbPortNo, 2, 0);
  conv->addWidget(edtPortNo, 2, 1);
  conv->addWidget(lbUserName, 3, 0);
  conv->addWidget(edtUserName, 3, 1);
  conv->addWidget(lbPassword, 4, 0);
  conv->addWidget(edtPassword, 4, 1);
  g->addWidget(pnlConverterPlamp);
  auto* rest = new QGridLayout;
  lbRelayType = new QLabel(QStringLiteral("ﾘﾚｰ種別(&E):"), gbx);
  pnlRelayType = new QWidget(gbx);
  pnlRelayType->setObjectName("pnlRelayType");
  auto* rel = new QHBoxLayout(pnlRelayType);
  optRelayData6 = Radio(pnlRelayType, "optRelayData6", "ﾃﾞｰﾀｼｯｸｽ社製", grpRelay_, 1);
  optRelayPatlite = Radio(pnlRelayType, "optRelayPatlite", "ﾊﾟﾄﾗｲﾄ社製", grpRelay_, 2);
  rel->addWidget(optRelayData6);
  rel->addWidget(optRelayPatlite);
  lbChannelNo = new QLabel(QStringLiteral("ﾁｬﾝﾈﾙ番号(&C):"), gbx);
  QStringList channels{QStringLiteral("設定しない")};
  for (int i = 1; i <= 8; ++i) channels << QStringLiteral("ﾁｬﾝﾈﾙ%1").arg(i);
  cbxChannelNo = List(gbx, "cbxChannelNo", channels);
  lbCheckRelayNo = new QLabel(QStringLiteral("動作確認用接点番号(&N):"), gbx);
  QStringList contacts;
  for (int i = 1; i <= 16; ++i) contacts << QStringLiteral("接点%1").arg(i);
  cbxCheckRelayNo = List(gbx, "cbxCheckRelayNo", contacts);
  SetBuddy(lbRelayType, optRelayData6);
  SetBuddy(lbChannelNo, cbxChannelNo);
  SetBuddy(lbCheckRelayNo, cbxCheckRelayNo);
  rest->addWidget(lbRelayType, 0, 0);
  rest->addWidget(pnlRelayType, 0, 1);
  rest->addWidget(lbChannelNo, 1, 0);
  rest->addWidget(cbxChannelNo, 1, 1);
  rest->addWidget(lbCheckRelayNo, 2, 0);
  rest->addWidget(cbxCheckRelayNo, 2, 1);
  g->addLayout(rest);
  top->addWidget(gbx);
  chkFirstNotify = new QCheckBox(QStringLiteral("監視開始時の稼動状態を通知する(&S)"), this);
  chkFirstNotify->setObjectName("chkFirstNotify");
  top->addWidget(chkFirstNotify);
  AddOkCancel(this);
  btnOK->setText(QStringLiteral("設定"));
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  connect(grpKind_, &QButtonGroup::idClicked, this, [this] { OnPlampTypeClick(); });
  connect(grpCvt_, &QButtonGroup::idClicked, this, [this] { OnCvtTypeClick(); });
  connect(grpRelay_, &QButtonGroup::idClicked, this, [this] { OnRelayTypeClick(); });
}

int TfmPlampEntryDlg::ConverterKind() const { return grpCvt_->checkedId(); }

void TfmPlampEntryDlg::SetCheckRelayEnabled() {
  const bool patlite = optRelayPatlite->isChecked();
  const bool on = (optLocalPlamp->isChecked() && patlite) ||
                  (optConverterPlamp->isChecked() && ConverterKind() == 1 && patlite);
  lbCheckRelayNo->setEnabled(on);
  cbxCheckRelayNo->setEnabled(on);
}

void TfmPlampEntryDlg::OnPlampTypeClick() {
  if (optLocalPlamp->isChecked()) {
    SetControlsEnabled(pnlLocalPlamp, true);
    SetControlsEnabled(pnlConverterPlamp, false);
    SetControlsEnabled(pnlConverterType, false);
    lbRelayType->setEnabled(true);
    SetControlsEnabled(pnlRelayType, true);
    lbChannelNo->setEnabled(true);
    cbxChannelNo->setEnabled(true);
    SetCheckRelayEnabled();
  } else if (optConverterPlamp->isChecked()) {
    SetControlsEnabled(pnlLocalPlamp, false);
    SetControlsEnabled(pnlConverterPlamp, true);
    SetControlsEnabled(pnlConverterType, true);
    OnCvtTypeClick();
  } else {
    // No kind picked yet: everything stays open until one is.
    for (QWidget* w : {pnlLocalPlamp, pnlConverterPlamp, pnlConverterType, pnlRelayType})
      SetControlsEnabled(w, true);
    for (QWidget* w : std::initializer_list<QWidget*>{lbRelayType, lbChannelNo, cbxChannelNo, lbCheckRelayNo,
                                                      cbxCheckRelayNo})
      w->setEnabled(true);
  }
}

void TfmPlampEntryDlg::OnCvtTypeClick() {
  if (!optConverterPlamp->isChecked()) return;
  const int kind = ConverterKind();
  lbPortNo->setEnabled(kind != 3);
  edtPortNo->setEnabled(kind != 3);
  for (QWidget* w : std::initializer_list<QWidget*>{lbUserName, edtUserName, lbPassword, edtPassword})
    w->setEnabled(kind == 3);
  lbRelayType->setEnabled(kind == 1);
  SetControlsEnabled(pnlRelayType, kind == 1);
  lbChannelNo->setEnabled(kind == 1);
  cbxChannelNo->setEnabled(kind == 1);
  SetCheckRelayEnabled();
}

void TfmPlampEntryDlg::OnRelayTypeClick() { SetCheckRelayEnabled(); }

void TfmPlampEntryDlg::showEvent(QShowEvent* e) {
  TKorvOkDialog::showEvent(e);
  CenterOnOwner(this);
  edtComment->setText(Q(item_.Comment));
  Select(grpKind_, item_.PlampType);
  cbxComPort->setCurrentIndex(item_.ComPort >= 0 && item_.ComPort <= 16 ? item_.ComPort : -1);
  cbxChannelNo->setCurrentIndex(item_.ChannelNo >= 0 && item_.ChannelNo <= 8 ? item_.ChannelNo : -1);
  edtIPAddress->setText(Q(item_.IPAddress));
  edtPortNo->setText(Q(item_.PortNo));
  edtUserName->setText(Q(item_.UserName));
  edtPassword->setText(Q(item_.Password));
  Select(grpCvt_, item_.ConverterType);
  Select(grpRelay_, item_.RelayType);
  cbxCheckRelayNo->setCurrentIndex(item_.CheckRelayNo >= 1 && item_.CheckRelayNo <= 16 ? item_.CheckRelayNo - 1 : -1);
  chkFirstNotify->setChecked(item_.FirstNotify);
  OnPlampTypeClick();
}

bool TfmPlampEntryDlg::CheckInput() {
  const bool isa = optConverterPlamp->isChecked() && ConverterKind() == 3;
  if (isa && edtIPAddress->text().isEmpty()) return Refuse(edtIPAddress, "アドレスを指定してください");
  // What the lamp's driver takes, counted as it gets it: longer would leave
  // the lamp unchecked.
  if (isa && edtUserName->text().toUtf8().size() > ISA_USER_MAX)
    return Refuse(edtUserName, QString::fromUtf8("ユーザ名は%1バイト以内で指定してください").arg(ISA_USER_MAX));
  if (isa && edtPassword->text().toUtf8().size() > ISA_PASSWORD_MAX)
    return Refuse(edtPassword, QString::fromUtf8("パスワードは%1バイト以内で指定してください").arg(ISA_PASSWORD_MAX));
  return true;
}

void TfmPlampEntryDlg::StoreInput() {
  item_.Comment = S(edtComment->text());
  if (grpKind_->checkedId() >= 0) item_.PlampType = grpKind_->checkedId();
  item_.ComPort = cbxComPort->currentIndex();
  item_.ChannelNo = cbxChannelNo->currentIndex();
  item_.IPAddress = S(edtIPAddress->text());
  item_.PortNo = S(edtPortNo->text());
  item_.UserName = S(edtUserName->text());
  item_.Password = S(edtPassword->text());
  if (ConverterKind() > 0) item_.ConverterType = ConverterKind();
  if (grpRelay_->checkedId() > 0) item_.RelayType = grpRelay_->checkedId();
  item_.CheckRelayNo = cbxCheckRelayNo->currentIndex() + 1;
  item_.FirstNotify = chkFirstNotify->isChecked();
}

QString ModemTypeShowText(int modemType) {
  static const char* const t[] = {"音声ﾓﾃﾞﾑ", "通信ﾓﾃﾞﾑ", "ﾄﾘｶﾞﾌｫﾝ", "SMS", "ﾄﾘｶﾞﾌｫﾝ2000"};
  return modemType >= 0 && modemType <= 4 ? QString::fromUtf8(t[modemType]) : QString();
}

TfmModemEntry::TfmModemEntry(QWidget* owner, TKorvDevMonItemModem& item) : TKorvOkDialog(owner), item_(item) {
  setObjectName("fmModemEntry");
  setWindowTitle(QStringLiteral("監視ﾓﾃﾞﾑの設定"));
  auto* top = new QVBoxLayout(this);
  auto* box = new QGroupBox(QStringLiteral("監視ﾓﾃﾞﾑ情報"), this);
  box->setObjectName("gbxModemInfo");
  auto* form = new QFormLayout(box);
  lbPortName = new QLabel(QStringLiteral("ﾎﾟｰﾄ名"), box);
  lbPortName->setObjectName("lbPortName");
  edtPortNo = Edit(box, "edtPortNo");
  edtLineNumber = Edit(box, "edtLineNumber");
  edtModemType = Edit(box, "edtModemType");
  edtPortType = Edit(box, "edtPortType");
  for (QLineEdit* e : {edtPortNo, edtLineNumber, edtModemType, edtPortType}) SetEditWritable(e, false);
  form->addRow(lbPortName, edtPortNo);
  form->addRow(QStringLiteral("電話回線番号:"), edtLineNumber);
  form->addRow(QStringLiteral("ﾓﾃﾞﾑの種類:"), edtModemType);
  form->addRow(QStringLiteral("受信・発信の区別:"), edtPortType);
  top->addWidget(box);
  chkFirstNotify = new QCheckBox(QStringLiteral("監視開始時の稼動状態を通知する"), this);
  chkFirstNotify->setObjectName("chkFirstNotify");
  top->addWidget(chkFirstNotify);
  AddOkCancel(this);
  btnOK->setText(QStringLiteral("設定"));
  layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void TfmModemEntry::showEvent(QShowEvent* e) {
  TKorvOkDialog::showEvent(e);
  CenterOnOwner(this);
  lbPortName->setText(item_.IsIPPort ? QStringLiteral("IPｱﾄﾞﾚｽ") : QStringLiteral("ﾎﾟｰﾄ名"));
  edtPortNo->setText(Q(item_.GetPortText()));
  edtLineNumber->setText(Q(item_.LineNumber));
  edtModemType->setText(ModemTypeShowText(item_.ModemType));
  edtPortType->setText(Q(item_.GetPortTypeText()));
  chkFirstNotify->setChecked(item_.FirstNotify);
}

void TfmModemEntry::StoreInput() { item_.FirstNotify = chkFirstNotify->isChecked(); }

bool CheckModemNotifyPage(QLineEdit* netId, QLineEdit* notifyId) {
  if (!TrimBlanks(netId->text()).isEmpty() && !IsValidNetId(S(netId->text())))
    return Refuse(netId, "連絡網IDには 0001 - 9998 の数値を指定して下さい");
  if (!TrimBlanks(notifyId->text()).isEmpty() && !IsFourDigitText(S(notifyId->text())))
    return Refuse(notifyId, "通知IDには4桁の半角数字を指定して下さい");
  return true;
}
