// The password cipher tool's window: the password typed (shown as "*")
// enciphered by strcipher with the installation's key; the result shown and
// put on the clipboard. Nothing is logged or written elsewhere.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

class TForm1 : public QDialog {
  Q_OBJECT
 public:
  explicit TForm1(QWidget* parent = nullptr);
  void btnEncryptClick();

  QLineEdit* edtDecrypt;
  QLineEdit* edtEncrypt;
  QLabel* lblNote;
  QPushButton* btnEncrypt;
};
