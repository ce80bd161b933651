// The copy dialog of the disk monitor list.
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "korv/disklist/Kvdskmon.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/qtext.h"

using korv::mondlg::Q;

TfmDskmonCopy::TfmDskmonCopy(QWidget* owner, const QString& sourceName, std::string folder)
    : QDialog(owner), folder_(std::move(folder)) {
  setObjectName("fmDskmonCopy");
  setWindowTitle(QString::fromUtf8("ディスク容量監視のコピー"));
  auto* root = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  edtCopyFrom = new QLineEdit(sourceName, this);
  edtCopyFrom->setObjectName("edtCopyFrom");
  SetEditWritable(edtCopyFrom, false);
  edtCopyTo = new QLineEdit(this);
  edtCopyTo->setObjectName("edtCopyTo");
  edtCopyTo->setMaxLength(20);
  auto* l1 = new QLabel(QString::fromUtf8("コピー元(&S)"), this);
  l1->setBuddy(edtCopyFrom);
  auto* l2 = new QLabel(QString::fromUtf8("コピー先(&N)"), this);
  l2->setBuddy(edtCopyTo);
  grid->addWidget(l1, 0, 0);
  grid->addWidget(edtCopyFrom, 0, 1);
  grid->addWidget(l2, 1, 0);
  grid->addWidget(edtCopyTo, 1, 1);
  root->addLayout(grid);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnOK = new QPushButton("OK", this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  btnCancel = new QPushButton(QString::fromUtf8("キャンセル"), this);
  btnCancel->setObjectName("btnCancel");
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  root->addLayout(buttons);
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfmDskmonCopy::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CenterOnOwner(this);
  edtCopyTo->setFocus();
}

void TfmDskmonCopy::btnOKClick() {
  const std::string name = korv::mondlg::TrimBlanks(edtCopyTo->text().toStdString());
  if (name.empty() || !HasNoReservedChars(name)) {
    edtCopyTo->setFocus();
    ShowWarningMessage(QString::fromUtf8("名称が不正です"));
    return;
  }
  TKorvDiskcapmonGrpList list(folder_);
  try {
    list.LoadCommonSettings();
  } catch (const std::exception& e) {
    ShowWarningMessage(QString::fromUtf8(e.what()));
    return;
  }
  if (TKorvDiskcapmonGrpVItem* existing = list.FindById(name)) {
    if (!ShowConfirmMessage(Q(name) + QString::fromUtf8(" はすでに存在します。\n上書きしてよろしいですか?"), true))
      return;
    TKorvLocker lock(std::string(kDiskcapMonGrpLockPrefix) + existing->Section);
    if (!lock.Lock()) {
      ShowWarningMessage(Q(name) + QString::fromUtf8("の情報は編集中のため，上書きできません"));
      return;
    }
    lock.Unlock();
  }
  try {
    list.CopyGroup(edtCopyFrom->text().toStdString(), name);
  } catch (const std::exception& e) {
    // Closed as confirmed all the same: the window reloads what is there.
    ShowWarningMessage(QString::fromUtf8(e.what()));
  }
  accept();
}
