#include "korv/mondlg/okdialog.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "korv/forms/dialogs.h"

namespace {

// Unchecks every radio of an exclusive group (Qt keeps one checked otherwise).
void ClearRadios(std::initializer_list<QRadioButton*> radios) {
  for (QRadioButton* r : radios) {
    r->setAutoExclusive(false);
    r->setChecked(false);
    r->setAutoExclusive(true);
  }
}

void BuildKindDialog(TKorvOkDialog* dlg, QGroupBox*& box, QRadioButton*& first, QRadioButton*& second,
                     const char* boxCaption, const char* firstCaption, const char* secondCaption) {
  auto* top = new QVBoxLayout(dlg);
  box = new QGroupBox(QString::fromUtf8(boxCaption), dlg);
  auto* inner = new QVBoxLayout(box);
  first = new QRadioButton(QString::fromUtf8(firstCaption), box);
  second = new QRadioButton(QString::fromUtf8(secondCaption), box);
  inner->addWidget(first);
  inner->addWidget(second);
  top->addWidget(box);
}

}  // namespace

TKorvOkDialog::TKorvOkDialog(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setModal(true);
}

void TKorvOkDialog::btnOKClick() {
  if (!CheckInput()) return;
  StoreInput();
  done(QDialog::Accepted);
}

QHBoxLayout* MakeOkCancelRow(QWidget* parent, QPushButton*& ok, QPushButton*& cancel, const QString& okText) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  ok = new QPushButton(okText, parent);
  ok->setObjectName("btnOK");
  ok->setDefault(true);
  cancel = new QPushButton(QString::fromUtf8("キャンセル"), parent);
  cancel->setObjectName("btnCancel");
  cancel->setAutoDefault(false);
  row->addWidget(ok);
  row->addWidget(cancel);
  return row;
}

void TKorvOkDialog::AddOkCancel(QWidget* parent) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  btnOK = new QPushButton("OK", parent);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  btnCancel = new QPushButton(QString::fromUtf8("キャンセル"), parent);
  btnCancel->setObjectName("btnCancel");
  row->addWidget(btnOK);
  row->addWidget(btnCancel);
  if (auto* box = qobject_cast<QBoxLayout*>(parent->layout())) box->addLayout(row);
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
}

TfmConvCorp::TfmConvCorp(QWidget* owner) : TKorvOkDialog(owner) {
  setObjectName("fmConvCorp");
  setWindowTitle(QString::fromUtf8("ｺﾝﾊﾞｰﾀ種別の設定"));
  BuildKindDialog(this, grpConv, optTessel, optPatlite, "使用するコンバータ(&C)", "テッセル社製", "パトライト社製");
  grpConv->setObjectName("grpConv");
  optTessel->setObjectName("optTessel");
  optPatlite->setObjectName("optPatlite");
  AddOkCancel(this);
}

void TfmConvCorp::showEvent(QShowEvent* event) {
  TKorvOkDialog::showEvent(event);
  CenterOnOwner(this);
  ClearRadios({optTessel, optPatlite});
  if (Kind == 1) optTessel->setChecked(true);
  else if (Kind == 2) optPatlite->setChecked(true);
}

void TfmConvCorp::StoreInput() { Kind = optTessel->isChecked() ? 1 : optPatlite->isChecked() ? 2 : 0; }

TfmRelayCorpDlg::TfmRelayCorpDlg(QWidget* owner) : TKorvOkDialog(owner) {
  setObjectName("fmRelayCorpDlg");
  setWindowTitle(QString::fromUtf8("リレー種別の設定"));
  BuildKindDialog(this, grpRelay, optData6, optPatlite, "使用するﾘﾚｰ装置(&R):", "データシックス社製", "パトライト社製");
  grpRelay->setObjectName("grpRelay");
  optData6->setObjectName("optData6");
  optPatlite->setObjectName("optPatlite");
  AddOkCancel(this);
}

void TfmRelayCorpDlg::showEvent(QShowEvent* event) {
  TKorvOkDialog::showEvent(event);
  CenterOnOwner(this);
  ClearRadios({optData6, optPatlite});
  if (Kind == 1) optData6->setChecked(true);
  else if (Kind == 2) optPatlite->setChecked(true);
}

void TfmRelayCorpDlg::StoreInput() { Kind = optData6->isChecked() ? 1 : optPatlite->isChecked() ? 2 : 0; }

void HandleActivation(QWidget* mainWindow, uintptr_t wParam, intptr_t) {
  if (wParam != 0 || mainWindow == nullptr) return;
  if (mainWindow->isMinimized())
    mainWindow->setWindowState((mainWindow->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  mainWindow->show();
  mainWindow->raise();
  mainWindow->activateWindow();
}
