// The dialogs of the main window: the service start group, group properties
// and group copy, net copy, the network and mail monitor properties and
// copies, and the version information.
//
// Each works on the objects its caller passes and, on OK, writes exactly the
// files and registry values of its kind; a refused input shows its message,
// focuses the control and leaves the dialog open with nothing written.
#pragma once

#include "korv/forms/strtdlg.h"

#include <QDialog>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "korvstore.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;
class QTreeWidget;
class TKorvCalender;
class TKorvGroup;
class TKorvGroupList;
class TKorvMailMonList;
class TKorvMonSchedule;
class TKorvNMonGroupList;
class TKorvSchedule;

// An edit's up-down buttons: steps the number in the edit within its range
// (named apart from the net editor's spin box, which a program may link too).
class TKorvEditSteps : public QWidget {
  Q_OBJECT
 public:
  TKorvEditSteps(QWidget* parent, QLineEdit* associate);
  void SetRange(int minimum, int maximum);
  // The edit's number kept within the range (the minimum when it is none).
  int Position() const;
  void SetPosition(int value);
  int Min = 0;
  int Max = 100;
  QToolButton* btnUp = nullptr;
  QToolButton* btnDown = nullptr;

 private:
  void Step(int delta);
  QLineEdit* edit_;
};

// The properties of a notification group, new or existing.
class TfmGroupProp : public QDialog {
  Q_OBJECT
 public:
  explicit TfmGroupProp(QWidget* owner);
  TfmGroupProp(QWidget* owner, TKorvGroup* group);
  ~TfmGroupProp() override;

  void FormShow();
  void OnCalItem();
  void OnSchItem();
  void btnCalSpecifyClick();
  void btnSchSpecifyClick();
  void btnOkClick();
  void ApplyCalSch();
  void UpdateCaption();

  // The edited group; after OK on a new group, the group created.
  TKorvGroup* Group() const { return group_; }
  bool IsDefault = false;
  TKorvCalender* WorkCalender() const { return calender_.get(); }
  TKorvSchedule* WorkSchedule() const { return schedule_.get(); }

  QLineEdit* edtGroupID = nullptr;
  QLineEdit* edtComment = nullptr;
  QCheckBox* chkStdGroup = nullptr;
  QGroupBox* grpGnlCal = nullptr;
  QRadioButton* optCalNone = nullptr;
  QRadioButton* optCalSpecify = nullptr;
  QRadioButton* optCalOther = nullptr;
  QLineEdit* edtCalOther = nullptr;
  QPushButton* btnCalSpecify = nullptr;
  QGroupBox* grpGnlSch = nullptr;
  QRadioButton* optSchNone = nullptr;
  QRadioButton* optSchSpecify = nullptr;
  QRadioButton* optSchOther = nullptr;
  QLineEdit* edtSchOther = nullptr;
  QPushButton* btnSchSpecify = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnHelp = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Build();
  void DefaultGroupStep();
  void RenewServiceSettings();

  TKorvGroup* group_ = nullptr;
  // The group's edit lock while the dialog is open; its settings are read
  // again once it is held.
  std::unique_ptr<TKorvEditLock> editLock_;
  std::unique_ptr<TKorvGroup> ownGroup_;
  bool isNew_;
  std::unique_ptr<TKorvCalender> calender_;
  std::unique_ptr<TKorvSchedule> schedule_;
};

// "連絡網のコピー": a net to a new ID in its group or another, or over a net.
class TfmCopyNet : public QDialog {
  Q_OBJECT
 public:
  TfmCopyNet(QWidget* owner, const std::string& netId, const std::string& groupId);
  ~TfmCopyNet() override;

  void FormCreate();
  void btnOkClick();
  // Full paths of the plain files of the group folder matching the pattern.
  void CollectItemFiles(const std::string& pattern, std::vector<std::string>& list) const;
  static void DeleteItemFiles(const std::vector<std::string>& list);

  std::string SourceNet;
  std::string SourceGroup;

  QLabel* lbSourceNet = nullptr;
  QLabel* lbSourceGroup = nullptr;
  QLineEdit* edtID = nullptr;
  QComboBox* cbxGroup = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  std::unique_ptr<TKorvGroupList> groups_;
};

// "グループのコピー": a whole group with its nets, calendars and schedules.
class TfmGroupCopy : public QDialog {
  Q_OBJECT
 public:
  TfmGroupCopy(QWidget* owner, const std::string& groupId);

  void btnOkClick();
  // A calendar or schedule base name that belongs to the group or a net
  // (not to an item, whose files the copied items get anew).
  static bool QualifiesForCopy(const std::string& baseName);

  std::string SourceGroup;
  QLabel* lbSourceGroup = nullptr;
  QLineEdit* edtGroup = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;
};

// "ネットワーク監視のプロパティ".
class TfmNmpDlg : public QDialog {
  Q_OBJECT
 public:
  TfmNmpDlg(QWidget* owner, TKorvNMonGroupList* list);
  ~TfmNmpDlg() override;

