#include "korv/forms/logdetail.h"

#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>

#include "korv/forms/dialogs.h"

TfmLogDetail::TfmLogDetail(QWidget* owner, const QString& fontName) : QDialog(owner) {
  setObjectName("TfmLogDetail");
  setWindowTitle("ログ詳細");
  setFixedSize(420, 300);
  auto* l1 = new QLabel("日時 :", this);
  l1->setGeometry(8, 10, 40, 20);
  edtDate = new QLineEdit(this);
  edtDate->setObjectName("edtDate");
  edtDate->setReadOnly(true);
  edtDate->setGeometry(52, 8, 360, 22);
  auto* l2 = new QLabel("内容 :", this);
  l2->setGeometry(8, 38, 40, 20);
  memLofDetail = new QPlainTextEdit(this);
  memLofDetail->setObjectName("memLofDetail");
  memLofDetail->setReadOnly(true);
  memLofDetail->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memLofDetail->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  memLofDetail->setGeometry(52, 36, 360, 220);
  btnClose = new QPushButton("閉じる(&C)", this);
  btnClose->setObjectName("btnClose");
  btnClose->setGeometry(172, 264, 75, 26);
  connect(btnClose, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
  if (!fontName.isEmpty()) {
    QFont f(fontName);
    edtDate->setFont(f);
    memLofDetail->setFont(f);
  }
  CenterInWorkArea(this);
}

void TfmLogDetail::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  FormShow();
}

void TfmLogDetail::FormShow() {
  edtDate->setText(FDateText);
  memLofDetail->setPlainText(FDetailText);
  if (parentWidget()) CenterOnOwner(this);
}
