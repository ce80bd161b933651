// The properties dialog of an SMS service dialled directly.
#include "korv/envwin/bpnorm.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include "bprop_common.h"
#include "korv/forms/dialogs.h"

using namespace envwin;

TfmBPropNorm::TfmBPropNorm(QWidget* owner, TKorvOptionBellNorm* bell) : QDialog(owner, DialogFlags()), bell_(bell) {
  setObjectName("fmBPropNorm");
  setModal(true);
  setWindowTitle(U("SMSのプロパティ"));
  auto* top = new QVBoxLayout(this);
  auto* gl = new QGridLayout;
  edtDispName = new QLineEdit(this);
  edtDispName->setObjectName("edtDispName");
  SetEditWritable(edtDispName, false);
  gl->addWidget(new QLabel(U("SMSの種類:"), this), 0, 0);
  gl->addWidget(edtDispName, 0, 1, 1, 3);
  auto number = [&](int r, const char* label, QLineEdit*& edit, const char* name, QSpinBox*& ud, const char* udName,
                    int len, const char* unit) {
    auto* l = new QLabel(U(label), this);
    edit = new QLineEdit(this);
    edit->setObjectName(name);
    edit->setMaxLength(len);
    edit->setFixedWidth(60);
    edit->setAlignment(Qt::AlignRight);
    SetBuddy(l, edit);
    ud = AttachUpDown(edit, udName, 0, 9999);
    gl->addWidget(l, r, 0);
    gl->addWidget(edit, r, 1);
    gl->addWidget(ud, r, 2);
    gl->addWidget(new QLabel(U(unit), this), r, 3);
  };
  number(1, "ｾﾝﾀ接続待機時間(&T):", edtWaitTime, "edtWaitTime", udWaitTime, "udWaitTime", 3, "秒");
  number(2, "ﾊﾟｽﾜｰﾄﾞ送出後の待機時間(&P):", edtWaitPass, "edtWaitPass", udWaitPass, "udWaitPass", 3, "秒");
  auto* eofLabel = new QLabel(U("ﾒｯｾｰｼﾞ終了記号(&E):"), this);
  edtEof = new QLineEdit(U("OOO"), this);
  edtEof->setObjectName("edtEof");
  edtEof->setMaxLength(31);
  SetBuddy(eofLabel, edtEof);
  gl->addWidget(eofLabel, 3, 0);
  gl->addWidget(edtEof, 3, 1, 1, 3);
  top->addLayout(gl);
  auto* grp = new QGroupBox(U("最大ﾒｯｾｰｼﾞ長(&K)"), this);
  auto* ml = new QGridLayout(grp);
  optCode = new QRadioButton(U("SMSｺｰﾄﾞ長で指定する(&C)"), grp);
  optCode->setObjectName("optCode");
  optStr1 = new QRadioButton(U("文字数(全角文字は1文字扱い)で指定する(&S)"), grp);
  optStr1->setObjectName("optStr1");
  optStr2 = new QRadioButton(U("文字数(全角文字は2文字扱い)で指定する(&L)"), grp);
  optStr2->setObjectName("optStr2");
  ml->addWidget(optCode, 0, 0, 1, 4);
  ml->addWidget(optStr1, 1, 0, 1, 4);
  ml->addWidget(optStr2, 2, 0, 1, 4);
  auto* lenLabel = new QLabel(U("ﾒｯｾｰｼﾞ長(&M):"), grp);
  edtMaxLen = new QLineEdit(grp);
  edtMaxLen->setObjectName("edtMaxLen");
  edtMaxLen->setMaxLength(4);
  edtMaxLen->setFixedWidth(60);
  SetBuddy(lenLabel, edtMaxLen);
  udMaxLen = AttachUpDown(edtMaxLen, "udMaxLen", 0, 2048);
  ml->addWidget(lenLabel, 3, 0);
  ml->addWidget(edtMaxLen, 3, 1);
  ml->addWidget(udMaxLen, 3, 2);
  top->addWidget(grp);
  chkDefault = new QCheckBox(U("このSMSを標準で使用する(&D)"), this);
  chkDefault->setObjectName("chkDefault");
  top->addWidget(chkDefault);
  AddOkCancel(this, top, btnOk, btnCancel);
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });

  // Load.
  SetUpDown(edtWaitTime, udWaitTime, 0, 100, bell_->WaitTime);
  SetUpDown(edtMaxLen, udMaxLen, 0, 2048, bell_->MaxMessageLength);
  SetUpDown(edtWaitPass, udWaitPass, 1, 90, bell_->WaitPass);
  ShowServiceName(edtDispName, Q(bell_->DispName));
  edtEof->setText(Q(bell_->Suffix));
  (bell_->MaxMsgLenType == 1 ? optStr1 : bell_->MaxMsgLenType == 2 ? optStr2 : optCode)->setChecked(true);
  if (bell_->PokebellType == 0 || bell_->PokebellType == 4) {
    optCode->setChecked(true);
    for (QRadioButton* r : {optCode, optStr1, optStr2}) r->setEnabled(false);
  }
  chkDefault->setChecked(bell_->IsDefault);
  chkDefault->setEnabled(!bell_->IsDefault);
}

void TfmBPropNorm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CenterOnOwner(this);
}

bool TfmBPropNorm::CheckInput() {
  if (!CheckIntegerRange(edtWaitTime, 0, 100, "メッセージ送出待機時間には %d - %dの値を指定して下さい")) return false;
  if (!CheckIntegerRange(edtWaitPass, 1, 90, "パスワードの送出待機時間には %d - %dの値を指定して下さい")) return false;
  if (!IsValidEndSymbol(edtEof->text())) {
    edtEof->setFocus();
    ShowWarningMessage(U("メッセージ終了記号が不正です"));
    return false;
  }
  return CheckIntegerRange(edtMaxLen, 0, 2048, "最大メッセージ長には %d - %dの値を指定して下さい");
}

void TfmBPropNorm::btnOkClick() {
  if (!CheckInput()) return;
  bell_->WaitTime = udWaitTime->value();
  bell_->MaxMessageLength = udMaxLen->value();
  bell_->WaitPass = udWaitPass->value();
  bell_->Suffix = S(edtEof->text());
  bell_->MaxMsgLenType = optStr1->isChecked() ? 1 : optStr2->isChecked() ? 2 : 0;
  if (chkDefault->isChecked() && bell_->Owner) bell_->Owner->SetCurrent(bell_);
  accept();
}