  void FormShow();
  void OnMonType();
  void OnCalType();
  void OnSchType();
  void btnCalSetClick();
  void btnSchSetClick();
  void btnOVWPathClick();
  bool CheckValues();
  void btnOkClick();
  void EnableInterval(bool on);
  void EnableTimeOut(bool on);
  void EnableOvwPath(bool on);

  TKorvCalender* WorkCalender() const { return calender_.get(); }
  TKorvMonSchedule* WorkSchedule() const { return schedule_.get(); }

  QGroupBox* grpAction = nullptr;
  QRadioButton* optPolling = nullptr;
  QRadioButton* optAction = nullptr;
  QRadioButton* optPing = nullptr;
  QLabel* lbInterval = nullptr;
  QLineEdit* edtInterval = nullptr;
  TKorvEditSteps* udInterval = nullptr;
  QLabel* lbIntSec = nullptr;
  QLabel* lbTimeOut = nullptr;
  QLineEdit* edtTimeOut = nullptr;
  TKorvEditSteps* udTimeOut = nullptr;
  QLabel* lbTOutSec = nullptr;
  QLabel* lvOvWPath = nullptr;
  QLineEdit* edtOVWPath = nullptr;
  QPushButton* btnOVWPath = nullptr;
  QGroupBox* grpCal = nullptr;
  QRadioButton* optNoCal = nullptr;
  QRadioButton* optCal = nullptr;
  QPushButton* btnCalSet = nullptr;
  QGroupBox* grpSch = nullptr;
  QRadioButton* optNoSch = nullptr;
  QRadioButton* optSch = nullptr;
  QPushButton* btnSchSet = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnHelp = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TKorvNMonGroupList* list_;
  // The settings' edit lock while the dialog is open; they are read again
  // once it is held.
  std::unique_ptr<TKorvEditLock> editLock_;
  std::unique_ptr<TKorvCalender> calender_;
  std::unique_ptr<TKorvMonSchedule> schedule_;
};

// "ネットワーク監視のコピー".
class TfmCopyNMon : public QDialog {
  Q_OBJECT
 public:
  explicit TfmCopyNMon(QWidget* owner);
  void FormShow();
  void btnOkClick();

  std::string SourceName;
  QLineEdit* edtSource = nullptr;
  QLineEdit* edtDest = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
};

// "メール監視のプロパティ".
class TfmMailPropDlg : public QDialog {
  Q_OBJECT
 public:
  TfmMailPropDlg(QWidget* owner, TKorvMailMonList* list);

  void FormShow();
  void OnSaveRecvMailType();
  bool CheckValues();
  void btnOkClick();

  std::string PasswordAtOpen;

  QLineEdit* edtPass = nullptr;
  QLineEdit* edtCmdPass = nullptr;
  QGroupBox* grpSaveSendMail = nullptr;
  QRadioButton* optSaveSend = nullptr;
  QRadioButton* optNoSaveSend = nullptr;
  QGroupBox* grpSaveRecvMail = nullptr;
  QRadioButton* optSaveRecvFile = nullptr;
  QRadioButton* optSaveRecvLog = nullptr;
  QRadioButton* optNoSaveRecv = nullptr;
  QWidget* pnlSaveRecvLog = nullptr;
  QRadioButton* optSaveIntDay = nullptr;
  QRadioButton* optSaveIntMonth = nullptr;
  QRadioButton* optSaveIntYear = nullptr;
  QCheckBox* chkNoSaveHeader = nullptr;
  QLineEdit* edtSaveFileExt = nullptr;
  QLineEdit* edtInterval = nullptr;
  TKorvEditSteps* udInterval = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnHelp = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TKorvMailMonList* list_;
  std::unique_ptr<TKorvEditLock> editLock_;  // as the network monitor's dialog
};

// "メール監視のコピー".
class TfmCopyMlMon : public QDialog {
  Q_OBJECT
 public:
  explicit TfmCopyMlMon(QWidget* owner);

  void FormShow();
  void FitLayout();
  bool CheckPop3Target(TKorvMailMonList& list);
  void btnOkClick();

  int SourceType = 0;  // MonitorType of the source (1 POP3)
  std::string SourceAddress;
  std::string SourceAccount;

  QLabel* lbMonValue = nullptr;
  QLineEdit* edtSource = nullptr;
  QLineEdit* edtMailAddr_Src = nullptr;
  QGroupBox* grpDest = nullptr;
  QLineEdit* edtDest = nullptr;
  QLineEdit* edtMailAddr = nullptr;
  QLabel* lbPOP3Account = nullptr;
  QLineEdit* edtPOP3Account = nullptr;
  QLabel* lbPassword = nullptr;
  QLineEdit* edtPassword = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
};

// True when the text holds none of the characters an account name may not
// have: " \ / space : ; * ? [ ] = < > | ! ' $ % & , _
bool IsValidAccountName(const std::string& text);

// "バージョン情報".
class TfmAbout : public QDialog {
  Q_OBJECT
 public:
  explicit TfmAbout(QWidget* owner);
  void FormShow();

  QLabel* lvProducts = nullptr;
  QLabel* lbCopyright = nullptr;
  QPushButton* Button1 = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
};
