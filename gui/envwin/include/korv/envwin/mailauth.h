// The account and authentication method of a mail server entry. Writes
// into the entry on OK; the password is held enciphered there.
#pragma once

#include <QDialog>

#include "envdata/mailsrv.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

// PLAIN and LOGIN passwords go out only inside TLS (SMTPS or STARTTLS):
// 0 the choice works, 1 it cannot work (only PLAIN or LOGIN on plain SMTP),
// 2 only CRAM-MD5 of it can (PLAIN or LOGIN beside it on plain SMTP).
int UnencryptedPasswordCheck(int protocol, bool cram, bool plain, bool login);
// The texts the dialogs show for 1 and 2.
extern const char* const kUnencryptedPasswordRefused;
extern const char* const kUnencryptedPasswordCramOnly;

class TfmAuth : public QDialog {
  Q_OBJECT
 public:
  TfmAuth(QWidget* owner, TKorvMailSrvEntry* entry);

  void btnOkClick();
  void rbSmtpAuthClick();
  bool CheckInput();

  // The protocol of the entry as its dialog shows it (1 SMTP, 2 SMTPS,
  // 3 STARTTLS); 0 unknown: not checked here.
  int protocol = 0;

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
