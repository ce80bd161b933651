#include "korv/chainedit/SipIMProp.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "korv/chainedit/ceutil.h"
#include "korv/forms/dialogs.h"
#include "korvuser.h"
#include "netdat.h"

using namespace korv::chainedit;

bool IsTelephoneUsable(const TKorvNetUser* user, int index) {
  if (user == nullptr || index < 0 || index > 3) return false;
  return !TrimBlanks(user->Telephone[index]).empty() && user->IsIPphone[index];
}

TfmSipIMProp::TfmSipIMProp(QWidget* owner, const TKorvNetUser* user, TKorvSipImGroupNotify* entry)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      user_(user),
      entry_(entry) {
  setObjectName("fmSipIMProp");
  setModal(true);
  setWindowTitle(QString::fromUtf8("IM通知のﾌﾟﾛﾊﾟﾃｨ"));
  auto* top = new QVBoxLayout(this);
  auto* nameRow = new QHBoxLayout;
  edtUserName = new QLineEdit(this);
  edtUserName->setObjectName("edtUserName");
  edtUserName->setReadOnly(true);
  nameRow->addWidget(new QLabel(QString::fromUtf8("ﾕｰｻﾞ名:"), this));
  nameRow->addWidget(edtUserName);
  top->addLayout(nameRow);
  auto* box = new QGroupBox(QString::fromUtf8("電話番号(&T):"), this);
  auto* col = new QVBoxLayout(box);
  const char* captions[] = {"電話番号1(&O)", "電話番号2(&T)", "電話番号3(&R)", "電話番号4(&F)"};
  for (int i = 0; i < 4; ++i) {
    chkTel[i] = new QCheckBox(QString::fromUtf8(captions[i]), box);
    chkTel[i]->setObjectName(QString("chkTel%1").arg(i + 1));
    col->addWidget(chkTel[i]);
  }
  top->addWidget(box);
  chkUseUserSch = new QCheckBox(QString::fromUtf8("ﾕｰｻﾞｽｹｼﾞｭｰﾙを使用する(&S)"), this);
  chkUseUserSch->setObjectName("chkUseUserSch");
  top->addWidget(chkUseUserSch);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnOk = new QPushButton("OK", this);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  btnCancel = new QPushButton(QString::fromUtf8("ｷｬﾝｾﾙ"), this);
  btnCancel->setObjectName("btnCancel");
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  top->addLayout(buttons);
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
  FormShow();
}

void TfmSipIMProp::FormShow() {
  edtUserName->setText(Q(entry_->UserName));
  const bool flags[] = {entry_->UseTel1, entry_->UseTel2, entry_->UseTel3, entry_->UseTel4};
  for (int i = 0; i < 4; ++i) {
    const bool usable = IsTelephoneUsable(user_, i);
    chkTel[i]->setEnabled(usable);
    chkTel[i]->setChecked(usable && flags[i]);
  }
  chkUseUserSch->setChecked(false);
  chkUseUserSch->setEnabled(false);
}

void TfmSipIMProp::btnOkClick() {
  bool any = false;
  for (QCheckBox* c : chkTel) any = any || c->isChecked();
  if (!any) {
    for (QCheckBox* c : chkTel) {
      if (c->isEnabled()) {
        c->setFocus(Qt::OtherFocusReason);
        break;
      }
    }
    ShowWarningMessage(QString::fromUtf8("IM通知先が指定されていません"));
    return;
  }
  entry_->UseTel1 = chkTel[0]->isChecked();
  entry_->UseTel2 = chkTel[1]->isChecked();
  entry_->UseTel3 = chkTel[2]->isChecked();
  entry_->UseTel4 = chkTel[3]->isChecked();
  accept();
}
