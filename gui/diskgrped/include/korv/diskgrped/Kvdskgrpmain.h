// diskgrped's form: one disk capacity monitor group. The general page
// chooses the one watched drive, the kind, unit and interval; the threshold
// dialog sets the threshold and the warning levels. Nothing reaches the file
// before OK, which checks the shown page, stores every page, saves the group
// and tells the list window to reload.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Dskmondat.h"
#include "korv/diskgrped/DiskcapSetting.h"
#include "korvdisk.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TKorvCmdRows;
class TKorvEditLock;
class TKorvSrvIpc;

// Exit codes of a start that ends at once.
inline constexpr int kDskGrpEdExitLoadFailed = 1;
inline constexpr int kDskGrpEdExitLocked = 2;

namespace diskgrped {
// Figures of a drive as the list and the threshold dialog show them.
uint64_t FreeMBOf(const korv::drives::MonitorDrive& d);
uint64_t FreeKBOf(const korv::drives::MonitorDrive& d);
uint64_t UsedMBOf(const korv::drives::MonitorDrive& d);
uint64_t UsedKBOf(const korv::drives::MonitorDrive& d);
int UsageRateOf(const korv::drives::MonitorDrive& d);
// Largest interval of an interval kind (0 seconds ... 5 months).
int MaxIntervalOf(int intervalType);
}  // namespace diskgrped

class TfmDskMonGrp : public QDialog {
  Q_OBJECT
 public:
  TfmDskMonGrp();
  ~TfmDskMonGrp() override;

  // Start-up from the arguments after the program name ([section]).
  // False: the program ends with ExitCode() (the reason was shown).
  bool FormCreate(const std::vector<std::string>& args);
  int ExitCode() const { return exitCode_; }
  void FormShow();

  void LoadGeneralPage();
  bool CheckGeneralPage();
  void StoreGeneralPage();
  bool CheckActivePage();
  bool CheckBeforeSave();
  void btnOKClick();
  void btnCancelClick();
  void chkRecordOnlyClick();
  void cbxIntervalTypeChange();
  void UpdateCalSchButtons();
  void btnDefCalClick();
  void btnDefSchClick();
  bool IsDiskRecordOff() const;

  // Drive list.
  void LoadDiskDrives();
  void FillDriveList(bool restore);
  int KeepOneDriveTicked(QTreeWidgetItem* item);
  void lvDiskMonListChange(QTreeWidgetItem* item);
  void btnReloadModemClick();
  void btnPropDiskClick();
  void cbxMonTypeChange();
  void cbxMonByChange();
  QTreeWidgetItem* TickedRow() const;
  const korv::drives::MonitorDrive* TickedDrive() const;
  void RedrawDriveList();

  // Net page.
  void LoadNetPage();
  bool CheckNetPage();
  void StoreNetPage();
  void UpdateNetControls();
  void btnNetListClick();
  void btnNetUserFileClick();
  void btnSetMsgClick();
  void OnNetEachSet(int occasion);

  // Patrol-lamp page.
  void LoadPLampPage();
  bool CheckPLampPage();
  void StorePLampPage();
  void UpdatePLampLevelControls();
  void UpdateConvCorpButton();
  void chkSendPLampClick();
  void OnSwitchType();
  void chkPlampRelayAllClick();
  void btnPlampRelayCorpClick();
  void btnPlampConvCorpClick();
  void chkPlampRemoteClick();
  void OnPlampRemoteType();
  void OnPlampEachSet(int occasion);

  // Other page (mail and Messenger).
  void LoadOtherPage();
  bool CheckOtherPage();
  void StoreOtherPage();
  void UpdateOtherControls();
  void FillMailList();
  void btnMailAddClick();
  void btnMailPropClick();
  void btnMailDelClick();

  // Command page.
  void LoadCmdPage();
  bool CheckCmdPage();
  void StoreCmdPage();
  void UpdateCmdControls();
  void OnCmdEachSet(int occasion);

