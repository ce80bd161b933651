// The mail server dialog.
#include "korv/envwin/mailservdlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "bprop_common.h"
#include "korv/envwin/dlport.h"
#include "korv/envwin/mailauth.h"
#include "korv/envwin/rasdialog.h"
#include "korv/forms/dialogs.h"
#include "korvdat.h"

using namespace envwin;

namespace {
constexpr int kSmtps = 2;
const char kPortHint[] =
    "通信プロトコルが変更されました。\n必要に応じ本設定画面の「ポート番号」からポート番号を変更して下さい。\n\n"
    "なお、標準の通信ポートは下記のとおりです。\n・SMTP：25番\n・SMTPS：465番\n";
}  // namespace

TfmMailServDlg::TfmMailServDlg(QWidget* owner, TKorvMailSrvEntry* entry)
    : QDialog(owner, DialogFlags()), entry_(entry) {
  setObjectName("fmMailServDlg");
  setModal(true);
  setWindowTitle(U("ﾒｰﾙｻｰﾊﾞ情報の設定"));
  auto* top = new QVBoxLayout(this);
  auto* gl = new QGridLayout;
  auto field = [&](int r, const char* label, QLineEdit*& edit, const char* name) {
    auto* l = new QLabel(U(label), this);
    edit = new QLineEdit(this);
    edit->setObjectName(name);
    SetBuddy(l, edit);
    gl->addWidget(l, r, 0);
    gl->addWidget(edit, r, 1, 1, 2);
    return l;
  };
  field(0, "SMTPｻｰﾊﾞ名(&M):", edtSMTPServerName, "edtSMTPServerName");
  auto* protocolLabel = new QLabel(U("通信ﾌﾟﾛﾄｺﾙ(&P)"), this);
  cbxProtocol = new QComboBox(this);
  cbxProtocol->setObjectName("cbxProtocol");
  cbxProtocol->addItems({"SMTP", "SMTPS", "SMTP+STARTTLS"});
  SetBuddy(protocolLabel, cbxProtocol);
  chkNoVerifyCert = new QCheckBox(U("証明書を検証しない(&C)"), this);
  chkNoVerifyCert->setObjectName("chkNoVerifyCert");
  gl->addWidget(protocolLabel, 1, 0);
  gl->addWidget(cbxProtocol, 1, 1);
  gl->addWidget(chkNoVerifyCert, 1, 2);
  chkNeedAuth = new QCheckBox(U("ﾒｰﾙ送信に認証が必要(&V)"), this);
  chkNeedAuth->setObjectName("chkNeedAuth");
  btnNeedAuth = new QPushButton(U("認証設定(&A)"), this);
  btnNeedAuth->setObjectName("btnNeedAuth");
  btnNeedAuth->setAutoDefault(false);
  gl->addWidget(chkNeedAuth, 2, 0, 1, 2);
  gl->addWidget(btnNeedAuth, 2, 2);
  lblPOP3ServerName = field(3, "POP3ｻｰﾊﾞ名(&O):", edtPOP3ServerName, "edtPOP3ServerName");
  btnPortNo = new QPushButton(U("ﾎﾟｰﾄ番号(&T)..."), this);
  btnPortNo->setObjectName("btnPortNo");
  btnPortNo->setAutoDefault(false);
  gl->addWidget(btnPortNo, 4, 2);
  chkUseDialUpNetwork = new QCheckBox(U("ﾀﾞｲﾔﾙｱｯﾌﾟﾈｯﾄﾜｰｸ接続を使用する(&L)"), this);
  chkUseDialUpNetwork->setObjectName("chkUseDialUpNetwork");
  btnDialUpNetwork = new QPushButton(U("設定(&U)"), this);
  btnDialUpNetwork->setObjectName("btnDialUpNetwork");
  btnDialUpNetwork->setAutoDefault(false);
  gl->addWidget(chkUseDialUpNetwork, 5, 0, 1, 2);
  gl->addWidget(btnDialUpNetwork, 5, 2);
  top->addLayout(gl);
  auto* sender = new QGroupBox(U("送信者"), this);
  auto* sl = new QGridLayout(sender);
  auto senderField = [&](int r, const char* label, QLineEdit*& edit, const char* name) {
    auto* l = new QLabel(U(label), sender);
    edit = new QLineEdit(sender);
    edit->setObjectName(name);
    SetBuddy(l, edit);
    sl->addWidget(l, r, 0);
    sl->addWidget(edit, r, 1);
  };
  senderField(0, "送信者名(&N):", edtMailSenderName, "edtMailSenderName");
  senderField(1, "ﾒｰﾙｱﾄﾞﾚｽ(&D):", edtMailSenderAddr, "edtMailSenderAddr");
  senderField(2, "返信先(&R):", edtReplyToAddr, "edtReplyToAddr");
  top->addWidget(sender);
  auto* row = new QHBoxLayout;
  row->addStretch();
  btnOK = new QPushButton(U("設定"), this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  btnCancel = new QPushButton(U("キャンセル"), this);
  btnCancel->setObjectName("btnCancel");
  row->addWidget(btnOK);
  row->addWidget(btnCancel);
  top->addLayout(row);

  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
  connect(chkNeedAuth, &QCheckBox::clicked, this, [this] { chkNeedAuthClick(); });
  connect(chkUseDialUpNetwork, &QCheckBox::clicked, this, [this] { chkUseDialUpNetworkClick(); });
  connect(btnNeedAuth, &QPushButton::clicked, this, [this] { btnNeedAuthClick(); });
  connect(btnDialUpNetwork, &QPushButton::clicked, this, [this] { btnDialUpNetworkClick(); });
  connect(btnPortNo, &QPushButton::clicked, this, [this] { btnPortNoClick(); });
  connect(cbxProtocol, &QComboBox::activated, this, [this] { cbxProtocolChange(); });

  // Load.
  const TKorvMailSrvEntry& e = *entry_;
  edtSMTPServerName->setText(Q(e.SMTPServer));
  edtPOP3ServerName->setText(Q(e.POP3Server));
  chkNeedAuth->setChecked(e.NeedSMTPAuth);
  chkUseDialUpNetwork->setChecked(e.RasInfo && e.RasInfo->DialupNetworkUsed);
  edtMailSenderName->setText(Q(e.From));
  edtMailSenderAddr->setText(Q(e.Address));
  edtReplyToAddr->setText(Q(e.Return));
  const int protocol = e.SMTPProtocol >= 1 && e.SMTPProtocol <= 3 ? e.SMTPProtocol : 1;
  cbxProtocol->setCurrentIndex(protocol - 1);
  hintProtocol_ = protocol;
  chkNoVerifyCert->setChecked(!e.SMTPVerifyServerCert);
  chkNoVerifyCert->setEnabled(e.SMTPProtocol == 2 || e.SMTPProtocol == 3);
  chkNeedAuthClick();
  chkUseDialUpNetworkClick();
}

void TfmMailServDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CenterOnOwner(this);
}

