// The authentication information dialog of the recorded images.
#include "korv/envwin/secinfodlg.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "bprop_common.h"
#include "envdata/security.h"
#include "korv/forms/dialogs.h"

using namespace envwin;

namespace {

bool Refuse(QLineEdit* edit, const char* text) {
  edit->setFocus();
  ShowWarningMessage(U(text));
  return false;
}

}  // namespace

TfmSecInfo::TfmSecInfo(QWidget* owner, TKorvSecurityInfo* info) : QDialog(owner, DialogFlags()), info_(info) {
  setObjectName("fmSecInfo");
  setModal(true);
  setWindowTitle(U("認証情報の設定"));
  auto* top = new QVBoxLayout(this);
  auto* gl = new QGridLayout;
  int r = 0;
  auto edit = [&](QLineEdit*& e, const char* name, const char* caption, bool masked) {
    auto* l = new QLabel(U(caption), this);
    e = new QLineEdit(this);
    e->setObjectName(name);
    e->setMinimumWidth(200);
    if (masked) e->setEchoMode(QLineEdit::Password);
    SetBuddy(l, e);
    gl->addWidget(l, r, 0);
    gl->addWidget(e, r++, 1);
    return l;
  };
  edit(edtCurrentUserID, "edtCurrentUserID", "現在のﾕｰｻﾞID", false);
  edtCurrentUserID->setEnabled(false);
  edtCurrentUserID->setReadOnly(true);
  edit(edtNewUserID, "edtNewUserID", "新しいﾕｰｻﾞID(&U):", false);
  edit(edtNewPassword, "edtNewPassword", "新しいﾊﾟｽﾜｰﾄﾞ(&P):", true);
  edit(edtConfirmedPassword, "edtConfirmedPassword", "ﾊﾟｽﾜｰﾄﾞの確認(&C):", true);
  lblOldPassword = edit(edtOldPassword, "edtOldPassword", "今までのﾊﾟｽﾜｰﾄﾞ(&S):", true);
  top->addLayout(gl);
  AddOkCancel(this, top, btnOK, btnCancel);
  btnOK->setText(U("設定"));
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });

  if (info_ != nullptr) edtCurrentUserID->setText(Q(info_->UserID));
  if (!IsSet()) {
    lblOldPassword->setEnabled(false);
    SetEditWritable(edtOldPassword, false);
  }
}

void TfmSecInfo::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CenterOnOwner(this);
}

bool TfmSecInfo::IsSet() const { return info_ != nullptr && (!info_->UserID.empty() || !info_->Password.empty()); }

bool TfmSecInfo::CheckOldPassword() {
  if (TrimBlanks(edtOldPassword->text()).isEmpty()) return Refuse(edtOldPassword, "今までのﾊﾟｽﾜｰﾄﾞを指定してください");
  if (S(edtOldPassword->text()) != info_->Password) return Refuse(edtOldPassword, "今までのﾊﾟｽﾜｰﾄﾞが間違っています");
  return true;
}

void TfmSecInfo::btnOKClick() {
  if (info_ == nullptr) return;
  const bool newUser = !TrimBlanks(edtNewUserID->text()).isEmpty();
  const bool newPass = !TrimBlanks(edtNewPassword->text()).isEmpty();
  if (!IsSet()) {
    if (!newUser) return void(Refuse(edtNewUserID, "ﾕｰｻﾞIDを指定してください"));
    if (!newPass) return void(Refuse(edtNewPassword, "ﾊﾟｽﾜｰﾄﾞを指定してください"));
    if (TrimBlanks(edtConfirmedPassword->text()).isEmpty())
      return void(Refuse(edtConfirmedPassword, "確認用ﾊﾟｽﾜｰﾄﾞを指定してください"));
    if (edtNewPassword->text() != edtConfirmedPassword->text())
      return void(Refuse(edtNewPassword, "ﾊﾟｽﾜｰﾄﾞが間違っています"));
    info_->UserID = S(edtNewUserID->text());
    info_->Password = S(edtNewPassword->text());
    accept();
    return;
  }
  std::string user = info_->UserID;
  if (newUser) {
    if (!CheckOldPassword()) return;
    user = S(edtNewUserID->text());
  }
  if (!newPass) {
    info_->UserID = user;
    accept();
    return;
  }
  if (TrimBlanks(edtConfirmedPassword->text()).isEmpty())
    return void(Refuse(edtConfirmedPassword, "確認用ﾊﾟｽﾜｰﾄﾞを指定してください"));
  if (edtNewPassword->text() != edtConfirmedPassword->text())
    return void(Refuse(edtNewPassword, "ﾊﾟｽﾜｰﾄﾞが間違っています"));
  if (!CheckOldPassword()) return;
  info_->UserID = user;
  info_->Password = S(edtNewPassword->text());
  accept();
}
