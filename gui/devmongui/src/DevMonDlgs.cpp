// The watched-service and watched-modem dialogs and the modem notification
// page check.
#include "korv/devmongui/DevMonDlgs.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "korv/forms/dialogs.h"
#include "korv/mondlg/qtext.h"
#include "monhelper.h"

using korv::mondlg::Q;
using korv::mondlg::S;
using korv::mondlg::TrimBlanks;

namespace {

QLineEdit* Edit(QWidget* parent, const char* name) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  return e;
}

bool Refuse(QLineEdit* edit, const char* message) {
  edit->setFocus();
  ShowWarningMessage(QString::fromUtf8(message));
  return false;
}

}  // namespace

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
