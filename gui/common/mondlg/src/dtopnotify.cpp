#include "korv/mondlg/dtopnotify.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "KvNotify.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/filedlg.h"
#include "monhelper.h"
#include "mondlg_util.h"

using korv::mondlg::Q;
using korv::mondlg::S;
using korv::mondlg::TrimBlanks;

TfmDtopNotify::TfmDtopNotify(QWidget* owner, TKorvNotifyDesktop* desktop) : TKorvOkDialog(owner), desktop_(desktop) {
  setObjectName("fmDtopNotify");
  setWindowTitle(QString::fromUtf8("ﾌﾚｰﾑに表示する画像の指定"));
  auto* top = new QVBoxLayout(this);
  auto* box = new QGroupBox(QString::fromUtf8("ﾌﾚｰﾑに表示する画像(&L):"), this);
  box->setObjectName("grpFrames");
  auto* grid = new QGridLayout(box);
  static const char* const kCaptions[8] = {"ﾌﾚｰﾑ１(&A)", "ﾌﾚｰﾑ２(&B)", "ﾌﾚｰﾑ３(&C)", "ﾌﾚｰﾑ４(&D)",
                                           "ﾌﾚｰﾑ５(&E)", "ﾌﾚｰﾑ６(&F)", "ﾌﾚｰﾑ７(&G)", "ﾌﾚｰﾑ８(&H)"};
  for (int i = 0; i < 8; ++i) {
    Row& r = Rows[static_cast<size_t>(i)];
    const QString n = QString::number(i + 1);
    r.chk = new QCheckBox(QString::fromUtf8(kCaptions[i]), box);
    r.chk->setObjectName("chkFrame" + n);
    r.edt = new QLineEdit(box);
    r.edt->setObjectName("edtFrame" + n);
    r.edt->setMinimumWidth(280);
    r.btn = new QPushButton("...", box);
    r.btn->setObjectName("btnFrame" + n);
    r.btn->setFixedWidth(28);
    grid->addWidget(r.chk, i, 0);
    grid->addWidget(r.edt, i, 1);
    grid->addWidget(r.btn, i, 2);
    QCheckBox* chk = r.chk;
    connect(r.chk, &QCheckBox::clicked, this, [this, chk] { chkFrameClick(chk); });
    connect(r.btn, &QPushButton::clicked, this, [this, i] { btnImageClick(i); });
  }
  top->addWidget(box);
  AddOkCancel(this);

  dlgPicture = new QFileDialog(this);
  dlgPicture->setObjectName("dlgPicture");
  dlgPicture->setOption(QFileDialog::DontUseNativeDialog, true);
  dlgPicture->setOption(QFileDialog::HideNameFilterDetails, true);
  dlgPicture->setFileMode(QFileDialog::ExistingFile);
  dlgPicture->setWindowTitle(QString::fromUtf8("ﾋﾞｯﾄﾏｯﾌﾟﾌｧｲﾙの選択"));
  dlgPicture->setNameFilters(QtNameFilters(ParseFileFilter("ｲﾒｰｼﾞ ﾌｧｲﾙ(*.bmp,*.jpg)|*.bmp;*.jpg")));
}

void TfmDtopNotify::showEvent(QShowEvent* event) {
  TKorvOkDialog::showEvent(event);
  LoadInput();
  chkFrameClick(nullptr);
}

void TfmDtopNotify::LoadInput() {
  const int n = std::min(desktop_->GetFrameCount(), 8);
  for (int i = 0; i < n; ++i) {
    const TKorvNotifyDesktopFrame* f = desktop_->GetFrame(i);
    Rows[static_cast<size_t>(i)].chk->setChecked(f->Shown);
    Rows[static_cast<size_t>(i)].edt->setText(Q(f->ImageFile));
  }
}

void TfmDtopNotify::chkFrameClick(QCheckBox* sender) {
  for (Row& r : Rows) {
    if (sender != nullptr && r.chk != sender) continue;
    r.edt->setEnabled(r.chk->isChecked());
    r.btn->setEnabled(r.chk->isChecked());
  }
}

void TfmDtopNotify::btnImageClick(int row) {
  Row& r = Rows[static_cast<size_t>(row)];
  dlgPicture->selectFile(r.edt->text());
  if (dlgPicture->exec() != QDialog::Accepted) return;
  const QStringList files = dlgPicture->selectedFiles();
  if (!files.isEmpty()) r.edt->setText(files.first());
}

bool TfmDtopNotify::CheckInput() {
  for (Row& r : Rows) {
    if (!r.chk->isChecked()) continue;
    const QString path = TrimBlanks(r.edt->text());
    const char* warning = nullptr;
    if (path.isEmpty())
      warning = "ファイルを指定してください";
    else if (PathContainsReservedName(S(path)))
      warning = "このファイル名は指定できません";
    if (warning != nullptr) {
      ShowWarningMessage(QString::fromUtf8(warning));
      r.edt->setFocus(Qt::OtherFocusReason);
      return false;
    }
    if (!CheckFileControl(r.edt, path)) {
      r.edt->setFocus(Qt::OtherFocusReason);
      return false;
    }
  }
  return true;
}

void TfmDtopNotify::StoreInput() {
  const int n = std::min(desktop_->GetFrameCount(), 8);
  for (int i = 0; i < n; ++i) {
    TKorvNotifyDesktopFrame* f = desktop_->GetFrame(i);
    f->Shown = Rows[static_cast<size_t>(i)].chk->isChecked();
    f->ImageFile = S(Rows[static_cast<size_t>(i)].edt->text());
  }
}