  TKorvDiskcapmonGrp* Group() const { return group_.get(); }
  TKorvDiskcapSetting* Setting() const { return setting_.get(); }
  const std::vector<korv::drives::MonitorDrive>& Drives() const { return drives_; }

  // The drives offered (the mount table by default).
  std::function<std::vector<korv::drives::MonitorDrive>()> ReadDrives;
  // After a successful save: tells the list window (message 1124, wParam 1).
  std::function<void()> NotifyWindow;

  QTabWidget* Page = nullptr;
  QWidget* tabCommon = nullptr;
  QWidget* tabNet = nullptr;
  QWidget* tabPLamp = nullptr;
  QWidget* tabCmd = nullptr;
  QWidget* tabOther = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

  QLineEdit* edtGrpName = nullptr;
  QLineEdit* edtGrpComment = nullptr;
  QRadioButton* optCalNone = nullptr;
  QRadioButton* optCalSet = nullptr;
  QPushButton* btnDefCal = nullptr;
  QRadioButton* optSchNone = nullptr;
  QRadioButton* optSchSet = nullptr;
  QPushButton* btnDefSch = nullptr;
  QCheckBox* chkRecordOnly = nullptr;
  QLabel* lbType = nullptr;
  QComboBox* cbxMonType = nullptr;
  QLabel* lbBy = nullptr;
  QComboBox* cbxMonBy = nullptr;
  QLineEdit* edtInterval = nullptr;
  QSpinBox* udMonInterval = nullptr;
  QComboBox* cbxIntervalType = nullptr;
  QTreeWidget* lvDiskMonList = nullptr;
  QPushButton* btnReloadModem = nullptr;
  QPushButton* btnPropDisk = nullptr;

  // Net page; the occasions in block order (level 0 reach, level 0 return,
  // ..., level 3 return).
  QCheckBox* chkSendNet = nullptr;
  QLineEdit* edtNetID = nullptr;
  QPushButton* btnNetList = nullptr;
  QLineEdit* edtNetNotifyID = nullptr;
  QLineEdit* edtUserInfo = nullptr;
  QPushButton* btnNetUserFile = nullptr;
  QRadioButton* optUIFile = nullptr;
  QRadioButton* optUIStr = nullptr;
  QLineEdit* edtSenderAddr = nullptr;
  QLabel* lbSenderAddr = nullptr;
  QPushButton* btnSetMsg = nullptr;
  QTabWidget* PageNet = nullptr;
  QWidget* tabNetLev[4] = {};
  QCheckBox* cbxNetLev[8] = {};
  QRadioButton* optNetLevDef[8] = {};
  QRadioButton* optNetLevEach[8] = {};
  QPushButton* btnNetLev[8] = {};

