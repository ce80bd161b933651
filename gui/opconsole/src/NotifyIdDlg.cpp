#include "korv/opconsole/NotifyIdDlg.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <set>

#include "korv/forms/dialogs.h"
#include "korvdat.h"
#include "monhelper.h"

TfmNotifyIdDlg::TfmNotifyIdDlg(QWidget* owner, std::vector<std::string>& list) : QDialog(owner), list_(list) {
  setObjectName("fmNotifyIdDlg");
  setWindowTitle(QString::fromUtf8("通知IDの指定"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  grpNotifyId = new QGroupBox(QString::fromUtf8("通知IDの指定"), this);
  auto* box = new QVBoxLayout(grpNotifyId);
  edtNotifyId = new QLineEdit(grpNotifyId);
  edtNotifyId->setObjectName("edtNotifyId");
  edtNotifyId->setMinimumWidth(294);
  box->addWidget(edtNotifyId);
  btnOK = new QPushButton("OK", this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  btnOK->setMinimumWidth(80);
  btnCancel = new QPushButton(QString::fromUtf8("ｷｬﾝｾﾙ"), this);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setMinimumWidth(80);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(btnOK);
  row->addWidget(btnCancel);
  auto* top = new QVBoxLayout(this);
  top->addWidget(grpNotifyId);
  top->addLayout(row);
  top->setSizeConstraint(QLayout::SetFixedSize);
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  CenterInWorkArea(this);
}

void TfmNotifyIdDlg::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  FormShow();
}

void TfmNotifyIdDlg::FormShow() {
  edtNotifyId->setText(QString::fromStdString(KorvCommaText(list_)));
  edtNotifyId->setFocus();
}

bool TfmNotifyIdDlg::CheckInput() {
  const auto items = KorvSplitCommaText(edtNotifyId->text().toStdString());
  std::set<std::string> seen;
  for (const auto& i : items)
    if (!IsFourDigitText(i)) {
      ShowWarningMessage(QString::fromUtf8("通知IDは半角数字４桁で指定してください。\n複数指定する場合はカンマで区切ってください。"));
      return false;
    }
  for (const auto& i : items)
    if (!seen.insert(i).second) {
      ShowWarningMessage(QString::fromUtf8("同一の通知IDを複数指定することはできません"));
      return false;
    }
  return true;
}

void TfmNotifyIdDlg::btnOKClick() {
  if (!CheckInput()) return;
  list_ = KorvSplitCommaText(edtNotifyId->text().toStdString());
  accept();
}
