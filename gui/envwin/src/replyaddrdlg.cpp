// The open-confirmation mailbox dialog.
#include "korv/envwin/replyaddrdlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "bprop_common.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/clientcreds.h"
#include "korvdat.h"

using namespace envwin;

namespace {

constexpr int kProtocolPop3 = 0;
constexpr int kProtocolPop3s = 1;
constexpr int kAuthOAuth2 = 1;

bool Missing(QLineEdit* edit, const char* field) {
  if (!TrimBlanks(edit->text()).isEmpty()) return false;
  edit->setFocus();
  ShowWarningMessage(U("%1を指定してください").arg(U(field)));
  return true;
}

}  // namespace

TfmReplyAddrDlg::TfmReplyAddrDlg(QWidget* owner, TKorvMailConfirmEntry* entry)
    : QDialog(owner, DialogFlags()), entry_(entry) {
  setObjectName("fmReplyAddrDlg");
  setModal(true);
  setWindowTitle(U("開封通知受信監視の設定"));
  auto* top = new QVBoxLayout(this);
  auto* gl = new QGridLayout;
  int r = 0;
  auto edit = [&](QLineEdit*& e, const char* name, const char* caption, int length, QLabel** label = nullptr) {
    auto* l = new QLabel(U(caption), this);
    e = new QLineEdit(this);
    e->setObjectName(name);
    e->setMaxLength(length);
    SetBuddy(l, e);
    gl->addWidget(l, r, 0);
    gl->addWidget(e, r, 1, 1, 2);
    ++r;
    if (label) *label = l;
  };
  edit(edtReplyMailAddr, "edtReplyMailAddr", "ﾒｰﾙｱﾄﾞﾚｽ(&M):", 256);
  edit(edtPOP3Server, "edtPOP3Server", "POP3ｻｰﾊﾞ(&S):", 256);
  edit(edtPOP3Account, "edtPOP3Account", "POP3ｱｶｳﾝﾄ(&A):", 256);
  edit(edtPOP3Password, "edtPOP3Password", "POP3ﾊﾟｽﾜｰﾄﾞ(&P):", 256, &lblPOP3Password);
  edtPOP3Password->setEchoMode(QLineEdit::Password);
  edit(edtPOP3Port, "edtPOP3Port", "ﾎﾟｰﾄ番号(&N):", 6);

  auto* protoLabel = new QLabel(U("通信ﾌﾟﾛﾄｺﾙ(&T):"), this);
  cbxPOP3Protocol = new QComboBox(this);
  cbxPOP3Protocol->setObjectName("cbxPOP3Protocol");
  cbxPOP3Protocol->addItems({"POP3", "POP3S", "POP3+STLS"});
  SetBuddy(protoLabel, cbxPOP3Protocol);
  chkNoVerifyServerCert = new QCheckBox(U("ｻｰﾊﾞ証明書を検証しない(&E)"), this);
  chkNoVerifyServerCert->setObjectName("chkNoVerifyServerCert");
  gl->addWidget(protoLabel, r, 0);
  gl->addWidget(cbxPOP3Protocol, r, 1);
  gl->addWidget(chkNoVerifyServerCert, r++, 2);
  auto* authLabel = new QLabel(U("認証方法(&U):"), this);
  cbxPop3AuthMech = new QComboBox(this);
  cbxPop3AuthMech->setObjectName("cbxPop3AuthMech");
  cbxPop3AuthMech->addItems({U("基本"), "OAuth2"});
  SetBuddy(authLabel, cbxPop3AuthMech);
  btnExchangeSetting = new QPushButton(U("Exchangeｸﾗｲｱﾝﾄ資格情報の設定"), this);
  btnExchangeSetting->setObjectName("btnExchangeSetting");
  btnExchangeSetting->setAutoDefault(false);
  gl->addWidget(authLabel, r, 0);
  gl->addWidget(cbxPop3AuthMech, r, 1);
  gl->addWidget(btnExchangeSetting, r++, 2);
  top->addLayout(gl);

  chkDeleteOtherMail = new QCheckBox(U("開封通知ﾒｰﾙ以外も削除する(&D)"), this);
  chkDeleteOtherMail->setObjectName("chkDeleteOtherMail");
  top->addWidget(chkDeleteOtherMail);
  auto* interval = new QHBoxLayout;
  auto* intervalLabel = new QLabel(U("監視間隔(&I)"), this);
  edtMonInterval = new QLineEdit(this);
  edtMonInterval->setObjectName("edtMonInterval");
  edtMonInterval->setMaxLength(4);
  SetBuddy(intervalLabel, edtMonInterval);
  udMonInterval = AttachUpDown(edtMonInterval, "udMonInterval", 1, 3600);
  interval->addWidget(intervalLabel);
  interval->addWidget(edtMonInterval);
  interval->addWidget(udMonInterval);
  interval->addWidget(new QLabel(U("秒"), this));
  interval->addStretch();
  top->addLayout(interval);

  chkSendRetry = new QCheckBox(U("ｴﾗｰﾒｰﾙを自動再送する(&R)"), this);
  chkSendRetry->setObjectName("chkSendRetry");
  top->addWidget(chkSendRetry);
  pnlSendRetry = new QWidget(this);
  pnlSendRetry->setObjectName("pnlSendRetry");
  auto* pl = new QGridLayout(pnlSendRetry);
  optSendRetryMConf = new QRadioButton(U("開封確認ﾒｰﾙのみ再送"), pnlSendRetry);
  optSendRetryMConf->setObjectName("optSendRetryMConf");
  optSendRetryAll = new QRadioButton(U("全てのｴﾗｰﾒｰﾙを再送"), pnlSendRetry);
  optSendRetryAll->setObjectName("optSendRetryAll");
  pl->addWidget(optSendRetryMConf, 0, 0, 1, 2);
  pl->addWidget(optSendRetryAll, 0, 2, 1, 2);
  auto* countLabel = new QLabel(U("ﾒｰﾙ再送回数(&C):"), pnlSendRetry);
  edtSendRetryCount = new QLineEdit(pnlSendRetry);
  edtSendRetryCount->setObjectName("edtSendRetryCount");
  edtSendRetryCount->setMaxLength(3);
  SetBuddy(countLabel, edtSendRetryCount);
  udSendRetryCount = AttachUpDown(edtSendRetryCount, "udSendRetryCount", 1, 100);
  pl->addWidget(countLabel, 1, 0);
  pl->addWidget(edtSendRetryCount, 1, 1);
  pl->addWidget(udSendRetryCount, 1, 2);
  auto* retryLabel = new QLabel(U("ﾒｰﾙ再送間隔(&V):"), pnlSendRetry);
  edtSendRetryInterval = new QLineEdit(pnlSendRetry);
  edtSendRetryInterval->setObjectName("edtSendRetryInterval");
  edtSendRetryInterval->setMaxLength(4);
  SetBuddy(retryLabel, edtSendRetryInterval);
  udSendRetryInterval = AttachUpDown(edtSendRetryInterval, "udSendRetryInterval", 1, 3600);
  pl->addWidget(retryLabel, 2, 0);
  pl->addWidget(edtSendRetryInterval, 2, 1);
  pl->addWidget(udSendRetryInterval, 2, 2);
  pl->addWidget(new QLabel(U("秒"), pnlSendRetry), 2, 3);
  top->addWidget(pnlSendRetry);
  AddOkCancel(this, top, btnOk, btnCancel);

  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(chkSendRetry, &QCheckBox::clicked, this, [this] { ApplyResendRule(); });
  connect(cbxPOP3Protocol, &QComboBox::activated, this, [this] { ApplyProtocolRule(true); });
  connect(cbxPop3AuthMech, &QComboBox::activated, this, [this] { ApplyAuthRule(true); });
  connect(btnExchangeSetting, &QPushButton::clicked, this, [this] { btnExchangeSettingClick(); });

  // The stored values, then the rules without touching the stored port.
  const TKorvMailConfirmEntry& e = *entry_;
  edtReplyMailAddr->setText(Q(e.MailAddress));
  edtPOP3Server->setText(Q(e.Pop3Server));
  edtPOP3Account->setText(Q(e.Pop3Account));
  edtPOP3Password->setText(Q(TKorvCrypt().Decode(e.Pop3Password)));
  edtPOP3Port->setText(QString::number(e.Pop3Port));
  chkDeleteOtherMail->setChecked(e.DeleteOtherMail);
  SetUpDown(edtMonInterval, udMonInterval, e.Interval);
  edtMonInterval->setText(QString::number(e.Interval));
  chkSendRetry->setChecked(e.ResendErrorMail);
  (e.ResendKind == 1 ? optSendRetryAll : optSendRetryMConf)->setChecked(true);
  SetUpDown(edtSendRetryCount, udSendRetryCount, e.ResendCount);
  edtSendRetryCount->setText(QString::number(e.ResendCount));
  SetUpDown(edtSendRetryInterval, udSendRetryInterval, e.ResendInterval);
  edtSendRetryInterval->setText(QString::number(e.ResendInterval));
  cbxPOP3Protocol->setCurrentIndex(std::clamp(e.Protocol - 1, 0, 2));
  chkNoVerifyServerCert->setChecked(!e.VerifyServerCert);
  cbxPop3AuthMech->setCurrentIndex(e.AuthType == kAuthOAuth2 ? 1 : 0);
  ApplyResendRule();
  ApplyProtocolRule(false);
  ApplyAuthRule(false);
}

void TfmReplyAddrDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CenterOnOwner(this);
}

void TfmReplyAddrDlg::ApplyResendRule() { SetControlsEnabled(pnlSendRetry, chkSendRetry->isChecked()); }

void TfmReplyAddrDlg::ApplyProtocolRule(bool setPort) {
  const int protocol = cbxPOP3Protocol->currentIndex();
  chkNoVerifyServerCert->setEnabled(protocol != kProtocolPop3);
  if (setPort) edtPOP3Port->setText(protocol == kProtocolPop3s ? "995" : "110");
}

void TfmReplyAddrDlg::ApplyAuthRule(bool setPort) {
  const bool oauth = cbxPop3AuthMech->currentIndex() == kAuthOAuth2;
  lblPOP3Password->setEnabled(!oauth);
  edtPOP3Password->setEnabled(!oauth);
  btnExchangeSetting->setEnabled(oauth);
  if (oauth)
    chkNoVerifyServerCert->setEnabled(true);
  else
    ApplyProtocolRule(setPort);
}

void TfmReplyAddrDlg::btnExchangeSettingClick() {
  TKorvExoCredCmn creds;
  creds.TenantID = entry_->TenantId;
  creds.ClientID = entry_->ClientId;
  creds.ClientSecret = entry_->ClientSecret;
  TfmClientCreds dlg(this, &creds);
  if (dlg.exec() != QDialog::Accepted) return;
  entry_->TenantId = creds.TenantID;
  entry_->ClientId = creds.ClientID;
  entry_->ClientSecret = creds.ClientSecret;
}