  // Patrol-lamp page; occasions in block order.
  QCheckBox* chkSendPLamp = nullptr;
  QWidget* gbxPlDefault = nullptr;
  QWidget* pnlPlLamp = nullptr;
  QWidget* pnlPLampSwitch = nullptr;
  QRadioButton* optPlampOn = nullptr;
  QRadioButton* optPlampOff = nullptr;
  QRadioButton* optPlampOnOff = nullptr;
  QWidget* pnlAutoOff = nullptr;
  QCheckBox* chkPlampAutoOff = nullptr;
  QLineEdit* edtPlampAutoOffInterval = nullptr;
  QSpinBox* udPlampAutoOffInterval = nullptr;
  QLabel* lbAutoOff = nullptr;
  QWidget* pnlRelay = nullptr;
  QCheckBox* chkPlampRelayAll = nullptr;
  QWidget* pnlPlampRelay = nullptr;
  QCheckBox* chkRelay[16] = {};
  QWidget* pnlPort = nullptr;
  QLabel* lbPortNo = nullptr;
  QComboBox* cbxPlampPort = nullptr;
  QLabel* lbPlampChannel = nullptr;
  QComboBox* cbxPlampChannel = nullptr;
  QPushButton* btnPlampRelayCorp = nullptr;
  QWidget* gbxPlRemote = nullptr;
  QCheckBox* chkPlampRemote = nullptr;
  QWidget* pnlRemoteAddr = nullptr;
  QLineEdit* edtPlampRemoteAddr = nullptr;
  QWidget* pnlRemoteType = nullptr;
  QRadioButton* optPlampRemoteNetwork = nullptr;
  QRadioButton* optPlampRemoteLine = nullptr;
  QRadioButton* optPlampRemoteConv = nullptr;
  QWidget* pnlRemotePort = nullptr;
  QLabel* lbPlampRemotePort = nullptr;
  QLineEdit* edtPlampRemotePort = nullptr;
  QLabel* lbPlRemotePass = nullptr;
  QLineEdit* edtPlampRemotePass = nullptr;
  QPushButton* btnPlampConvCorp = nullptr;
  QWidget* gbxPlNotify = nullptr;
  QTabWidget* PagePLamp = nullptr;
  QWidget* tabPLampLev[4] = {};
  QCheckBox* cbxPlLev[8] = {};
  QRadioButton* optPlLevDef[8] = {};
  QRadioButton* optPlLevEach[8] = {};
  QPushButton* btnPlLev[8] = {};

  // Command page; occasions in block order.
  QCheckBox* chkExeCmd = nullptr;
  QWidget* gbxCmdDefault = nullptr;
  QLineEdit* edtCmdName = nullptr;
  QPushButton* btnCmdName = nullptr;
  QLineEdit* edtCmdParm = nullptr;
  QPushButton* btnAddCmd = nullptr;
  QTreeWidget* lvCmdList = nullptr;
  QPushButton* btnDelCmd = nullptr;
  QTabWidget* PageCmd = nullptr;
  QWidget* tabCmdLev[4] = {};
  QCheckBox* cbxCmdLev[8] = {};
  QRadioButton* optCmdLevDef[8] = {};
  QRadioButton* optCmdLevEach[8] = {};
  QPushButton* btnCmdLev[8] = {};

  // Other page; occasion boxes in block order.
  QCheckBox* chkSendMail = nullptr;
  QTreeWidget* lvMailList = nullptr;
  QPushButton* btnMailProp = nullptr;
  QPushButton* btnMailAdd = nullptr;
  QPushButton* btnMailDel = nullptr;
  QCheckBox* cbxMailAllNotify = nullptr;
  QCheckBox* cbxMailLev[8] = {};
  QLabel* lbMailLev[4] = {};
  QCheckBox* chkMsgSend = nullptr;
  QLineEdit* edtMsgSend = nullptr;
  QCheckBox* cbxMsgAllNotify = nullptr;
  QCheckBox* cbxMsgLev[8] = {};
  QLabel* lbMsgLev[4] = {};

 private:
  void BuildGeneral();
  void BuildNet();
  void BuildPLamp();
  void BuildOther();
  void BuildCmd();
  std::unique_ptr<TKorvCmdRows> cmdRows_;
  QWidget* mailPart_ = nullptr;
  QWidget* msgPart_ = nullptr;
  std::vector<std::unique_ptr<TKorvNotifyMail>> mailRows_;  // the rows' own copies, in row order
  QWidget* netDefault_ = nullptr;
  void OnPageChanged(int index);
  void ShowGeneralPage();

  std::unique_ptr<TKorvDiskcapmonGrp> group_;
  std::unique_ptr<TKorvDiskcapSetting> setting_;
  std::vector<korv::drives::MonitorDrive> drives_;
  std::unique_ptr<TKorvEditLock> lock_;
  std::unique_ptr<TKorvSrvIpc> receiver_;
  std::string folder_;
  int exitCode_ = 0;
  int currentPage_ = 0;
  bool switchingPage_ = false;
  bool loading_ = true;
  bool warn_ = true;
  bool inChange_ = false;
  bool filling_ = false;
};
