// The user ID and password that protect the recorded images. The first
// setting needs the password twice; a later change needs the current
// password as well. OK changes the object; the window writes it when it
// saves (enciphered by the image cipher library).
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class TKorvSecurityInfo;

class TfmSecInfo : public QDialog {
  Q_OBJECT
 public:
  TfmSecInfo(QWidget* owner, TKorvSecurityInfo* info);

  void btnOKClick();

  QLineEdit* edtCurrentUserID = nullptr;
  QLineEdit* edtNewUserID = nullptr;
  QLineEdit* edtNewPassword = nullptr;
  QLineEdit* edtConfirmedPassword = nullptr;
  QLabel* lblOldPassword = nullptr;
  QLineEdit* edtOldPassword = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool IsSet() const;
  bool CheckOldPassword();

  TKorvSecurityInfo* info_;
};
