// The proxy settings dialog.
#include "korv/envwin/proxy.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

#include "bprop_common.h"
#include "envdata/option.h"
#include "korv/forms/dialogs.h"

using namespace envwin;

TfmProxy::TfmProxy(QWidget* owner, TKorvOption* option) : QDialog(owner, DialogFlags()), option_(option) {
  setObjectName("fmProxy");
  setModal(true);
  setWindowTitle(U("Proxy設定"));
  auto* top = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  auto edit = [&](QLineEdit*& e, const char* name, const char* caption) {
    e = new QLineEdit(this);
    e->setObjectName(name);
    e->setMaxLength(256);
    e->setMinimumWidth(260);
    form->addRow(U(caption), e);
  };
  edit(edtProxy, "edtProxy", "Proxyサーバ(&S):");
  edit(edtProxyUser, "edtProxyUser", "認証ユーザ(&U):");
  edit(edtProxyPass, "edtProxyPass", "ﾊﾟｽﾜｰﾄﾞ(&P):");
  edtProxyPass->setEchoMode(QLineEdit::Password);
  top->addLayout(form);
  AddOkCancel(this, top, btnOk, btnCancel);
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  if (option_ != nullptr) {
    edtProxy->setText(Q(option_->Proxy));
    edtProxyUser->setText(Q(option_->ProxyUser));
    edtProxyPass->setText(Q(option_->ProxyPass));
  }
}

void TfmProxy::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CenterOnOwner(this);
}

void TfmProxy::btnOkClick() {
  const QString proxy = TrimBlanks(edtProxy->text());
  const QString user = TrimBlanks(edtProxyUser->text());
  const QString pass = TrimBlanks(edtProxyPass->text());
  if (!proxy.isEmpty() && !user.isEmpty() && pass.isEmpty()) {
    edtProxyPass->setFocus();
    ShowInfoMessage(U("パスワードを256文字以内で指定してください"));
    return;
  }
  if (option_ != nullptr) {
    option_->Proxy = S(proxy);
    option_->ProxyUser = S(user);
    option_->ProxyPass = S(pass);
  }
  accept();
}
