/*
 * Lets the user edit how one mail account is polled: interval, server, port, account name and
 * password. The constructor builds the fields and fills them from the account object, and
 * StoreInput writes them back to the same object. Both use the account pointer without a check, so
 * it must be non-null and outlive the dialog. The object holds the password encoded, and only the
 * edit field gets it decoded.
 */
#include "korv/mondlg/pop3serv.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include "MailMonDat.h"
#include "korv/forms/dialogs.h"

TfmPOP3Serv::TfmPOP3Serv(TKorvMailMonItem* account, QWidget* owner) : TKorvOkDialog(owner), account_(account) {
  setObjectName("fmPOP3Serv");
  setWindowTitle(QString::fromUtf8("ﾒｰﾙｻｰﾊﾞの監視設定"));
  auto* top = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  edtPop3MonInterval = new QSpinBox(this);
  edtPop3MonInterval->setObjectName("edtPop3MonInterval");
  // The spin box clamps to this range, so a stored interval of 0 shows as 1 and StoreInput then
  // writes 1.
  edtPop3MonInterval->setRange(1, 32767);
  auto* interval = new QHBoxLayout;
  interval->addWidget(edtPop3MonInterval);
  interval->addWidget(new QLabel(QString::fromUtf8("分"), this));
  form->addRow(BuddyLabel(QString::fromUtf8("監視間隔(&I)"), edtPop3MonInterval, this), interval);
  auto edit = [&](const char* label, const char* name, int max) {
    auto* e = new QLineEdit(this);
    e->setObjectName(name);
    e->setMaxLength(max);
    form->addRow(QString::fromUtf8(label), e);
    return e;
  };
  edtServName = edit("ﾒｰﾙｻｰﾊﾞ名(&S)", "edtServName", 256);
  edtPort = edit("ﾎﾟｰﾄ番号(&P)", "edtPort", 128);
  edtAccount = edit("ｱｶｳﾝﾄ名(&A)", "edtAccount", 256);
  edtPassword = edit("ﾊﾟｽﾜｰﾄﾞ(&W)", "edtPassword", 256);
  edtPassword->setEchoMode(QLineEdit::Password);
  top->addLayout(form);
  AddOkCancel(this);
  edtPop3MonInterval->setValue(account_->MailReceiveInterval);
  edtServName->setText(QString::fromStdString(account_->POP3address));
  // An empty port shows as 110, the standard POP3 port. Accepting the dialog unchanged then stores
  // "110" in place of the empty text.
  edtPort->setText(QString::fromStdString(account_->POP3PortNumber.empty() ? "110" : account_->POP3PortNumber));
  edtAccount->setText(QString::fromStdString(account_->POP3AccountName));
  edtPassword->setText(
      QString::fromStdString(account_->Password.empty() ? std::string() : TKorvCrypt().Decode(account_->Password)));
}

void TfmPOP3Serv::StoreInput() {
  account_->MailReceiveInterval = edtPop3MonInterval->value();
  account_->POP3address = edtServName->text().toStdString();
  account_->POP3PortNumber = edtPort->text().toStdString();
  account_->POP3AccountName = edtAccount->text().toStdString();
  // An empty field is stored as empty text without encoding, which matches the constructor, where
  // an empty password skips Decode.
  account_->Password = edtPassword->text().isEmpty() ? "" : TKorvCrypt().Encode(edtPassword->text().toStdString());
}
