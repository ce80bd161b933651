// The password confirmation of the mail monitor settings: the operator
// types the POP3 password again before received mail may be saved.
#pragma once

#include <QDialog>

#include <string>

class QLineEdit;
class QPushButton;

class TfmCheckPass : public QDialog {
  Q_OBJECT
 public:
  TfmCheckPass(QWidget* owner, std::string expected);
  // OK only when the trimmed text equals the expected one exactly; else
  // "パスワードが不正です" and the dialog stays open.
  void btnOKClick();

  QLineEdit* edtCheckPass = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::string expected_;
};
