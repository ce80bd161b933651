// The initial setting window: the relay device and converter kind that the
// patrol-lamp notifications use by default (registry Setting\RelayCorp and
// Setting\ConverterCorp, DWORD 1 or 2) and the sender of the notification
// mails (one mail server entry of network.dat, opened with what the
// installation holds) with the administrator the operator chooses, who is
// mailed at that address (MailAddress1). Every page may be skipped; ｷｬﾝｾﾙ
// saves nothing.
#pragma once

#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QWidget>

#include <memory>

#include "envdata/envrecord.h"

class TKorvMailSrvDat;
class TKorvRegDat;
class TKorvUserGroupList;

// A radio group of two items in two columns (the item index is the kind - 1).
class TKorvRadioGroup2 : public QGroupBox {
  Q_OBJECT
 public:
  TKorvRadioGroup2(const QString& caption, const QString& first, const QString& second, QWidget* parent);
  int ItemIndex() const;
  void SetItemIndex(int index);
  QRadioButton* Item(int index) const { return index == 0 ? first_ : second_; }

 private:
  QButtonGroup group_;
  QRadioButton* first_;
  QRadioButton* second_;
};

class TfmInitSetUp : public QDialog {
  Q_OBJECT
 public:
  // How the program ended.
  static constexpr int kExitDone = 0;     // 完了 or ｷｬﾝｾﾙ
  static constexpr int kExitFailed = 1;   // refused argument or failed start

  explicit TfmInitSetUp(QWidget* parent = nullptr);
  ~TfmInitSetUp() override;

  // Loads the registry data and the mail servers, normalises RelayCorp and
  // ConverterCorp and lays out the first page. False: the failure was shown
  // and the program must end (ExitCode() is kExitFailed).
  bool FormCreate();
  // Examines the arguments (without the program name) and shows the first
  // page. False: the argument was refused (shown) and the program must end.
  bool FormShow(const QStringList& args);

  int GetRelayPageMode();
  void LayoutRelayPage();
  bool CheckMailPage();
  bool SaveMailSettings();

  void btnRCNextClick();
  void btnRCCancelClick();
  void btnMailBackClick();
  void btnMailCompleteClick();
  void btnMailCancelClick();
  // Starts the user settings, where users and the administrator are made.
  void btnUsersClick();
  // The administrators' group's users into cmbAdmin, the administrator
  // chosen in the user settings first selected (else the first user).
  void LoadAdminChoice();

  int PageMode() const { return pageMode_; }
  int RelayKind() const { return relayKind_; }
  int ConverterKind() const { return converterKind_; }
  int ExitCode() const { return exitCode_; }

  QWidget* pnlRCSetup;
  TKorvRadioGroup2* optgrRelay;
  TKorvRadioGroup2* optgrConverter;
  QPlainTextEdit* mnRelay;
  QPlainTextEdit* mnConv;
  QPlainTextEdit* mnRelayConv;
  QPushButton* btmRCBack;
  QPushButton* btnRCNext;
  QPushButton* btnRCComplete;
  QPushButton* btnRCCancel;

  QWidget* pnlMailSetUp;
  QLineEdit* edtSenderName;
  QLineEdit* edtMailAddr;
  QLineEdit* edtSMTPServer;
  QComboBox* cmbAdmin;
  QPushButton* btnUsers;
  // The mail server entries the installation holds, in the order mails try them.
  QListWidget* lstMailServers;
  QPlainTextEdit* Memo1;
  QPushButton* btnMailBack;
  QPushButton* btnMailNext;
  QPushButton* btnMailComplete;
  QPushButton* btnMailCancel;

 private:
  void ShowPage(QWidget* page);
  void End(int code);
  // The chosen user made the administrator (when another was); false with the reason shown.
  bool SaveAdministrator();
  // A user is chosen to be the administrator; else where users are made is said.
  bool AdminChosen();
  bool event(QEvent* e) override;
  // The held entries into lstMailServers.
  void ShowMailServers();

  std::unique_ptr<TKorvRegDat> regDat_;
  std::unique_ptr<TKorvMailSrvDat> mailSrv_;
  std::unique_ptr<TKorvUserGroupList> groups_;
  int pageMode_ = 0;
  int relayKind_ = 1;
  int converterKind_ = 1;
  bool mailComplete_ = false;
  int exitCode_ = kExitDone;
};

// The whole program on an existing QApplication: the window shown modally;
// the exit code.
// The mail server sections of the saved network.dat into the running
// service's copy (when it has one), which the mail sender reads at each
// send. Raises on a failed write.
void RenewServiceMailServers();

int RunInitSetUp(const QStringList& args);
