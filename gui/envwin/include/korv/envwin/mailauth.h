// The account and authentication method of a mail server entry. Writes
// into the entry on OK; the password is held enciphered there.
#pragma once

#include <QDialog>

#include "envdata/mailsrv.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

class TfmAuth : public QDialog {
  Q_OBJECT
 public:
  TfmAuth(QWidget* owner, TKorvMailSrvEntry* entry);

  void btnOkClick();
  void rbSmtpAuthClick();
  bool CheckInput();

  QRadioButton* rbSmtpPop = nullptr;
  QRadioButton* rbSmtpAuth = nullptr;
  QLineEdit* edtPOP3Account = nullptr;
  QLineEdit* edtPOP3Password = nullptr;
  QCheckBox* chkCramMD5 = nullptr;
  QCheckBox* chkPlain = nullptr;
  QCheckBox* chkLogin = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TKorvMailSrvEntry* entry_;
};
