#include "korv/mondlg/clientcreds.h"

#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

#include "korv/forms/dialogs.h"
#include "mondlg_util.h"

using korv::mondlg::Q;
using korv::mondlg::S;
using korv::mondlg::TrimBlanks;

TKorvExoCredCmn::~TKorvExoCredCmn() {
  // The secret's memory is not left behind for whoever gets it next.
  std::fill(ClientSecret.begin(), ClientSecret.end(), '\0');
}

TfmClientCreds::TfmClientCreds(QWidget* owner, TKorvExoCredCmn* creds) : TKorvOkDialog(owner), creds_(creds) {
  setObjectName("fmClientCreds");
  setWindowTitle(QString::fromUtf8("クライアント資格情報の入力"));
  auto* top = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  auto row = [&](QLabel*& label, QLineEdit*& edit, const char* labelName, const char* editName, const char* caption,
                 int maxLength) {
    edit = new QLineEdit(this);
    edit->setObjectName(editName);
    edit->setMaxLength(maxLength);
    edit->setMinimumWidth(300);
    label = new QLabel(QString::fromUtf8(caption), this);
    label->setObjectName(labelName);
    SetBuddy(label, edit);
    form->addRow(label, edit);
  };
  row(lbTenantID, edtTenantID, "lbTenantID", "edtTenantID", "ﾃﾅﾝﾄID(&T):", 36);
  row(lbClientID, edtClientID, "lbClientID", "edtClientID", "ｸﾗｲｱﾝﾄID(&C):", 36);
  row(lbClientSecret, edtClientSecret, "lbClientSecret", "edtClientSecret", "ｸﾗｲｱﾝﾄｼｰｸﾚｯﾄ(&S):", 80);
  edtClientSecret->setEchoMode(QLineEdit::Password);
  edtClientSecret->setStyleSheet("QLineEdit { lineedit-password-character: 42; }");  // "*"
  top->addLayout(form);
  AddOkCancel(this);
  btnOK->setObjectName("btnOk");
  layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void TfmClientCreds::showEvent(QShowEvent* event) {
  TKorvOkDialog::showEvent(event);
  if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->geometry().center() - rect().center());
  edtTenantID->setText(Q(creds_->TenantID));
  edtClientID->setText(Q(creds_->ClientID));
  edtClientSecret->setText(Q(creds_->ClientSecret));
}

bool TfmClientCreds::CheckInput() {
  struct Check {
    QLineEdit* edit;
    bool ok;
    const char* text;
  };
  const Check checks[] = {
      {edtTenantID, TrimBlanks(edtTenantID->text()).size() == 36, "テナントIDは36文字で指定してください"},
      {edtClientID, TrimBlanks(edtClientID->text()).size() == 36, "クライアントIDは36文字で指定してください"},
      {edtClientSecret, !TrimBlanks(edtClientSecret->text()).isEmpty(), "クライアントシークレットを指定してください"},
  };
  for (const Check& c : checks) {
    if (c.ok) continue;
    ShowWarningMessage(QString::fromUtf8(c.text));
    c.edit->setFocus(Qt::OtherFocusReason);
    return false;
  }
  return true;
}

void TfmClientCreds::StoreInput() {
  creds_->TenantID = S(TrimBlanks(edtTenantID->text()));
  creds_->ClientID = S(TrimBlanks(edtClientID->text()));
  creds_->ClientSecret = S(TrimBlanks(edtClientSecret->text()));
}