bool TfmReplyAddrDlg::CheckInput() {
  if (Missing(edtReplyMailAddr, "メールアドレス")) return false;
  if (Missing(edtPOP3Server, "POP3サーバ名")) return false;
  if (Missing(edtPOP3Account, "POP3アカウント名")) return false;
  const bool oauth = cbxPop3AuthMech->currentIndex() == kAuthOAuth2;
  if (!oauth && Missing(edtPOP3Password, "POP3パスワード")) return false;
  if (oauth && (entry_->TenantId.empty() || entry_->ClientId.empty() || entry_->ClientSecret.empty())) {
    btnExchangeSetting->setFocus();
    ShowWarningMessage(U("Exchangeクライアント資格情報を設定してください"));
    return false;
  }
  if (Missing(edtPOP3Port, "POP3ポート番号")) return false;
  if (!IsAllDigits(S(edtPOP3Port->text()))) {
    edtPOP3Port->setFocus();
    ShowWarningMessage(U("%1には数字を指定してください").arg(U("POP3ポート番号")));
    return false;
  }
  if (!CheckIntegerRange(edtMonInterval, 1, 3600, "監視間隔には %d - %d の範囲の値を指定してください")) return false;
  if (chkSendRetry->isChecked()) {
    if (!CheckIntegerRange(edtSendRetryCount, 1, 100, "メール再送回数には %d - %d の範囲の値を指定してください"))
      return false;
    if (!CheckIntegerRange(edtSendRetryInterval, 1, 3600, "メール再送間隔には %d - %d の範囲の値を指定してください"))
      return false;
  }
  if (!entry_->MailAddress.empty() && S(edtReplyMailAddr->text()) != entry_->MailAddress &&
      !ShowConfirmMessage(U("メールアドレスを変更すると、連絡網の開封確認設定の変更が必要です。\n変更しますか？"), false)) {
    edtReplyMailAddr->setFocus();
    return false;
  }
  return true;
}

void TfmReplyAddrDlg::btnOkClick() {
  if (!CheckInput()) return;
  TKorvMailConfirmEntry& e = *entry_;
  e.MailAddress = S(edtReplyMailAddr->text());
  e.Pop3Server = S(edtPOP3Server->text());
  e.Pop3Account = S(edtPOP3Account->text());
  e.Pop3Password = TKorvCrypt().Encode(S(edtPOP3Password->text()));
  e.Pop3Port = edtPOP3Port->text().toInt();  // digits only, at most six
  e.DeleteOtherMail = chkDeleteOtherMail->isChecked();
  e.Interval = edtMonInterval->text().trimmed().toInt();
  e.ResendErrorMail = chkSendRetry->isChecked();
  e.ResendKind = optSendRetryAll->isChecked() ? 1 : 0;
  // Resend values off the check box are written as they stand when they are numbers.
  bool ok = false;
  if (const int v = edtSendRetryCount->text().trimmed().toInt(&ok); ok) e.ResendCount = v;
  if (const int v = edtSendRetryInterval->text().trimmed().toInt(&ok); ok) e.ResendInterval = v;
  e.Protocol = cbxPOP3Protocol->currentIndex() + 1;
  e.VerifyServerCert = !chkNoVerifyServerCert->isChecked();
  e.AuthType = cbxPop3AuthMech->currentIndex();
  accept();
}
