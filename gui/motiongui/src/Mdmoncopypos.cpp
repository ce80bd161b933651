// A new monitoring position as a copy of another under a new name.
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "korv/forms/dialogs.h"
#include "korv/motiongui/motiongui.h"

namespace {
QString U(const char* s) { return QString::fromUtf8(s); }
}

TfmMDCopyPos::TfmMDCopyPos(QWidget* owner, const std::vector<TKorvCaminf>* existing, const TKorvCaminf* source)
    : QDialog(owner), Existing(existing), Source(source) {
  setObjectName("fmMDCopyPos");
  setWindowTitle(U("監視位置のコピー"));
  auto* top = new QVBoxLayout(this);
  auto* before = new QGroupBox(U("ｺﾋﾟｰ元(&B):"), this);
  auto* bf = new QFormLayout(before);
  edtBeforePosName = new QLineEdit(before);
  edtBeforePosComment = new QLineEdit(before);
  edtBeforePosName->setReadOnly(true);
  edtBeforePosComment->setReadOnly(true);
  bf->addRow(U("名称:"), edtBeforePosName);
  bf->addRow(U("内容:"), edtBeforePosComment);
  auto* after = new QGroupBox(U("ｺﾋﾟｰ先(&A):"), this);
  auto* af = new QFormLayout(after);
  edtAfterPosName = new QLineEdit(after);
  edtAfterPosComment = new QLineEdit(after);
  edtAfterPosName->setMaxLength(20);
  edtAfterPosComment->setMaxLength(50);
  af->addRow(U("名称(&N):"), edtAfterPosName);
  af->addRow(U("内容(&C):"), edtAfterPosComment);
  top->addWidget(before);
  top->addWidget(after);
  auto* row = new QHBoxLayout;
  btnOK = new QPushButton(U("コピー(&C)"), this);
  btnCancel = new QPushButton(U("キャンセル"), this);
  btnOK->setDefault(true);
  row->addStretch();
  row->addWidget(btnOK);
  row->addWidget(btnCancel);
  top->addLayout(row);
  edtBeforePosName->setText(QString::fromStdString(Source->Name));
  edtBeforePosComment->setText(QString::fromStdString(Source->Comment));
  connect(btnOK, &QPushButton::clicked, this, &TfmMDCopyPos::btnOKClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfmMDCopyPos::btnOKClick() {
  const std::string name = edtAfterPosName->text().toStdString();
  const char* warn = nullptr;
  if (name.empty()) warn = "監視位置名称を指定してください";
  else if (!IsValidPositionName(name)) warn = "監視位置名称に(\\/:;*?\"<>|_)は指定できません";
  else
    for (const auto& p : *Existing)
      if (p.Name == name) warn = "既に登録されている名称は指定できません";
  if (warn) {
    ShowWarningMessage(U(warn));
    edtAfterPosName->setFocus();
    return;
  }
  NewPosition = std::make_unique<TKorvCaminf>();
  NewPosition->Assign(*Source);
  NewPosition->Name = name;
  NewPosition->Comment = edtAfterPosComment->text().toStdString();
  accept();
}