void TfmMailServDlg::chkNeedAuthClick() {
  const bool on = chkNeedAuth->isChecked();
  btnNeedAuth->setEnabled(on);
  lblPOP3ServerName->setEnabled(on);
  edtPOP3ServerName->setEnabled(on);
}

void TfmMailServDlg::chkUseDialUpNetworkClick() { btnDialUpNetwork->setEnabled(chkUseDialUpNetwork->isChecked()); }

void TfmMailServDlg::cbxProtocolChange() {
  const int protocol = cbxProtocol->currentIndex() + 1;
  chkNoVerifyCert->setEnabled(protocol == 2 || protocol == 3);
  if ((protocol == kSmtps) != (hintProtocol_ == kSmtps)) {
    ShowWarningMessage(U(kPortHint));
    hintProtocol_ = protocol;
  }
}

void TfmMailServDlg::btnNeedAuthClick() {
  TfmAuth dlg(this, entry_);
  dlg.protocol = cbxProtocol->currentIndex() + 1;
  dlg.exec();
}

void TfmMailServDlg::btnDialUpNetworkClick() {
  if (!entry_->RasInfo) entry_->RasInfo = std::make_unique<TKorvRasInfo>();
  TfmRas dlg(this, entry_->RasInfo.get());
  dlg.exec();
}

