// One command line of a monitoring definition. The monitor runs it as an
// argument vector; here it is only edited and stored.
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "korv/forms/dialogs.h"
#include "korv/mondlg/filedlg.h"
#include "korv/motiongui/motiongui.h"

namespace {
QString U(const char* s) { return QString::fromUtf8(s); }
}

TfmMDExCmd::TfmMDExCmd(QWidget* owner) : QDialog(owner) {
  setObjectName("fmMDExCmd");
  setWindowTitle(U("実行ｺﾏﾝﾄﾞの設定"));
  auto* g = new QGridLayout(this);
  edtCmdName = new QLineEdit(this);
  edtCmdName->setMinimumWidth(300);
  g->addWidget(BuddyLabel(U("ｺﾏﾝﾄﾞ(&C):"), edtCmdName, this), 0, 0);
  g->addWidget(edtCmdName, 0, 1);
  btnCmdName = new QPushButton("...", this);
  g->addWidget(btnCmdName, 0, 2);
  auto* row = new QHBoxLayout;
  btnOK = new QPushButton(U("設定"), this);
  btnCancel = new QPushButton(U("ｷｬﾝｾﾙ"), this);
  btnOK->setDefault(true);
  row->addStretch();
  row->addWidget(btnOK);
  row->addWidget(btnCancel);
  g->addLayout(row, 1, 0, 1, 3);
  SetLabelBuddies(this);
  connect(btnOK, &QPushButton::clicked, this, &TfmMDExCmd::btnOKClick);
  connect(btnCmdName, &QPushButton::clicked, this, &TfmMDExCmd::btnCmdNameClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfmMDExCmd::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  edtCmdName->setText(QString::fromStdString(CmdName));
}

void TfmMDExCmd::btnOKClick() {
  if (edtCmdName->text().trimmed().isEmpty()) {
    ShowWarningMessage(U("コマンドを指定して下さい"));
    edtCmdName->setFocus();
    return;
  }
  CmdName = edtCmdName->text().toStdString();
  accept();
}

void TfmMDExCmd::btnCmdNameClick() {
  TKorvCmdFileDlg dlg(this);
  if (dlg.Execute()) edtCmdName->setText(QString::fromStdString(JoinWithPlus(dlg.Files())));
}
