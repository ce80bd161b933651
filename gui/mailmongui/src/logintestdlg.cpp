#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "korv/forms/dialogs.h"
#include "korv/mailmongui/mailmongui.h"
#include "korvpop3/logintest.h"

TfmLoginTest::TfmLoginTest(QWidget* owner, korv::pop3::TKorvMlMonTest* test)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), test_(test) {
  setObjectName("fmLoginTest");
  setWindowTitle(QString::fromUtf8("ﾛｸﾞｲﾝのﾃｽﾄ"));
  setModal(true);
  resize(578, 238);
  auto* top = new QVBoxLayout(this);
  Message = new QPlainTextEdit(this);
  Message->setObjectName("Message");
  Message->setReadOnly(true);
  Message->setLineWrapMode(QPlainTextEdit::NoWrap);
  top->addWidget(Message, 1);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  btnClose = new QPushButton(QString::fromUtf8("閉じる"), this);
  btnClose->setObjectName("btnClose");
  btnClose->setEnabled(false);
  row->addWidget(btnClose);
  row->addStretch(1);
  top->addLayout(row);
  connect(btnClose, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
  // Each line is shown before the worker goes on: the window keeps the
  // order of the dialogue.
  test_->OnLine = [this](const std::string& line) {
    QMetaObject::invokeMethod(this, [this, l = QString::fromStdString(line)] { AddLine(l); },
                              Qt::BlockingQueuedConnection);
  };
}

TfmLoginTest::~TfmLoginTest() {
  if (worker_.joinable()) worker_.join();
  test_->OnLine = nullptr;
}

void TfmLoginTest::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CenterOnOwner(this);
  if (started_) return;
  started_ = true;
  Message->clear();
  worker_ = std::thread([this] {
    test_->RunLoginTest();
    QMetaObject::invokeMethod(this, [this] { Finished(); }, Qt::BlockingQueuedConnection);
  });
}

void TfmLoginTest::AddLine(const QString& line) { Message->appendPlainText(line); }

void TfmLoginTest::Finished() {
  mayClose_ = true;
  btnClose->setEnabled(true);
}

void TfmLoginTest::closeEvent(QCloseEvent* event) {
  if (!mayClose_) {
    event->ignore();
    QMessageBox box(QMessageBox::Warning, KorvApplicationTitle(),
                    QString::fromUtf8("ﾃｽﾄ中は閉じることができません"), QMessageBox::Ok, this);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    if (auto* ok = box.button(QMessageBox::Ok)) ok->setObjectName("btnOK");
    box.exec();
    return;
  }
  QDialog::closeEvent(event);
}

// Esc: the close button, only when it may close.
void TfmLoginTest::reject() {
  if (!mayClose_) {
    close();
    return;
  }
  done(QDialog::Accepted);
}
