// The password cipher tool's window.
#include "korv/pwcipher/PwCipherMain.h"

#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "korv/forms/dialogs.h"
#include "strcipher.h"

TForm1::TForm1(QWidget* parent) : QDialog(parent) {
  setObjectName("Form1");
  setWindowTitle(QStringLiteral("パスワード暗号文字列生成ツール"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  auto* lblPass = new QLabel(QStringLiteral("パスワード(&P):"), this);
  edtDecrypt = new QLineEdit(this);
  edtDecrypt->setObjectName("edtDecrypt");
  edtDecrypt->setEchoMode(QLineEdit::Password);
  edtDecrypt->setStyleSheet("lineedit-password-character: 42");  // "*"
  SetBuddy(lblPass, edtDecrypt);
  auto* lblEnc = new QLabel(QStringLiteral("暗号文字列(&C):"), this);
  edtEncrypt = new QLineEdit(this);
  edtEncrypt->setObjectName("edtEncrypt");
  edtEncrypt->setReadOnly(true);
  // Room for the cipher text of a long password.
  edtEncrypt->setMinimumWidth(384);
  QPalette pal = edtEncrypt->palette();
  pal.setColor(QPalette::Base, QColor(0xC0, 0xC0, 0xC0));
  edtEncrypt->setPalette(pal);
  SetBuddy(lblEnc, edtEncrypt);
  lblNote = new QLabel(QStringLiteral("※生成した暗号文字列は自動的にクリップボードにコピーされます。"), this);
  lblNote->setStyleSheet("color: gray");
  btnEncrypt = new QPushButton(QStringLiteral("生成(&G)"), this);
  btnEncrypt->setObjectName("btnEncrypt");
  btnEncrypt->setDefault(true);
  auto* grid = new QGridLayout(this);
  grid->addWidget(lblPass, 0, 0);
  grid->addWidget(edtDecrypt, 0, 1);
  grid->addWidget(btnEncrypt, 0, 2);
  grid->addWidget(lblEnc, 1, 0);
  grid->addWidget(edtEncrypt, 1, 1, 1, 2);
  grid->addWidget(lblNote, 2, 0, 1, 3);
  grid->setSizeConstraint(QLayout::SetFixedSize);
  connect(btnEncrypt, &QPushButton::clicked, this, [this] { btnEncryptClick(); });
}

void TForm1::btnEncryptClick() {
  const std::string password = edtDecrypt->text().toStdString();
  std::vector<char> out(password.size() * 2 + 2, '\0');
  KorvStrCipherArgs args{password.c_str(), out.data()};
  // A failed cipher (no key) must not pass for a result.
  if (EncodeStr(&args) == 0) {
    edtEncrypt->clear();
    ShowErrorMessage(QStringLiteral("暗号文字列を生成できませんでした"));
  } else {
    const QString text = QString::fromUtf8(out.data(), static_cast<qsizetype>(strnlen(out.data(), out.size())));
    QGuiApplication::clipboard()->setText(text);
    edtEncrypt->setText(text);
  }
  std::fill(out.begin(), out.end(), '\0');
  edtDecrypt->selectAll();
  edtDecrypt->setFocus();
}
