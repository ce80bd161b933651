// The port number dialog of a mail server entry.
#include <string>

#include "korv/envwin/dlport.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "bprop_common.h"
#include "korv/forms/dialogs.h"

using namespace envwin;

TfmPortNo::TfmPortNo(QWidget* owner) : QDialog(owner, DialogFlags()) {
  setObjectName("fmPortNo");
  setModal(true);
  setWindowTitle(U("ﾎﾟｰﾄ番号の設定"));
  auto* top = new QVBoxLayout(this);
  auto* gl = new QGridLayout;
  auto* smtpLabel = new QLabel(U("SMTPﾎﾟｰﾄ番号(&S)"), this);
  edtSmtp = new QLineEdit(this);
  edtSmtp->setObjectName("edtSmtp");
  edtSmtp->setMaxLength(8);
  SetBuddy(smtpLabel, edtSmtp);
  lblPop3 = new QLabel(U("POP3ﾎﾟｰﾄ番号(&P)"), this);
  edtPop3 = new QLineEdit(this);
  edtPop3->setObjectName("edtPop3");
  edtPop3->setMaxLength(8);
  SetBuddy(lblPop3, edtPop3);
  gl->addWidget(smtpLabel, 0, 0);
  gl->addWidget(edtSmtp, 0, 1);
  gl->addWidget(lblPop3, 1, 0);
  gl->addWidget(edtPop3, 1, 1);
  top->addLayout(gl);
  AddOkCancel(this, top, btnOk, btnCancel);
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
}

void TfmPortNo::SetSmtpPort(int port) { edtSmtp->setText(QString::number(port)); }
void TfmPortNo::SetPop3Port(int port) { edtPop3->setText(QString::number(port)); }
QString TfmPortNo::GetSmtpPort() const { return edtSmtp->text(); }
QString TfmPortNo::GetPop3Port() const { return edtPop3->text(); }

void TfmPortNo::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CenterOnOwner(this);
  lblPop3->setEnabled(Pop3Used);
  edtPop3->setEnabled(Pop3Used);
}

namespace {
// A port number: digits only, 1 to 65535 (a larger number would be cut to
// 16 bits by the socket layer and reach another port).
bool IsPortNumber(const std::string& text) {
  if (!IsAllDigits(text) || text.empty() || text.size() > 5) return false;
  const int port = std::stoi(text);
  return port >= 1 && port <= 65535;
}
}  // namespace

void TfmPortNo::btnOkClick() {
  const std::string smtp = S(TrimBlanks(edtSmtp->text()));
  if (!IsAllDigits(smtp)) {
    edtSmtp->setFocus();
    ShowWarningMessage(U("SMTPポート番号には数字を入力して下さい"));
    return;
  }
  if (!IsPortNumber(smtp)) {
    edtSmtp->setFocus();
    ShowWarningMessage(U("SMTPポート番号には1から65535までの数字を入力して下さい"));
    return;
  }
  const std::string pop3 = S(TrimBlanks(edtPop3->text()));
  if (Pop3Used && !IsAllDigits(pop3)) {
    edtPop3->setFocus();
    ShowWarningMessage(U("POP3ポート番号には数字を入力して下さい"));
    return;
  }
  if (Pop3Used && !IsPortNumber(pop3)) {
    edtPop3->setFocus();
    ShowWarningMessage(U("POP3ポート番号には1から65535までの数字を入力して下さい"));
    return;
  }
  accept();
}
