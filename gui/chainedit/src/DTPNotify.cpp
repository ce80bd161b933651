/*
 * Edits one notification target in a small modal dialog: either the own computer or a typed
 * address. The first show loads the entry, the check box for the own computer locks and empties
 * the address, and OK writes the result back. The entry belongs to the caller and stays untouched
 * on cancel.
 */
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "korv/chainedit/DTopProp.h"
#include "korv/chainedit/ceutil.h"
#include "korv/forms/dialogs.h"
#include "netdat.h"

using namespace korv::chainedit;

TfmDtpNotify::TfmDtpNotify(QWidget* owner, bool localForbidden, TKorvDesktopItemNotify* entry)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      localForbidden_(localForbidden),
      entry_(entry) {
  setObjectName("fmDtpNotify");
  setModal(true);
  setWindowTitle(QString::fromUtf8("通知先ｱﾄﾞﾚｽ"));
  auto* grid = new QGridLayout(this);
  edtNotifyAddr = new QLineEdit(this);
  edtNotifyAddr->setObjectName("edtNotifyAddr");
  lbNotifyAddr = new QLabel(QString::fromUtf8("通知先ｱﾄﾞﾚｽ(&A):"), this);
  SetBuddy(lbNotifyAddr, edtNotifyAddr);
  chkNotifyLocal = new QCheckBox(QString::fromUtf8("自ｺﾝﾋﾟｭｰﾀ(&L)"), this);
  chkNotifyLocal->setObjectName("chkNotifyLocal");
  chkAllowCancel = new QCheckBox(QString::fromUtf8("発信の取り消しを許可する"), this);
  chkAllowCancel->setObjectName("chkAllowCancel");
  grid->addWidget(lbNotifyAddr, 0, 0);
  grid->addWidget(edtNotifyAddr, 0, 1);
  grid->addWidget(chkNotifyLocal, 1, 1);
  grid->addWidget(chkAllowCancel, 2, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnOK = new QPushButton("OK", this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  btnCancel = new QPushButton(QString::fromUtf8("キャンセル"), this);
  btnCancel->setObjectName("btnCancel");
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  grid->addLayout(buttons, 3, 0, 1, 2);
  connect(chkNotifyLocal, &QCheckBox::toggled, this, [this] { chkNotifyLocalChange(); });
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
}

void TfmDtpNotify::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

// The address is set before the check box, because checking the box clears the edit; the other way
// round a local entry would show its address again.
void TfmDtpNotify::FormShow() {
  CenterOnOwner(this);
  edtNotifyAddr->setText(Q(entry_->Addr));
  chkNotifyLocal->setEnabled(!localForbidden_);
  // When another entry already holds the own computer, or it is not available, a stored Local is
  // dropped here and the address has to be given instead.
  chkNotifyLocal->setChecked(!localForbidden_ && entry_->Local);
  // toggled fires only on a change of state, so a box that stays unchecked needs this call to get
  // the edit set up.
  chkNotifyLocalChange();
  chkAllowCancel->setChecked(entry_->AllowCancel);
}

void TfmDtpNotify::chkNotifyLocalChange() {
  const bool local = chkNotifyLocal->isChecked();
  lbNotifyAddr->setEnabled(!local);
  SetEditWritable(edtNotifyAddr, !local);
  if (local) edtNotifyAddr->clear();
}

void TfmDtpNotify::btnOKClick() {
  // Trimming serves the test for an empty address; the text is stored as typed.
  if (!chkNotifyLocal->isChecked() && TrimBlanks(S(edtNotifyAddr->text())).empty()) {
    edtNotifyAddr->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(QString::fromUtf8("通知先を指定してください"));
    return;
  }
  entry_->Addr = S(edtNotifyAddr->text());
  entry_->Local = chkNotifyLocal->isChecked();
  entry_->AllowCancel = chkAllowCancel->isChecked();
  accept();
}
