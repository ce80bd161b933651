// How callers in are authenticated (lines with and without a caller-number
// display contract) and whether a person called out enters a password.
#pragma once

#include <QDialog>

#include "envdata/option.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TfmAttest : public QDialog {
  Q_OBJECT
 public:
  TfmAttest(QWidget* owner, TKorvOption* option);

  void btnOkClick();
  void UpdateControls();
  bool IsConnectIdValid() const;
  bool ConnectIdSelected() const;

  QCheckBox* chkBySenderId = nullptr;
  QCheckBox* chkByMasterId = nullptr;
  QCheckBox* chkByPWord = nullptr;
  QCheckBox* chkNotRecv = nullptr;
  QCheckBox* chkByMasterId_Non = nullptr;
  QCheckBox* chkByPWord_None = nullptr;
  QLabel* lblConnectId = nullptr;
  QLineEdit* edtConnectId = nullptr;
  QCheckBox* chkNoCheck = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  TKorvOption* option_;
};
