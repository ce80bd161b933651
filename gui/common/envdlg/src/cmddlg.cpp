#include "korv/envdlg/cmddlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "korv/envdlg/opendlg.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/qtext.h"

using korv::mondlg::Q;
using korv::mondlg::S;

TfmCmdDlg::TfmCmdDlg(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName("fmCmdDlg");
  setModal(true);
  setWindowTitle(QString::fromUtf8("トリガーコマンドのプロパティ"));
  auto* top = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QString::fromUtf8("実行する契機:"), this), 0, 0);
  laTrigger = new QLabel(this);
  laTrigger->setObjectName("laTrigger");
  grid->addWidget(laTrigger, 0, 1, 1, 2);
  auto* lbCommand = new QLabel(QString::fromUtf8("ｺﾏﾝﾄﾞ(&C):"), this);
  edtCommand = new QLineEdit(this);
  edtCommand->setObjectName("edtCommand");
  edtCommand->setMinimumWidth(340);
  SetBuddy(lbCommand, edtCommand);
  btnBrwCmd = new QPushButton("...", this);
  btnBrwCmd->setObjectName("btnBrwCmd");
  btnBrwCmd->setFixedWidth(28);
  grid->addWidget(lbCommand, 1, 0);
  grid->addWidget(edtCommand, 1, 1);
  grid->addWidget(btnBrwCmd, 1, 2);
  top->addLayout(grid);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  btnOk = new QPushButton("OK", this);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  btnCancel = new QPushButton(QString::fromUtf8("キャンセル"), this);
  btnCancel->setObjectName("btnCancel");
  row->addWidget(btnOk);
  row->addWidget(btnCancel);
  top->addLayout(row);
  dlgOpen = new TKorvSingleOpenDlg(this, "dlgOpen", QString::fromUtf8("コマンドの指定"),
                                   "実行ﾌｧｲﾙ(*.exe,*,bat,*.cmd)|*.exe;*.bat;*.cmd|すべてのﾌｧｲﾙ(*.*)|*.*");
  dlgOpen->OfferCommands();
  connect(btnBrwCmd, &QPushButton::clicked, this, [this] { btnBrwCmdClick(); });
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
}

void TfmCmdDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CenterOnOwner(this);
  laTrigger->setText(Q(TriggerName));
  edtCommand->setText(Q(CommandLine));
}

void TfmCmdDlg::btnBrwCmdClick() {
  // The chosen program replaces the whole text, arguments included.
  if (dlgOpen->Execute(edtCommand->text())) edtCommand->setText(dlgOpen->FileName);
}

void TfmCmdDlg::btnOkClick() {
  CommandLine = S(edtCommand->text());
  accept();
}
