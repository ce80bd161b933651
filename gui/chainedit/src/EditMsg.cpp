/*
 * Modal dialog that edits one message string in place. The first show loads the caller's string
 * into the memo, and OK writes it back only once the text passes the board size check; Cancel
 * leaves it as it was. The dialog keeps a reference, so the string must outlive it.
 */
#include "korv/chainedit/EditMsg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "korv/chainedit/ceutil.h"
#include "korv/codec.h"
#include "korv/forms/dialogs.h"
#include "netdat.h"

using namespace korv::chainedit;

// The limit counts CP932 bytes, not characters or UTF-8 bytes: ten kanji at two bytes each count
// as 20. A text of exactly the maximum passes.
bool FitsBoardMessage(const std::string& utf8) {
  return korv::codec::Cp932Size(utf8) <= kBoardMessageMaxBytes;
}

TfmEditMsg::TfmEditMsg(QWidget* owner, std::string& message)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      message_(message) {
  setObjectName("fmEditMsg");
  setModal(true);
  setWindowTitle(QString::fromUtf8("メッセージの編集"));
  auto* top = new QVBoxLayout(this);
  top->addWidget(new QLabel(QString::fromUtf8("表示するメッセージ"), this));
  memoMsg = new QPlainTextEdit(this);
  memoMsg->setObjectName("memoMsg");
  memoMsg->setLineWrapMode(QPlainTextEdit::NoWrap);
  memoMsg->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memoMsg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  top->addWidget(memoMsg);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnOk = new QPushButton("OK", this);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  btnCancel = new QPushButton(QString::fromUtf8("キャンセル"), this);
  btnCancel->setObjectName("btnCancel");
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  top->addLayout(buttons);
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
}

void TfmEditMsg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A later show must not reload the memo, or edits in progress would be lost.
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

void TfmEditMsg::FormShow() { memoMsg->setPlainText(Q(message_)); }

void TfmEditMsg::btnOkClick() {
  std::string joined;
  // Lines are joined with nothing between them, so "ab" and "cd" become "abcd" and line breaks
  // cost no bytes. The early return leaves message_ untouched and the dialog open.
  for (const QString& line : memoMsg->toPlainText().split('\n')) {
    joined += S(line);
    if (!FitsBoardMessage(joined)) {
      ShowWarningMessage(QString::fromUtf8("メッセージ文字列が長すぎます。"));
      return;
    }
  }
  message_ = joined;
  accept();
}
