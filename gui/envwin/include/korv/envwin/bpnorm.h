// The properties of an SMS service dialled directly over a telephone line.
#pragma once

#include <QDialog>

#include "envdata/bell.h"

// Declares a dialog tied to one caller-supplied bell entry, with a three-way radio choice and
// three numbers that each have a line edit and a spin box.
class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

class TfmBPropNorm : public QDialog {
  Q_OBJECT
 public:
  TfmBPropNorm(QWidget* owner, TKorvOptionBellNorm* bell);

  void btnOkClick();
  bool CheckInput();

  QLineEdit* edtDispName = nullptr;
  QCheckBox* chkDefault = nullptr;
  QRadioButton* optCode = nullptr;
  QRadioButton* optStr1 = nullptr;
  QRadioButton* optStr2 = nullptr;
  QLineEdit* edtMaxLen = nullptr;
  QSpinBox* udMaxLen = nullptr;
  QLineEdit* edtEof = nullptr;
  QLineEdit* edtWaitTime = nullptr;
  QSpinBox* udWaitTime = nullptr;
  QLineEdit* edtWaitPass = nullptr;
  QSpinBox* udWaitPass = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  // Qt can call this more than once for one dialog, so its work has to bear repeating.
  void showEvent(QShowEvent* event) override;

 private:
  // Must outlive the dialog, which declares no destructor to free it.
  TKorvOptionBellNorm* bell_;
};
