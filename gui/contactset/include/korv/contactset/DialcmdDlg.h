// Composes a call of the notification request command dialcmd from a form:
// medium, destination and contents become the command's arguments, shown,
// run as a test, or handed back in the caller's command.
#pragma once

#include <QDialog>
#include <QString>

#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;
class TKorvOptionBellList;
class TKorvRlMonCmdInfo;

class TDialcmdDlg : public QDialog {
  Q_OBJECT
 public:
  // Reads the pager carriers; a failure is shown by ShowModal, which then
  // does not open the dialog.
  TDialcmdDlg(QWidget* owner, TKorvRlMonCmdInfo& command);
  ~TDialcmdDlg() override;

  int ShowModal();
  // The arguments of the current state, each piece followed by a blank.
  std::string BuildArguments() const;
  // False after showing the message of the first rule that fails.
  bool ValidateRequest();
  // The arguments checked as dialcmd checks them, the files as the contact
  // monitor hands them over (copies of readable files); false after showing
  // what dialcmd refuses.
  bool CheckWithDialcmd();
  // The program handed back: <program folder>/dialcmd, unquoted.
  static std::string ProgramPath();
  // What is shown and tested: the program (quoted when it holds a blank),
  // one blank, the arguments.
  std::string DisplayCommandLine() const;
  // The test run waits at most this long before it kills the command.
  int TestBoundMs = 60000;
  // The text of the last test run's message.
  QString LastTestOutcome;

  enum Medium { kNet, kBell, kPhone, kAgent, kMail, kFax };
  Medium CurrentMedium() const;

  QRadioButton *optNet, *optBell, *optPhone, *optAgent, *optMail, *optFax;
  QLabel *LabelAddr, *LabelBellKind;
  QLineEdit* edtAddr;
  QComboBox* cbxBellKind;
  QWidget* pnlMethod;
  QRadioButton *optbyLAN, *optbyLine;
  QLineEdit *edtPhoneFile, *edtBellFile, *edtMsg, *edtAgentFile, *edtMailFile, *edtFaxFile, *edtImgFile,
      *edtMediaName, *edtUserInfo, *edtUserFile, *edtAskAddr, *editDTPMsgFile, *editDTPReadFile,
      *editDTPWavFile, *edtNotifyId;
  QPushButton *btnPhoneFile, *btnBellFile, *btnAgentFile, *btnMailFile, *btnFaxFile, *btnImgFile, *btnUserFile,
      *btnDTPMsg, *btnDTPRead, *btnDTPWav;
  QCheckBox *chkBellCode, *chkDelFile, *chkDelRecode;
  QPushButton *btnCmdTest, *btnCmdDisplay, *btnCreateOk, *btnCreateCancel;

 private:
  void Build();
  void optClick();
  void CheckIdWhileTyping(QLineEdit* edit, QString& lastAccepted, const char* lengthMsg, const char* digitMsg,
                          const char* rangeMsg);
  void CheckPair(QLineEdit* edited, QLineEdit* other, const char* msg);
  void UpdateBellCode();
  void PickTypedFiles(QLineEdit* edit, int kind);
  void PickOneFile(QLineEdit* edit, const QString& title, const char* filter);
  void btnCmdDisplayClick();
  void btnCmdTestClick();
  void btnCreateOkClick();

  TKorvRlMonCmdInfo& command_;
  std::unique_ptr<TKorvOptionBellList> bells_;
  QString loadError_;
  QString lastAddr_, lastNotifyId_;
  bool settingBack_ = false;
};
