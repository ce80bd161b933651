// The administrator password dialog ("管理者の認証"): OK only when the typed
// text is the stored password of the system administrator (the registry's
// Admin User Name, whose user file usergrp.dat names). Anything that keeps
// the stored password from being read refuses, as a wrong password does.
#pragma once

#include <QDialog>

#include <string>

class QLineEdit;
class QPushButton;

class TfmAuthentic : public QDialog {
  Q_OBJECT
 public:
  explicit TfmAuthentic(QWidget* owner);

  // The check behind OK, without the dialog.
  static bool IsAdminPassword(const std::string& typed);

  QLineEdit* edtPassWord = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  void OkClick();
};
