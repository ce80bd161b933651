// The network monitor group's properties: the main window of netmonset. It
// shows one group on six pages, checks each page before it is left, and on
// OK saves the group, tells the main window to reload and ends the run.
#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "NetMonDat.h"
#include "korv/forms/servicenote.h"
#include "korv/netmonset/hostedit.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTreeWidget;
class QWidget;
class TKorvEditLock;
class TKorvOptionBellList;
class TKorvSrvIpc;

// Exit codes of a run that ends at start-up.
inline constexpr int kNetMonSetExitFailed = 1;     // installation, SMS services or group unreadable
inline constexpr int kNetMonSetExitBadArgs = 2;    // "パラメータが不正です"
inline constexpr int kNetMonSetExitLocked = 3;     // another run edits the group

class TfmNetMProp : public QDialog {
  Q_OBJECT
 public:
  explicit TfmNetMProp(QWidget* owner = nullptr);
  ~TfmNetMProp() override;

  // Start-up on the command-line arguments (without the program name).
  // False: the run must end with ExitCode() (the reason was shown).
  bool FormCreate(const std::vector<std::string>& args);
  int ExitCode() const { return exitCode_; }
  void FormShow();

  // "KorvaneNMonMutex_O_" or "KorvaneNMonMutex_P_" followed by the section.
  std::string GetLockName(const std::string& section) const;
  void SetCaption();
  void ShowSettings();
  void StoreInput();
  void ShowHostList();
  void ShowPLampSettings();
  void StorePLampSettings();
  void EnableZone(bool on);
  bool CheckActivePage();
  bool CheckTelBellPage();
  bool CheckMailAgentPage();
  bool CheckNetPage();
  bool CheckPLampPage();
  bool CheckOtherPage();
  bool CheckInput();
  void OpenListingFile(const std::string& path);

  void btnOkClick();
  // Asks whether the service runs: it takes a saved group at its start.
  korv::forms::ServiceQuery QueryService = KorvGetSrvcStatus;
  void btnHostEditClick();
  void btnSaveClick();
  void btnCalSetClick();
  void btnSchSetClick();
  void btnRelayCorpClick();
  void ApplyAllRules();

  TKorvNMonGroup& Group() { return *group_; }
  TNetMonRunState& RunState() { return state_; }
  // Where the group is saved: the network monitor folder's netmon_o.dat or
  // netmon_p.dat by the run's kind.
  std::string GroupFileName() const;

  QTabWidget* PageControl;
  QWidget* tabGeneral;
  QWidget* tabTelBell;
  QWidget* tabMailAgent;
  QWidget* tabNet;
  QWidget* tabPLamp;
  QWidget* tabOther;
  QPushButton* btnOk;
  QPushButton* btnCancel;

  QLineEdit* edtId;
  QLineEdit* edtComment;
  QLabel* lblZone;
  QComboBox* cbxZone;
  QLineEdit* edtFilterStr;
  QLabel* lblCondition;
  QComboBox* cbxCondition;
  QGroupBox* grpCal;
  QRadioButton* optNoCal;
  QRadioButton* optCal;
  QPushButton* btnCalSet;
  QGroupBox* grpSch;
  QRadioButton* optNoSch;
  QRadioButton* optSch;
  QPushButton* btnSchSet;
  QTreeWidget* lvHosts;
  QPushButton* btnHostEdit;
  QLineEdit* edtParentName;
  QLineEdit* edtParentIP;
  QPushButton* btnSave;

  QCheckBox* chkTel;
  QGroupBox* grpTel;
  QLineEdit* edtTelNo;
  QLineEdit* edtTelMsg;
  QPushButton* btnTelMsgBrw;
  QCheckBox* chkBell;
  QGroupBox* grpBell;
  QLineEdit* edtBellNo;
  QComboBox* cbxBellCorp;
  QLineEdit* edtBellMsg;
  QPushButton* btnBellMsgBrw;
  QWidget* pnlBellType;
  QRadioButton* optBellFile;
  QRadioButton* optBellFree;
  QRadioButton* optBellCode;

  QCheckBox* chkMail;
  QGroupBox* grpMail;
  QLineEdit* edtMaiAddr;
  QLineEdit* edtMailFie;
  QPushButton* btnBrwMailMsg;
  QCheckBox* chkCat;
  QGroupBox* grpCat;
  QLineEdit* edtCatAddr;
  QLineEdit* edtCatNo;
  QLineEdit* edtCatPass;
  QLineEdit* edtCatFile;
  QPushButton* btnCatFile;

  QCheckBox* chkNet;
  QGroupBox* grpNet;
  QLineEdit* edtNetID;
  QLineEdit* edtNetTelMsg;
  QPushButton* btnNetTelMsg;
  QLineEdit* edtNetBellMsg;
  QPushButton* btnNetBellMsg;
  QWidget* pnlNetBellType;
  QRadioButton* optNetBellFile;
  QRadioButton* optNetBellFree;
  QRadioButton* optNetBellCode;
  QLineEdit* edtNetMailFile;
  QPushButton* btnNetMailFile;
  QLineEdit* edtNetCatchFile;
  QPushButton* btnNetCatchFile;
  QCheckBox* chkNoNotifyID;

  QCheckBox* chkPLamp;
  QGroupBox* grpPLamp;
  QRadioButton* optPLampOn;
  QRadioButton* optPLampOff;
  QRadioButton* optPLampOnOff;
  QCheckBox* chkPLampAutoOff;
  QLineEdit* edtPLampIntval;
  QSpinBox* udIntval;
  QLabel* lblIntval;
  QCheckBox* chkPLampRelayAll;
  QWidget* pnlRelay;
  QCheckBox* chkPLampRelay[16];
  QPushButton* btnRelayCorp;
  QLabel* lblPLampCom;
  QComboBox* cbxPLampCom;
  QComboBox* cbxPLampChannel;
  QCheckBox* chkPlRemote;
  QWidget* pnlRemote;
  QLineEdit* edtPlRemoteAddr;
  QRadioButton* optPlRemoteNet;
  QRadioButton* optPlRemoteTel;
  QRadioButton* optPlRemoteCvt;
  QLabel* lblPlRemotePass;
  QLineEdit* edtPlRemotePass;

  QCheckBox* chkFax;
  QGroupBox* grpFax;
  QLineEdit* edtFaxNo;
  QCheckBox* chkCommand;
  QGroupBox* grpCommand;
  QLineEdit* edtCommand;
  QPushButton* btnCmdBrw;
  QCheckBox* chkCmdNo;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BuildGeneral();
  void BuildTelBell();
  void BuildMailAgent();
  void BuildNet();
  void BuildPLamp();
  void BuildOther();
  void OnPageChanged(int index);
  void RuleTel();
  void RuleBell();
  void RuleMail();
  void RuleCat();
  void RuleNet();
  void RuleFax();
  void RuleCommand();
  void RulePLamp();
  void RuleRemote();
  void RuleRelay();
  void RuleAction();
  void UpdateCondition();
  void PickFiles(int kind, QLineEdit* edit);

  std::unique_ptr<TKorvNMonGroup> group_;
  std::unique_ptr<TKorvOptionBellList> bells_;
  std::unique_ptr<TKorvEditLock> lock_;
  std::unique_ptr<TKorvSrvIpc> receiver_;
  TNetMonRunState state_;
  int sortCol_ = 0;
  bool asc_ = true;
  int exitCode_ = 0;
  int currentPage_ = 0;
  bool switchingPage_ = false;
  bool shown_ = false;
};
