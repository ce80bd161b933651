// The repeat counts per medium and the interval between repetitions of a
// direct call.
#pragma once

#include <QDialog>

#include "envdata/option.h"

class QLineEdit;
class QPushButton;
class QSpinBox;

class TfmRepeat : public QDialog {
  Q_OBJECT
 public:
  TfmRepeat(QWidget* owner, TKorvOption* option);

  void btnOkClick();
  bool CheckInput();

  QLineEdit* edtTel = nullptr;
  QLineEdit* edtBell = nullptr;
  QLineEdit* edtSignal = nullptr;
  QLineEdit* edtBoard = nullptr;
  QLineEdit* edtWeb = nullptr;
  QLineEdit* edtDeskTop = nullptr;
  QLineEdit* edtMail = nullptr;
  QLineEdit* edtAgent = nullptr;
  QLineEdit* edtFax = nullptr;
  QLineEdit* edtRepeatTimeDirect = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TKorvOption* option_;
};