void TfmMailServDlg::btnPortNoClick() {
  TfmPortNo dlg(this);
  dlg.SetPop3Port(entry_->POP3Port);
  dlg.SetSmtpPort(entry_->SMTPPort);
  dlg.Pop3Used = edtPOP3ServerName->isEnabled();
  if (dlg.exec() != QDialog::Accepted) return;
  try {
    entry_->POP3Port = KorvStrToInt(S(dlg.GetPop3Port()));
    entry_->SMTPPort = KorvStrToInt(S(dlg.GetSmtpPort()));
  } catch (const std::exception& e) {
    ShowWarningMessage(Q(e.what()));
  }
}

bool TfmMailServDlg::CheckInput() {
  auto missing = [](QWidget* focus, const char* name) {
    ShowWarningMessage(U("%1を指定してください").arg(U(name)));
    focus->setFocus();
    return false;
  };
  if (TrimBlanks(edtSMTPServerName->text()).isEmpty()) return missing(edtSMTPServerName, "SMTPサーバ名");
  if (chkNeedAuth->isChecked() && entry_->SMTPAuthType == 1 && TrimBlanks(edtPOP3ServerName->text()).isEmpty())
    return missing(edtPOP3ServerName, "POP3サーバ名");
  if (TrimBlanks(edtMailSenderName->text()).isEmpty()) return missing(edtMailSenderName, "送信者名");
  if (TrimBlanks(edtMailSenderAddr->text()).isEmpty()) return missing(edtMailSenderAddr, "メールアドレス");
  if (chkNeedAuth->isChecked()) {
    const TKorvMailSrvEntry& e = *entry_;
    const bool complete = e.SMTPAuthType == 1   ? !e.Pop3User.empty() && !e.Pop3Pass.empty()
                          : e.SMTPAuthType == 2 ? !e.SMTPAccount.empty() && !e.SMTPPassword.empty()
                                                : false;
    if (!complete) {
      ShowWarningMessage(U("認証設定を行ってください"));
      btnNeedAuth->setFocus();
      return false;
    }
    if (e.SMTPAuthType == 2) {
      const int rule = UnencryptedPasswordCheck(cbxProtocol->currentIndex() + 1, e.SMTPAuthMechCMD5,
                                                e.SMTPAuthMechPLAIN, e.SMTPAuthMechLOGIN);
      if (rule == 1) {
        ShowWarningMessage(U(kUnencryptedPasswordRefused));
        cbxProtocol->setFocus();
        return false;
      }
      if (rule == 2) ShowWarningMessage(U(kUnencryptedPasswordCramOnly));
    }
  }
  if (chkUseDialUpNetwork->isChecked() && !(entry_->RasInfo && entry_->RasInfo->IsComplete())) {
    ShowWarningMessage(U("ﾀﾞｲｱﾙｱｯﾌﾟﾈｯﾄﾜｰｸ接続の設定を行ってください"));
    btnDialUpNetwork->setFocus();
    return false;
  }
  return true;
}

void TfmMailServDlg::btnOKClick() {
  if (!CheckInput()) return;
  TKorvMailSrvEntry& e = *entry_;
  e.SMTPServer = S(edtSMTPServerName->text());
  e.POP3Server = S(edtPOP3ServerName->text());
  e.NeedSMTPAuth = chkNeedAuth->isChecked();
  if (!e.RasInfo) e.RasInfo = std::make_unique<TKorvRasInfo>();
  e.RasInfo->DialupNetworkUsed = chkUseDialUpNetwork->isChecked();
  e.From = S(edtMailSenderName->text());
  e.Address = S(edtMailSenderAddr->text());
  e.Return = S(edtReplyToAddr->text());
  e.SMTPProtocol = cbxProtocol->currentIndex() + 1;
  e.SMTPVerifyServerCert = !chkNoVerifyCert->isChecked();
  accept();
}
