// The properties of an SMS service reached by mail.
#pragma once

#include <QDialog>

#include "envdata/bell.h"

// Declares a dialog tied to one caller-supplied bell entry, its input check callable apart from
// OK.
class QCheckBox;
class QLineEdit;
class QPushButton;

class TfmBPropInet : public QDialog {
  Q_OBJECT
 public:
  TfmBPropInet(QWidget* owner, TKorvOptionBellInet* bell);

  void btnOkClick();
  bool CheckInput();

  QLineEdit* edtDispName = nullptr;
  QCheckBox* chkDefault = nullptr;
  QLineEdit* edtCenterAddr = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Not freed by the implicit destructor; the entry must outlive the dialog.
  TKorvOptionBellInet* bell_;
};
