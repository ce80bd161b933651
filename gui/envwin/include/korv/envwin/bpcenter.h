// The properties of an SMS service reached through a service centre.
#pragma once

#include <QDialog>

#include "envdata/bell.h"

// A dialog for editing one service centre entry that the caller hands in by pointer. Input is
// checked by a method of its own beside the OK handler.
class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

class TfmBPropCenter : public QDialog {
  Q_OBJECT
 public:
  TfmBPropCenter(QWidget* owner, TKorvOptionBellCenter* bell);

  void btnOkClick();
  bool CheckInput();

  // The controls are public so that other code can reach them; each pointer is null until it is
  // assigned.
  QLineEdit* edtDispName = nullptr;
  QCheckBox* chkDefault = nullptr;
  QLineEdit* edtCenterNo = nullptr;
  QLineEdit* edtWaitNo = nullptr;
  QSpinBox* udWaitNo = nullptr;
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
  QLineEdit* edtFirstDial = nullptr;
  QLineEdit* edtSendWait = nullptr;
  QSpinBox* udSendWait = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // A plain pointer that no destructor here frees: the entry stays the caller's and must outlive
  // the dialog.
  TKorvOptionBellCenter* bell_;
};
