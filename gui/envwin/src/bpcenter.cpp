// The properties dialog of an SMS service reached through a service centre.
#include "korv/envwin/bpcenter.h"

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

TfmBPropCenter::TfmBPropCenter(QWidget* owner, TKorvOptionBellCenter* bell)
    : QDialog(owner, DialogFlags()), bell_(bell) {
  setObjectName("fmBPropCenter");
  setModal(true);
  setWindowTitle(U("SMSのプロパティ"));
  auto* top = new QVBoxLayout(this);
  auto* gl = new QGridLayout;
  edtDispName = new QLineEdit(this);
  edtDispName->setObjectName("edtDispName");
  SetEditWritable(edtDispName, false);
  gl->addWidget(new QLabel(U("SMSの種類:"), this), 0, 0);
  gl->addWidget(edtDispName, 0, 1, 1, 3);
  auto* centerLabel = new QLabel(U("ｻｰﾋﾞｽｾﾝﾀの電話番号(&C):"), this);
  edtCenterNo = new QLineEdit(this);
  edtCenterNo->setObjectName("edtCenterNo");
  edtCenterNo->setMaxLength(256);
  SetBuddy(centerLabel, edtCenterNo);
  gl->addWidget(centerLabel, 1, 0);
  gl->addWidget(edtCenterNo, 1, 1, 1, 3);
  auto number = [&](QGridLayout* g, QWidget* parent, int r, const char* label, QLineEdit*& edit, const char* name,
                    QSpinBox*& ud, const char* udName, int len, const char* unit) {
    auto* l = new QLabel(U(label), parent);
    edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setMaxLength(len);
    edit->setFixedWidth(60);
    edit->setAlignment(Qt::AlignRight);
    SetBuddy(l, edit);
    ud = AttachUpDown(edit, udName, 0, 9999);
    g->addWidget(l, r, 0);
    g->addWidget(edit, r, 1);
    g->addWidget(ud, r, 2);
    g->addWidget(new QLabel(U(unit), parent), r, 3);
  };
  number(gl, this, 2, "SMS番号の送出待機時間(&W)", edtWaitNo, "edtWaitNo", udWaitNo, "udWaitNo", 3, "秒");
  number(gl, this, 3, "ﾊﾟｽﾜｰﾄﾞの送出待機時間(&P):", edtWaitPass, "edtWaitPass", udWaitPass, "udWaitPass", 3, "秒");
  number(gl, this, 4, "ﾒｯｾｰｼﾞ送出待機時間(&T):", edtWaitTime, "edtWaitTime", udWaitTime, "udWaitTime", 3, "秒");
  auto* eofLabel = new QLabel(U("ﾒｯｾｰｼﾞ終了記号(&E):"), this);
  edtEof = new QLineEdit(U("OOO"), this);
  edtEof->setObjectName("edtEof");
  edtEof->setMaxLength(31);
  SetBuddy(eofLabel, edtEof);
  gl->addWidget(eofLabel, 5, 0);
  gl->addWidget(edtEof, 5, 1, 1, 3);
  top->addLayout(gl);

  auto* prefix = new QGroupBox(U("SMS番号の前に送信するﾀﾞｲﾔﾙ"), this);
  auto* pl = new QGridLayout(prefix);
  pl->addWidget(new QLabel(U("送信するﾀﾞｲﾔﾙ"), prefix), 0, 0);
  edtFirstDial = new QLineEdit(prefix);
  edtFirstDial->setObjectName("edtFirstDial");
  edtFirstDial->setMaxLength(10);
  pl->addWidget(edtFirstDial, 0, 1, 1, 3);
  number(pl, prefix, 1, "送出前の待機時間", edtSendWait, "edtSendWait", udSendWait, "udSendWait", 3, "秒");
  top->addWidget(prefix);

  auto* grp = new QGroupBox(U("最大ﾒｯｾｰｼﾞ長(&K)"), this);
  auto* ml = new QGridLayout(grp);
  optCode = new QRadioButton(U("SMSｺｰﾄﾞ長で指定する(&O)"), grp);
  optCode->setObjectName("optCode");
  optStr1 = new QRadioButton(U("文字数(全角文字は1文字扱い)で指定する(&S)"), grp);
  optStr1->setObjectName("optStr1");
  optStr2 = new QRadioButton(U("文字数(全角文字は2文字扱い)で指定する(&L)"), grp);
  optStr2->setObjectName("optStr2");
  ml->addWidget(optCode, 0, 0, 1, 4);
  ml->addWidget(optStr1, 1, 0, 1, 4);
  ml->addWidget(optStr2, 2, 0, 1, 4);
  number(ml, grp, 3, "ﾒｯｾｰｼﾞ長(&M):", edtMaxLen, "edtMaxLen", udMaxLen, "udMaxLen", 4, "");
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
  SetUpDown(edtWaitNo, udWaitNo, 1, 90, bell_->WaitNo);
  SetUpDown(edtSendWait, udSendWait, 0, 100, bell_->PrefixDialWaitTime);
  ShowServiceName(edtDispName, Q(bell_->DispName));
  edtCenterNo->setText(Q(bell_->CenterNumber));
  edtEof->setText(Q(bell_->Suffix));
  edtFirstDial->setText(Q(bell_->PrefixDialNo));
  (bell_->MaxMsgLenType == 1 ? optStr1 : bell_->MaxMsgLenType == 2 ? optStr2 : optCode)->setChecked(true);
  if (bell_->PokebellType == 0 || bell_->PokebellType == 4) {
    optCode->setChecked(true);
    for (QRadioButton* r : {optCode, optStr1, optStr2}) r->setEnabled(false);
  }
  chkDefault->setChecked(bell_->IsDefault);
  chkDefault->setEnabled(!bell_->IsDefault);
}

