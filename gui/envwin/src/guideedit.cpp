// The guidance message dialog.
#include "korv/envwin/guideedit.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTextEdit>
#include <QVBoxLayout>

#include "bprop_common.h"
#include "envdata/guidance.h"
#include "korv/codec.h"
#include "korv/forms/dialogs.h"

using namespace envwin;

namespace {
constexpr size_t kMaxMessageBytes = 256;
}

std::vector<QString> EditLines(const QTextEdit* edit) {
  QString text = edit->toPlainText();
  if (text.isEmpty()) return {};
  if (text.endsWith('\n')) text.chop(1);
  std::vector<QString> lines;
  for (const QString& l : text.split('\n')) lines.push_back(l);
  return lines;
}

void SetEditLines(QTextEdit* edit, const std::vector<std::string>& lines) {
  QStringList all;
  for (const std::string& l : lines) all << Q(l);
  edit->setPlainText(all.join('\n'));
}

TfmGuideEdit::TfmGuideEdit(QWidget* owner, TKorvGuidance* guidance)
    : QDialog(owner, DialogFlags()), guidance_(guidance) {
  setObjectName("fmGuideEdit");
  setModal(true);
  setWindowTitle(U("ｶﾞｲﾀﾞﾝｽﾒｯｾｰｼﾞの編集"));
  auto* top = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  edtTitle = new QLineEdit(this);
  edtTitle->setObjectName("edtTitle");
  SetEditWritable(edtTitle, false);
  form->addRow(U("ｶﾞｲﾀﾞﾝｽ名称"), edtTitle);
  top->addLayout(form);
  top->addWidget(new QLabel(U("ｶﾞｲﾀﾞﾝｽﾒｯｾｰｼﾞ"), this));
  redtEditMsg = new QTextEdit(this);
  redtEditMsg->setObjectName("redtEditMsg");
  redtEditMsg->setAcceptRichText(false);
  redtEditMsg->setLineWrapMode(QTextEdit::NoWrap);
  redtEditMsg->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  redtEditMsg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  redtEditMsg->setMinimumSize(420, 200);
  top->addWidget(redtEditMsg, 1);
  AddOkCancel(this, top, btnOk, btnCancel);
  btnOk->setDefault(false);
  btnOk->setAutoDefault(false);
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  edtTitle->setText(Q(guidance_->Title));
  SetEditLines(redtEditMsg, guidance_->Message.Strings);
}

bool TfmGuideEdit::CheckInput() {
  size_t bytes = 0;
  for (const QString& l : EditLines(redtEditMsg)) bytes += korv::codec::Cp932Size(S(l));
  if (bytes > kMaxMessageBytes) {
    ShowWarningMessage(U("ガイダンスメッセージは256バイト以内で指定してください"));
    return false;
  }
  if (bytes == 0) {
    ShowWarningMessage(U("ガイダンスメッセージを指定してください"));
    return false;
  }
  return true;
}

void TfmGuideEdit::btnOkClick() {
  if (!CheckInput()) return;
  guidance_->Message.Strings.clear();
  for (const QString& l : EditLines(redtEditMsg)) guidance_->Message.Strings.push_back(S(l));
  accept();
}
