// The properties dialog of an SMS service reached by mail.
#include "korv/envwin/bpinet.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "bprop_common.h"
#include "korv/forms/dialogs.h"

using namespace envwin;

TfmBPropInet::TfmBPropInet(QWidget* owner, TKorvOptionBellInet* bell) : QDialog(owner, DialogFlags()), bell_(bell) {
  setObjectName("fmBPropInet");
  setModal(true);
  setWindowTitle(U("SMSのプロパティ"));
  auto* top = new QVBoxLayout(this);
  auto* gl = new QGridLayout;
  edtDispName = new QLineEdit(this);
  edtDispName->setObjectName("edtDispName");
  SetEditWritable(edtDispName, false);
  gl->addWidget(new QLabel(U("SMSの種類:"), this), 0, 0);
  gl->addWidget(edtDispName, 0, 1);
  auto* label = new QLabel(U("ｻｰﾋﾞｽｾﾝﾀのﾒｰﾙｱﾄﾞﾚｽ(&A):"), this);
  edtCenterAddr = new QLineEdit(this);
  edtCenterAddr->setObjectName("edtCenterAddr");
  edtCenterAddr->setMaxLength(256);
  SetBuddy(label, edtCenterAddr);
  gl->addWidget(label, 1, 0);
  gl->addWidget(edtCenterAddr, 1, 1);
  top->addLayout(gl);
  chkDefault = new QCheckBox(U("このSMSを標準で使用する(&D)"), this);
  chkDefault->setObjectName("chkDefault");
  top->addWidget(chkDefault);
  AddOkCancel(this, top, btnOk, btnCancel);
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });

  ShowServiceName(edtDispName, Q(bell_->DispName));
  edtCenterAddr->setText(Q(bell_->CenterAddr));
  chkDefault->setChecked(bell_->IsDefault);
  chkDefault->setEnabled(!bell_->IsDefault);
}

void TfmBPropInet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CenterOnOwner(this);
}

bool TfmBPropInet::CheckInput() {
  if (!TrimBlanks(edtCenterAddr->text()).isEmpty()) return true;
  edtCenterAddr->setFocus();
  ShowWarningMessage(U("サービスセンタのメールアドレスを指定して下さい"));
  return false;
}

void TfmBPropInet::btnOkClick() {
  if (!CheckInput()) return;
  bell_->CenterAddr = S(TrimBlanks(edtCenterAddr->text()));
  if (chkDefault->isChecked() && bell_->Owner) bell_->Owner->SetCurrent(bell_);
  accept();
}
