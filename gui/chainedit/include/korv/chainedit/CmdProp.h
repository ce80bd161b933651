// The command item dialog: title, command line (free, or one of the
// product's command programs with its arguments) and up to two follow-up
// commands by return value or by a command that does not end in time.
#pragma once

#include <QDialog>

#include <array>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QGroupBox;
class TKorvNetItemCmd;
class TKorvUpDown;

class TfmCmdProp : public QDialog {
  Q_OBJECT
 public:
  TfmCmdProp(QWidget* owner, TKorvNetItemCmd* item);

  void FormShow();
  void btnOkClick();
  void btnBrwCmdClick();
  void cbxCmdNumClick();
  void cbxWaitEndTimeUnitChange();
  void optRtnValTypeUniqueClick();
  void chkActionClick();
  void btnActionClick(QPushButton* button);

  // The list index of the product command the command line starts with (0:
  // none) and the rest of the line behind it.
  int MatchProductCommand(const std::string& command, std::string& rest);
  std::string GetCommandPath() const;
  void UpdateControls();
  bool ValidateInput();
  // A dialcmd line (the command or an action) that dialcmd would refuse is
  // named and keeps the dialog open.
  bool CheckRequestLines();

  static constexpr int kProgramCount = 12;
  std::array<std::string, kProgramCount> CommandPaths;

  QLineEdit* edtTitle = nullptr;
  QComboBox* cbxTelCmd = nullptr;
  QLineEdit* edtCommand = nullptr;
  QPushButton* btnBrwCmd = nullptr;
  QCheckBox* cbxCmdNum = nullptr;
  QGroupBox* gbxRtnAction = nullptr;
  QLabel* lbWaitEndTime = nullptr;
  QLineEdit* edtWaitEndTime = nullptr;
  TKorvUpDown* udWaitEndTime = nullptr;
  QComboBox* cbxWaitEndTimeUnit = nullptr;
  QLabel* lbRtnValType = nullptr;
  QRadioButton* optRtnValTypeUnique = nullptr;
  QRadioButton* optRtnValTypeRange = nullptr;
  QLabel* lbRtnVal = nullptr;
  QLineEdit* edtRtnValMin = nullptr;
  QLabel* lbRtnValRange = nullptr;
  QLineEdit* edtRtnValMax = nullptr;
  QCheckBox* chkAction1 = nullptr;
  QComboBox* cbxAction1 = nullptr;
  QLineEdit* edtAction1 = nullptr;
  QPushButton* btnAction1 = nullptr;
  QCheckBox* chkAction2 = nullptr;
  QComboBox* cbxAction2 = nullptr;
  QLineEdit* edtAction2 = nullptr;
  QPushButton* btnAction2 = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool BrowseInto(QLineEdit* edit);

  TKorvNetItemCmd* item_;
  bool shown_ = false;
};