void TfmBPropCenter::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CenterOnOwner(this);
}

bool TfmBPropCenter::CheckInput() {
  if (TrimBlanks(edtCenterNo->text()).isEmpty()) {
    edtCenterNo->setFocus();
    ShowWarningMessage(U("サービスセンタの電話番号を指定して下さい"));
    return false;
  }
  if (!CheckIntegerRange(edtWaitNo, 1, 90, "SMS番号の送出待機時間には %d - %dの値を指定して下さい")) return false;
  if (!CheckIntegerRange(edtWaitPass, 1, 90, "パスワードの送出待機時間には %d - %dの値を指定して下さい")) return false;
  if (!CheckIntegerRange(edtWaitTime, 0, 100, "メッセージ送出待機時間には %d - %dの値を指定して下さい")) return false;
  if (!IsValidEndSymbol(edtEof->text())) {
    edtEof->setFocus();
    ShowWarningMessage(U("メッセージ終了記号が不正です"));
    return false;
  }
  if (!CheckIntegerRange(edtMaxLen, 0, 2048, "最大メッセージ長には %d - %dの値を指定して下さい")) return false;
  // The stored wait is what the up-down holds (0-100): digits beyond that
  // range are refused with the same message rather than stored as another number.
  const QString wait = edtSendWait->text();
  if (!IsAllDigits(S(wait)) || wait.toInt() > 100) {
    ShowWarningMessage(U("送出後の待機時間は数字で指定してください"));
    edtSendWait->setFocus();
    return false;
  }
  return true;
}

void TfmBPropCenter::btnOkClick() {
  if (!CheckInput()) return;
  bell_->CenterNumber = S(edtCenterNo->text());
  bell_->WaitNo = udWaitNo->value();
  bell_->WaitPass = udWaitPass->value();
  bell_->WaitTime = udWaitTime->value();
  bell_->MaxMessageLength = udMaxLen->value();
  bell_->Suffix = S(edtEof->text());
  bell_->MaxMsgLenType = optStr1->isChecked() ? 1 : optStr2->isChecked() ? 2 : 0;
  if (chkDefault->isChecked() && bell_->Owner) bell_->Owner->SetCurrent(bell_);
  bell_->PrefixDialNo = S(edtFirstDial->text());
  bell_->PrefixDialWaitTime = udSendWait->value();
  accept();
}
