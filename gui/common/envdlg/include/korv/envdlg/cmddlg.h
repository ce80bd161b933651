// The trigger command dialog: the command line run at one trigger of the
// product or of a net. The opener sets the trigger's name and the command
// line, shows it modally and takes CommandLine back after OK; OK takes the
// text as typed, without a check (an empty text clears the command).
#pragma once

#include <QDialog>

#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class TKorvSingleOpenDlg;

class TfmCmdDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TfmCmdDlg(QWidget* owner);

  void btnBrwCmdClick();
  void btnOkClick();

  std::string TriggerName;
  std::string CommandLine;

  QLabel* laTrigger = nullptr;
  QLineEdit* edtCommand = nullptr;
  QPushButton* btnBrwCmd = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;
  TKorvSingleOpenDlg* dlgOpen = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
};
