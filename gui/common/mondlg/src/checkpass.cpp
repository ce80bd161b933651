#include "korv/mondlg/checkpass.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "korv/forms/dialogs.h"

TfmCheckPass::TfmCheckPass(QWidget* owner, std::string expected)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), expected_(std::move(expected)) {
  setObjectName("fmCheckPass");
  setWindowTitle(QString::fromUtf8("ﾊﾟｽﾜｰﾄﾞの確認"));
  setModal(true);
  auto* top = new QVBoxLayout(this);
  top->addWidget(new QLabel(QString::fromUtf8("確認のために、POP3ﾊﾟｽﾜｰﾄﾞを入力して下さい。"), this));
  auto* form = new QFormLayout;
  edtCheckPass = new QLineEdit(this);
  edtCheckPass->setObjectName("edtCheckPass");
  edtCheckPass->setEchoMode(QLineEdit::Password);
  edtCheckPass->setMaxLength(256);
  form->addRow(QString::fromUtf8("ﾊﾟｽﾜｰﾄﾞ(&P):"), edtCheckPass);
  top->addLayout(form);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  btnOK = new QPushButton("OK", this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  btnCancel = new QPushButton(QString::fromUtf8("ｷｬﾝｾﾙ"), this);
  btnCancel->setObjectName("btnCancel");
  row->addWidget(btnOK);
  row->addWidget(btnCancel);
  top->addLayout(row);
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfmCheckPass::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CenterOnOwner(this);
}

void TfmCheckPass::btnOKClick() {
  if (edtCheckPass->text().trimmed().toStdString() != expected_) {
    edtCheckPass->setFocus();
    ShowWarningMessage(QString::fromUtf8("パスワードが不正です"));
    return;
  }
  accept();
}
