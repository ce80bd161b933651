// The authentication dialog of a mail server entry.
#include "korv/envwin/mailauth.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "bprop_common.h"
#include "korv/forms/dialogs.h"
#include "korvdat.h"

using namespace envwin;

const char* const kUnencryptedPasswordRefused =
    "暗号化されていないSMTPではPLAIN/LOGINのﾊﾟｽﾜｰﾄﾞを送信しません。SMTPSかSMTP+STARTTLSを選ぶか、CRAM-MD5を使ってください";
const char* const kUnencryptedPasswordCramOnly =
    "暗号化されていないSMTPではPLAIN/LOGINのﾊﾟｽﾜｰﾄﾞを送信しません。CRAM-MD5だけが使われます";

int UnencryptedPasswordCheck(int protocol, bool cram, bool plain, bool login) {
  if (protocol == 2 || protocol == 3 || !(plain || login)) return 0;
  return cram ? 2 : 1;
}

TfmAuth::TfmAuth(QWidget* owner, TKorvMailSrvEntry* entry) : QDialog(owner, DialogFlags()), entry_(entry) {
  setObjectName("fmAuth");
  setModal(true);
  setWindowTitle(U("認証設定"));
  auto* top = new QVBoxLayout(this);
  auto* gl = new QGridLayout;
  auto* accountLabel = new QLabel(U("ｱｶｳﾝﾄ名(&C)"), this);
  edtPOP3Account = new QLineEdit(this);
  edtPOP3Account->setObjectName("edtPOP3Account");
  SetBuddy(accountLabel, edtPOP3Account);
  auto* passwordLabel = new QLabel(U("ﾊﾟｽﾜｰﾄﾞ(&W)"), this);
  edtPOP3Password = new QLineEdit(this);
  edtPOP3Password->setObjectName("edtPOP3Password");
  edtPOP3Password->setEchoMode(QLineEdit::Password);
  SetBuddy(passwordLabel, edtPOP3Password);
  gl->addWidget(accountLabel, 0, 0);
  gl->addWidget(edtPOP3Account, 0, 1);
  gl->addWidget(passwordLabel, 1, 0);
  gl->addWidget(edtPOP3Password, 1, 1);
  top->addLayout(gl);
  auto* grp = new QGroupBox(U("認証方法"), this);
  auto* ml = new QVBoxLayout(grp);
  rbSmtpPop = new QRadioButton(U("POP before SMTP(&S)"), grp);
  rbSmtpPop->setObjectName("rbSmtpPop");
  rbSmtpAuth = new QRadioButton(U("SMTP-AUTH(&A)"), grp);
  rbSmtpAuth->setObjectName("rbSmtpAuth");
  auto* mech = new QHBoxLayout;
  chkCramMD5 = new QCheckBox(U("CRAM-MD5(&M)"), grp);
  chkCramMD5->setObjectName("chkCramMD5");
  chkPlain = new QCheckBox(U("PLAIN(&I)"), grp);
  chkPlain->setObjectName("chkPlain");
  chkLogin = new QCheckBox(U("LOGIN(&G)"), grp);
  chkLogin->setObjectName("chkLogin");
  mech->addSpacing(20);
  mech->addWidget(chkCramMD5);
  mech->addWidget(chkPlain);
  mech->addWidget(chkLogin);
  ml->addWidget(rbSmtpPop);
  ml->addWidget(rbSmtpAuth);
  ml->addLayout(mech);
  top->addWidget(grp);
  AddOkCancel(this, top, btnOk, btnCancel);
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(rbSmtpPop, &QRadioButton::clicked, this, [this] { rbSmtpAuthClick(); });
  connect(rbSmtpAuth, &QRadioButton::clicked, this, [this] { rbSmtpAuthClick(); });

  const TKorvMailSrvEntry& e = *entry_;
  if (e.SMTPAuthType == 1) rbSmtpPop->setChecked(true);
  if (e.SMTPAuthType == 2) rbSmtpAuth->setChecked(true);
  edtPOP3Account->setText(Q(e.Pop3User));
  TKorvCrypt crypt;
  edtPOP3Password->setText(Q(crypt.Decode(e.Pop3Pass)));
  chkCramMD5->setChecked(e.SMTPAuthMechCMD5);
  chkPlain->setChecked(e.SMTPAuthMechPLAIN);
  chkLogin->setChecked(e.SMTPAuthMechLOGIN);
  rbSmtpAuthClick();
}

void TfmAuth::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CenterOnOwner(this);
}

void TfmAuth::rbSmtpAuthClick() {
  const bool on = rbSmtpAuth->isChecked();
  for (QCheckBox* c : {chkCramMD5, chkPlain, chkLogin}) c->setEnabled(on);
}

bool TfmAuth::CheckInput() {
  if (TrimBlanks(edtPOP3Account->text()).isEmpty()) {
    edtPOP3Account->setFocus();
    ShowWarningMessage(U("ｱｶｳﾝﾄ名を指定してください"));
    return false;
  }
  if (TrimBlanks(edtPOP3Password->text()).isEmpty()) {
    edtPOP3Password->setFocus();
    ShowWarningMessage(U("ﾊﾟｽﾜｰﾄﾞを指定してください"));
    return false;
  }
  if (rbSmtpAuth->isChecked() && !chkCramMD5->isChecked() && !chkPlain->isChecked() && !chkLogin->isChecked()) {
    chkCramMD5->setFocus();
    ShowWarningMessage(U("SMTP-AUTH認証方法を指定してください"));
    return false;
  }
  if (rbSmtpAuth->isChecked() && protocol != 0) {
    const int rule = UnencryptedPasswordCheck(protocol, chkCramMD5->isChecked(), chkPlain->isChecked(),
                                              chkLogin->isChecked());
    if (rule == 1) {
      (chkPlain->isChecked() ? chkPlain : chkLogin)->setFocus();
      ShowWarningMessage(U(kUnencryptedPasswordRefused));
      return false;
    }
    if (rule == 2) ShowWarningMessage(U(kUnencryptedPasswordCramOnly));
  }
  return true;
}

void TfmAuth::btnOkClick() {
  if (!CheckInput()) return;
  TKorvMailSrvEntry& e = *entry_;
  TKorvCrypt crypt;
  e.Pop3User = S(edtPOP3Account->text());
  e.SMTPAccount = e.Pop3User;
  e.Pop3Pass = crypt.Encode(S(edtPOP3Password->text()));
  e.SMTPPassword = crypt.Encode(S(edtPOP3Password->text()));
  if (rbSmtpPop->isChecked()) e.SMTPAuthType = 1;
  if (rbSmtpAuth->isChecked()) e.SMTPAuthType = 2;
  e.SMTPAuthMechCMD5 = chkCramMD5->isChecked();
  e.SMTPAuthMechPLAIN = chkPlain->isChecked();
  e.SMTPAuthMechLOGIN = chkLogin->isChecked();
  accept();
}
