// The properties of one log: its automatic deletion and the text put in
// front of each message. Writes into the log entry on OK only.
#pragma once

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

#include "envdata/loglist.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

class TfmLogProp : public QDialog {
  Q_OBJECT
 public:
  TfmLogProp(QWidget* owner, TKorvOptionLog* log);

  void chkAutoClick();
  void cbxRefTypeChange();
  void btnOkClick();
  void edtLogTypeDblClick();
  bool CheckInput();

  QLineEdit* edtLogType = nullptr;
  QCheckBox* chkAuto = nullptr;
  QComboBox* cbxRefType = nullptr;
  QLineEdit* edtRefCycle = nullptr;
  QSpinBox* udRefCycle = nullptr;
  QLabel* lblPrefix = nullptr;
  QLineEdit* edtPrefix = nullptr;
  QCheckBox* chkMailToAdmin = nullptr;  // kept on the form, never shown
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

  // Replaceable for tests: whether Ctrl and Alt are both held, and the
  // start of the credits program (argument vector; waits for its end).
  std::function<bool()> CtrlAltHeld;
  std::function<void(const std::vector<std::string>&)> RunProgram;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void RunCreditRoll();
  TKorvOptionLog* log_;
};
