// One mail destination of a monitoring definition.
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "korv/forms/dialogs.h"
#include "korv/mondlg/filedlg.h"
#include "korv/motiongui/motiongui.h"

namespace {
// The literals in this source are UTF-8 bytes, so they are decoded explicitly here before Qt shows
// them.
QString U(const char* s) { return QString::fromUtf8(s); }
}

// Entry is borrowed from the caller and must stay valid while the dialog is open. The fields are
// filled from it here and written back only in btnMailSetClick, so Cancel leaves it as it was.
TfmMDMonMail::TfmMDMonMail(QWidget* owner, TKorvMDMonMail* entry) : QDialog(owner), Entry(entry) {
  setObjectName("fmMDMonMail");
  setWindowTitle(U("ﾒｰﾙ通知情報の設定"));
  auto* g = new QGridLayout(this);
  edtMailAddr = new QLineEdit(this);
  g->addWidget(BuddyLabel(U("宛先(&A):"), edtMailAddr, this), 0, 0);
  g->addWidget(edtMailAddr, 0, 1, 1, 2);
  edtMailFile = new QLineEdit(this);
  g->addWidget(BuddyLabel(U("ﾌｧｲﾙ(&F):"), edtMailFile, this), 1, 0);
  g->addWidget(edtMailFile, 1, 1);
  btnMailFile = new QPushButton("...", this);
  g->addWidget(btnMailFile, 1, 2);
  chkAffixMail = new QCheckBox(U("画像を添付する(&C):"), this);
  g->addWidget(chkAffixMail, 2, 1);
  auto* row = new QHBoxLayout;
  btnMailSet = new QPushButton(U("設定"), this);
  btnCancel = new QPushButton(U("キャンセル"), this);
  btnMailSet->setDefault(true);
  row->addStretch();
  row->addWidget(btnMailSet);
  row->addWidget(btnCancel);
  g->addLayout(row, 3, 0, 1, 3);
  SetLabelBuddies(this);
  edtMailAddr->setText(QString::fromStdString(Entry->Address));
  edtMailFile->setText(QString::fromStdString(Entry->File));
  chkAffixMail->setChecked(Entry->Attach);
  connect(btnMailSet, &QPushButton::clicked, this, &TfmMDMonMail::btnMailSetClick);
  connect(btnMailFile, &QPushButton::clicked, this, &TfmMDMonMail::btnMailFileClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfmMDMonMail::btnMailSetClick() {
  // addr keeps the text as typed. Trimming serves only the test for an empty field.
  const std::string addr = edtMailAddr->text().toStdString();
  if (edtMailAddr->text().trimmed().isEmpty()) {
    ShowWarningMessage(U("メール宛先を指定して下さい"));
    edtMailAddr->setFocus();
    return;
  }
  if (!IsPlusListValid(addr)) {
    ShowWarningMessage(U("メール宛先が不正です"));
    edtMailAddr->setFocus();
    return;
  }
  const std::string file = edtMailFile->text().toStdString();
  // Three names pass; a fourth brings the warning and keeps the dialog open.
  if (PlusListCount(file) > 3) {
    ShowWarningMessage(U("指定できるファイルは %1つまでです").arg(3));
    edtMailFile->setFocus();
    return;
  }
  // All tests lie above this line, so the entry is never changed halfway. EditMailEntry in the
  // main window reads the accepted result as permission to use it.
  Entry->Address = addr;
  Entry->File = file;
  Entry->Attach = chkAffixMail->isChecked();
  accept();
}

void TfmMDMonMail::btnMailFileClick() {
  TKorvMailFileDlg dlg(this);
  // The chosen names replace the whole field, and a cancelled choice leaves it alone. Their number
  // is not tested until btnMailSetClick.
  if (dlg.Execute()) edtMailFile->setText(QString::fromStdString(JoinWithPlus(dlg.Files())));
}
