// The environment settings window: one tabbed window over the settings root,
// the system calendar and schedule and the image security account. Every
// value is loaded once at start and edited in memory page by page; OK and
// Apply write them all. Each page supplies a load, a check and a store
// routine; leaving a page checks it (and refuses to leave on failure) and
// stores it.
#pragma once

#include <QDialog>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cascdat.h"
#include "envdata/option.h"
#include "envdata/security.h"
#include "korv/envwin/ipphoneprop.h"
#include "svcctllib.h"

class QCheckBox;
class QComboBox;
class QListWidget;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;
class QMenu;
class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTextEdit;
class QCloseEvent;
struct KorvDlimRule;

// The pages in the order of their tabs.
enum class EnvPage : int {
  General = 0,
  Tel,
  Bell,
  Net,
  EMail,
  Log,
  Custom,
  Command,
  Nifty,
  VMail,
  DialLimit,
  Guidance,
  Statis,
  MDMon,
  GPSReader,
  Mode,
  CtCard,
  MailConfirm,
  Syslog,
  IPPhone,
  GuidanceIP,
};
inline constexpr int kEnvPageCount = 21;

// The page that a start argument opens first ("/t", "/n", "/v", "/l", "/c";
// letter case ignored); anything else opens the General page.
EnvPage StartPageOf(const std::string& argument);

// Whether a location typed as host or host:port names this computer: the
// loopback address, one of the host's own addresses, or "::1" where IPv6 is
// enabled. A text of another shape or a name that does not resolve is not.
bool IsOwnHostAddress(const std::string& hostName, const std::string& location);

// A path shortened for a label of about `limit` characters: the part up to
// the first separator, then ".../" in place of leading folders.
QString ShortenCustomPath(const QString& path, int limit);

class TfmEnvDlg : public QDialog {
  Q_OBJECT
 public:
  // The routines of one page; an empty routine is skipped (an empty check
  // passes).
  struct PageRoutines {
    std::function<void()> load;
    std::function<bool()> validate;
    std::function<void()> store;
  };

  explicit TfmEnvDlg(QWidget* parent = nullptr);
  ~TfmEnvDlg() override;

  // Creates and loads the data and fills every page. A failure that leaves
  // nothing to edit has been shown; the program must end (false).
  bool FormCreate();

  // Frame operations.
  bool ValidateActivePage();
  void StoreActivePage();
  bool CheckDefaultPager();
  // Whether the settings were read whole: nothing is saved otherwise.
  bool SettingsLoaded() const;
  bool ValidateBeforeSave();
  // Writes everything. Every step runs; false when a check refused or any
  // step failed (the failures are shown together).
  bool SaveSettings();
  void AfterSaveServiceCheck();
  void StartCancelCommand();
  void ApplyTabVisibility();

  void ShowPage(EnvPage page);
  EnvPage ActivePage() const;
  QWidget* Page(EnvPage page) const;
  QTabWidget* Pages() const { return pages_; }
  bool IsTabVisible(EnvPage page) const;
  // The second half's pages plug their routines in here before FormCreate.
  void SetPageRoutines(EnvPage page, PageRoutines routines);

  TKorvOption& Option() { return *option_; }
  TKorvCalender& Calender() { return calender_; }
  TKorvSchedule& Schedule() { return schedule_; }
  TKorvSecurityInfo* SecurityInfo() { return security_.get(); }
  bool LastAppliedErrDialcmd() const { return lastErrDialcmd_; }
  bool Destroying() const { return destroying_; }

  // Replaceable for tests: the service state query and the program starter.
  std::function<int(KorvServiceStatus*, uint32_t*)> QueryService = KorvGetSrvcStatus;
  std::function<bool(const std::vector<std::string>&)> Launch;

  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnA = nullptr;

  // General page.
  QGroupBox* grpDialcmd = nullptr;
  QCheckBox* chkErrDialcmd = nullptr;
  QCheckBox* chkErrDialcmdRun = nullptr;
  QGroupBox* grpScreen = nullptr;
  QCheckBox* chkNotifyAdmin = nullptr;
  QLineEdit* edtNotifyAdmin = nullptr;
  QSpinBox* udRefresh = nullptr;  // the up-down beside the cycle edit
  QLabel* lblEvery = nullptr;
  QComboBox* cbxNotiryAdmin = nullptr;
  QGroupBox* grpRegNotify = nullptr;
  QCheckBox* chkByMail = nullptr;
  QCheckBox* chkByCmd = nullptr;
  QLabel* lblExeCmd = nullptr;
  QLineEdit* edtExeCmd = nullptr;
  QPushButton* btnExeCmd = nullptr;
  QLineEdit* edtTextEdit = nullptr;
  QPushButton* btnBrwTextEdit = nullptr;
  QCheckBox* chkPlayWavByMci = nullptr;
  QGroupBox* grpSchedule = nullptr;
  QPushButton* btnSysCarender = nullptr;
  QPushButton* btnSysSchdule = nullptr;
  QPushButton* btnProxy = nullptr;
  // The proxy dialog, plugged in with the pages of the second half; the
  // button shows only when it is there.
  std::function<void()> OpenProxyDialog;
  // The file chooser of the two browse buttons (title, start path) -> path or
  // empty; replaceable for tests.
  std::function<QString(const QString&, const QString&)> ChooseProgramFile;

  // Telephone and line page.
  QTreeWidget* lvModem = nullptr;
  QPushButton* btnModemProp = nullptr;
  QPushButton* btnModemAdd = nullptr;
  QPushButton* btnModemDel = nullptr;
  QPushButton* btnModemUp = nullptr;
  QPushButton* btnModemDown = nullptr;
  QGroupBox* grpTelLine = nullptr;
  QLineEdit* edtDretry = nullptr;
  QSpinBox* udDretry = nullptr;
  QLineEdit* edtDialTime = nullptr;
  QSpinBox* udDialTime = nullptr;
  QLineEdit* edtAnswerNumber = nullptr;
  QSpinBox* udAnswerNumber = nullptr;
  QLineEdit* edtModem_s7 = nullptr;
  QSpinBox* udModem_s7 = nullptr;
  QLineEdit* edtAnswerTime = nullptr;
  QSpinBox* udAnswerTime = nullptr;
  QLabel* lblModemvrn = nullptr;
  QLineEdit* edtModemvrn = nullptr;
  QSpinBox* udModemvrn = nullptr;
  QLineEdit* edtRedialMax = nullptr;
  QSpinBox* udRedialMax = nullptr;
  QLineEdit* edtTpRedaial = nullptr;
  QSpinBox* udTpRedaial = nullptr;
  QLineEdit* edtTpReRead = nullptr;
  QSpinBox* udTpReRead = nullptr;
  QCheckBox* chkNoUseLine = nullptr;
  QPushButton* btnSetMethod = nullptr;
  void btnModemAddClick();
  void OnModemPropItem();
  void btnModemDelClick();
  void btnModemUpClick();
  void btnModemDownClick();
  void btnSetMethodClick();

  // SMS page.
  QTreeWidget* lvBellList = nullptr;
  QPushButton* btnBellProp = nullptr;
  QRadioButton* optUseTp = nullptr;
  QRadioButton* optUseModem = nullptr;
  QCheckBox* chkSeparate = nullptr;
  void OnBellProp();

  // Dialing method page.
  QGroupBox* gboxInterval = nullptr;
  QLineEdit* edtNotify = nullptr;
  QSpinBox* udNotify = nullptr;
  QLineEdit* edtNotifyTime = nullptr;
  QSpinBox* udNotifyTime = nullptr;
  QLineEdit* edtRenotify = nullptr;
  QSpinBox* udRenotify = nullptr;
  QLineEdit* edtRepeatTime = nullptr;
  QSpinBox* udRepeatTime = nullptr;
  QCheckBox* chkUseNotify = nullptr;
  QCheckBox* chkKeepOrder = nullptr;
  QPushButton* btnRepeat = nullptr;
  QLineEdit* edtSendGuide = nullptr;
  QPushButton* btnGuideOpen = nullptr;
  QPushButton* btnGuideEdit = nullptr;
  QLineEdit* edtRecvOpen = nullptr;
  QPushButton* btnRecvOpen = nullptr;
  QPushButton* btnOpenEdit = nullptr;
  QLineEdit* edtSendGuideIP = nullptr;
  QPushButton* btnGuideOpenIP = nullptr;
  QPushButton* btnGuideEditIP = nullptr;
  QLabel* lblOpening = nullptr;
  QLineEdit* edtOpening = nullptr;
  QPushButton* btnOpening = nullptr;
  // The file chooser of the opening-message browse buttons (title, current
  // text) -> path or empty; replaceable for tests.
  std::function<QString(const QString&, const QString&)> ChooseGuideFile;

  // E-mail page.
  QTreeWidget* lvMailServerList = nullptr;
  QPushButton* btnPropMServ = nullptr;
  QPushButton* btnAddMServ = nullptr;
  QPushButton* btnDeleteMServ = nullptr;
  QPushButton* btnUpMServ = nullptr;
  QPushButton* btnDownMServ = nullptr;
  QGroupBox* grpKorvInf = nullptr;
  QLineEdit* edtKorvMailAddr = nullptr;
  void btnPropMServClick();
  void btnAddMServClick();
  void btnDeleteMServClick();
  void btnUpMServClick();
  void btnDownMServClick();

  // @nifty page.
  QLineEdit* edtNifMUser = nullptr;
  QLineEdit* edtNifMPass = nullptr;
  QLineEdit* edtNifMArea = nullptr;
  QLineEdit* edtNifMMaxAp = nullptr;
  QSpinBox* udNifMMaxAp = nullptr;
  QComboBox* cbxNifMRoad = nullptr;
  QLineEdit* edtNifMMCmd = nullptr;
  QCheckBox* chkUseNifty = nullptr;

  // Log page.
  QLineEdit* edtLogFolder = nullptr;
  QPushButton* btnLogFolderBrw = nullptr;
  QTreeWidget* lvLogFile = nullptr;
  QPushButton* btnLogFileProp = nullptr;
  void OnLogItem();
  // The folder chooser of the log folder (start) -> folder or empty;
  // replaceable for tests.
  std::function<QString(const QString&)> ChooseFolder;

  // Customisation page.
  QListWidget* lbxCustom = nullptr;
  QPushButton* btnCustomEdit = nullptr;
  QLabel* lbCustomFileExp = nullptr;
  QLabel* lbCustomFile = nullptr;
  void lbxCustomClick();
  void OnCustomEdit();
  // Opens a file with the desktop's association; replaceable for tests.
  std::function<bool(const std::string&)> OpenDocument;

  // Trigger command page.
  QTreeWidget* lvCommand = nullptr;
  QPushButton* btnCmdProp = nullptr;
  void OnCommandItem();

  // Dial restriction page.
  QTreeWidget* lvRule = nullptr;
  QPushButton* btnRuleProp = nullptr;
  QPushButton* btnRuleAdd = nullptr;
  QPushButton* btnRuleDel = nullptr;
  QGroupBox* grpCond = nullptr;
  QLabel* lblSecond = nullptr;
  QLineEdit* edtSecond = nullptr;
  QLabel* lbCount = nullptr;
  QLineEdit* edtCount = nullptr;
  QCheckBox* chkDialcmd = nullptr;
  QMenu* PopNotifyId = nullptr;
  QAction* pmenuIdChange = nullptr;
  QAction* pmenuIdDel = nullptr;
  QAction* pmenuIdAdd = nullptr;
  void btnRulePropClick();
  void btnRuleAddClick();
  void btnRuleDelClick();
  void lvRuleColumnClick(int column);
  void FillRuleList();
  void UpdateRuleControls();

  // Mail confirmation page.
  QCheckBox* chkAutoDeleteMConfRec = nullptr;
  QLineEdit* edtMConfDelNum = nullptr;
  QSpinBox* udMConfDelNum = nullptr;
  QComboBox* cbxMConfDelInterval = nullptr;
  QLabel* lbMConfDelComment = nullptr;
  QComboBox* cbxMConfDelType = nullptr;
  QTreeWidget* lvRecvMailAddr = nullptr;
  QPushButton* btnRecvMailAddrProp = nullptr;
  QPushButton* btnRecvMailAddrAdd = nullptr;
  QPushButton* btnRecvMailAddrDelete = nullptr;
  QRadioButton* optReplyMsgTypeString = nullptr;
  QRadioButton* optReplyMsgTypeFile = nullptr;
  QLineEdit* edtReplyReqMsg = nullptr;
  QPushButton* btnReplyMsgFile = nullptr;
  QLineEdit* edtDomainName = nullptr;
  QRadioButton* optWebMsgTypeString = nullptr;
  QRadioButton* optWebMsgTypeFile = nullptr;
  QLineEdit* edtWebRequestMsg = nullptr;
  QPushButton* btnWebMsgFile = nullptr;
  void chkAutoDeleteMConfRecClick();
  void btnRecvMailAddrPropClick();
  void btnRecvMailAddrAddClick();
  void btnRecvMailAddrDeleteClick();
  void OnReplyMsgTypeClick();
  void OnWebMsgTypeClick();
  void UpdateRecvMailAddrButtons();
  bool EditRecvMailAddr(TKorvMailConfirmEntry* entry);
  // The window's shared open dialog for text files (title, filter in the
  // "caption|patterns" form) -> path or empty; it keeps the name of its
  // last use. Replaceable for tests.
  std::function<QString(const QString&, const char*)> ChooseOpenFile;

  // Statistics page.
  QTreeWidget* lvStatis = nullptr;
  QPushButton* btnStatisEdit = nullptr;
  void LoadStatisPage();
  void btnStatisEditClick();

  // Image log page.
  QLineEdit* edtImageLogPath = nullptr;
  QPushButton* btnImageLogPath = nullptr;
  QPushButton* btnSecInfo = nullptr;
  QGroupBox* GroupBox2 = nullptr;
  QLabel* lbMDLogDel = nullptr;
  QComboBox* cbxMDLogCycleType = nullptr;
  QLineEdit* edtMDLogCycle = nullptr;
  QSpinBox* udMDLogCycle = nullptr;
  QLabel* lbMDLogCycleType = nullptr;
  QLabel* lbCapLogDel = nullptr;
  QComboBox* cbxCapLogCycleType = nullptr;
  QLineEdit* edtCapLogCycle = nullptr;
  QSpinBox* udCapLogCycle = nullptr;
  QLabel* lbCapLogCycleType = nullptr;
  void btnSecInfoClick();
  void cbxMDLogCycleTypeChange();
  void cbxCapLogCycleTypeChange();
  bool CheckImageFolders(const QString& folder);

  // Guidance pages.
  QTreeWidget* lvGuideList = nullptr;
  QTextEdit* redtView = nullptr;
  QPushButton* btnEditGuide = nullptr;
  QTreeWidget* lvIPGuideList = nullptr;
  QTextEdit* redtIPView = nullptr;
  QPushButton* btnEditGuideIP = nullptr;
  void btnEditGuideClick();
  void btnEditGuideIPClick();

  // Voice mail page.
  QLineEdit* edtVMailPass = nullptr;
  QLineEdit* edtVMailMaxBox = nullptr;
  QSpinBox* udVMailMaxBox = nullptr;
  QLineEdit* edtVMailMaxRecT = nullptr;
  QSpinBox* udVMailMaxRecT = nullptr;
  QLineEdit* edtVMailTelNum = nullptr;
  QSpinBox* udVMailTelNum = nullptr;
  QLineEdit* edtVMailTelInt = nullptr;
  QSpinBox* udVMailTelInt = nullptr;
  QLineEdit* edtVMailBellMes = nullptr;
  QPushButton* btnBrwBellMsg = nullptr;
  QRadioButton* optBellFree = nullptr;
  QRadioButton* optBellFile = nullptr;
  QRadioButton* optBellCode = nullptr;
  QLineEdit* edtVMailBellNum = nullptr;
  QSpinBox* udVMailBellNum = nullptr;
  QLineEdit* edtVMailBellInt = nullptr;
  QSpinBox* udVMailBellInt = nullptr;
  QLineEdit* edtVMMailFile = nullptr;
  QPushButton* btnBrwMailMsg = nullptr;
  // The pager and mail message file choosers -> the chosen files or none;
  // replaceable for tests.
  std::function<std::vector<std::string>()> ChooseBellFiles;
  std::function<std::vector<std::string>()> ChooseMailFiles;

  // GPS receiver page.
  QCheckBox* chkUseGps = nullptr;
  QGroupBox* grpGPSRead = nullptr;
  QLineEdit* edtDllPath = nullptr;
  QPushButton* btnGpsDllDir = nullptr;
  QLineEdit* edtGpsInterval = nullptr;
  QSpinBox* udGpsInterval = nullptr;
  QLineEdit* edtDispInterval = nullptr;
  QSpinBox* udDispInterval = nullptr;
  QLineEdit* edtEffectTime = nullptr;
  QSpinBox* udEffectTime = nullptr;
  QLineEdit* edtMonInterval = nullptr;
  QSpinBox* udMonInterval = nullptr;
  QComboBox* cmbGpsArea = nullptr;
  QLineEdit* edtUrl = nullptr;
  bool GpsSupported() const;

  // Operation mode page.
  QCheckBox* chkStandby = nullptr;
  QWidget* pnlPara = nullptr;
  QLineEdit* edtMainKorv = nullptr;
  QCheckBox* chkRealPart = nullptr;
  QWidget* pnlRealPart = nullptr;
  QLineEdit* edtOwnPlace = nullptr;
  QLabel* lbPortNo = nullptr;
  QLineEdit* edtPortNo = nullptr;
  void chkStandbyClick();

  // Syslog page.
  QCheckBox* chkUseSyslog = nullptr;
  QGroupBox* grpSendto = nullptr;
  QLineEdit* edtSyslogSendTo = nullptr;
  QPushButton* btnSyslogSendTo = nullptr;
  QWidget* pnlSyslogSendTo = nullptr;
  QRadioButton* optSyslogDirect = nullptr;
  QRadioButton* optSyslogFile = nullptr;
  QLineEdit* edtSyslogPort = nullptr;
  void chkUseSyslogClick();
  void optSyslogSendToClick();
  bool SyslogShown() const;
  // The destination file chooser (preset) -> path or empty; replaceable for tests.
  std::function<QString(const QString&)> ChooseSendToFile;

  // CT card page.
  QGroupBox* grpLineList = nullptr;
  QTreeWidget* lvLineList = nullptr;
  QPushButton* btnAllLineSel = nullptr;
  QPushButton* btnAllRemoveSel = nullptr;
  QPushButton* btnLineRenew = nullptr;
  QPushButton* btnLineProp = nullptr;
  void LoadLinePage();
  void lvLineListChange(QTreeWidgetItem* row);
  void UpdateLineButtons();
  void EditLineProperties(QTreeWidgetItem* row);
  void btnLinePropClick();
  void btnAllLineSelClick();
  void btnAllRemoveSelClick();
  void btnLineRenewClick();

  // IP telephone page.
  QGroupBox* IPPhoneRadioGroup = nullptr;
  QRadioButton* optIPPhoneVoIP = nullptr;
  QRadioButton* optIPPhoneCTBX = nullptr;
  QGroupBox* grpIPPhone = nullptr;
  QTreeWidget* lvVgw = nullptr;
  QPushButton* btnVgwUp = nullptr;
  QPushButton* btnVgwDown = nullptr;
  QPushButton* btnVgwProp = nullptr;
  QPushButton* btnVgwAdd = nullptr;
  QPushButton* btnVgwDel = nullptr;
  QPushButton* btnSpeechSet = nullptr;
  QPushButton* btnIPPhoneDetail = nullptr;
  QPushButton* btnCTBOXDetail = nullptr;
  QLineEdit* edtWaitForComplete = nullptr;
  void IPPhoneRadioGroupClick();
  void FillVgwList();
  void FillCtbxList();
  void UpdateVgwButtons();
  void MoveVgw(int step);
  void btnVgwPropClick();
  void btnVgwAddClick();
  void btnVgwDelClick();
  void btnSpeechSetClick();
  bool CtbxMode() const;
  TKorvSipUaValues& SipUaValues() { return sipUa_; }
  int32_t& SimultaneousNum() { return simultaneousNum_; }

  // Starts the text editor on a file, or opens the file with the desktop's
  // association when no editor is set; false with a warning shown.
  bool OpenInTextEditor(const std::string& file);

 public slots:
  void btnOkClick();
  void btnAClick();
  void btnCancelClick();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void BuildPages();
  void BuildGeneralPage();
  void LoadGeneralPage();
  bool ValidateGeneralPage();
  void StoreGeneralPage();
  // Why the periodic notice's mail will not reach the administrator with the
  // settings as stored ("" when it can), told at OK.
  std::string PeriodicMailMissing() const;
  // The periodic notice's mail was on when the window opened: OK tells why
  // it will not go only when this window turned it on.
  bool noticeMailAtOpen_ = false;
  void ApplyNotifyAdminRule();
  void ApplyExeCmdRule();
  void OnPageChanged(int index);
  void BuildTelPage();
  void LoadTelPage();
  bool ValidateTelPage();
  void StoreTelPage();
  void UpdateModemButtons();
  void FillModemRow(QTreeWidgetItem* row);
  void BuildBellPage();
  void LoadBellPage();
  void StoreBellPage();
  void BuildNetPage();
  void LoadNetPage();
  bool ValidateNetPage();
  void StoreNetPage();
  void UpdateGuideEditButtons();
  void BuildEMailPage();
  void LoadEMailPage();
  bool ValidateEMailPage();
  void StoreEMailPage();
  void UpdateMailServerButtons();
  void BuildNiftyPage();
  void LoadNiftyPage();
  void StoreNiftyPage();
  void BuildLogPages();
  void LoadLogPage();
  bool ValidateLogPage();
  void StoreLogPage();
  void LoadCustomPage();
  void ShowCustomEntry(const TKorvOptionCustomize* entry);
  void LoadCommandPage();
  void BuildDialLimitPage();
  void LoadDialLimitPage();
  bool ValidateDialLimitPage();
  void StoreDialLimitPage();
  void FillRuleRow(QTreeWidgetItem* row, KorvDlimRule* rule);
  void SortRules();
  void BuildMailConfirmPage();
  void LoadMailConfirmPage();
  bool CheckMailConfirmPage();
  void StoreMailConfirmPage();
  void BuildStatisPages();
  void LoadImageLogPage();
  void StoreImageLogPage();
  void BuildGuidancePages();
  void LoadGuidanceList(QTreeWidget* list, TKorvGuidanceList& guidance);
  void StoreGuidanceList(QTreeWidget* list, TKorvGuidanceList& guidance);
  void EditGuidance(QTreeWidget* list, QTextEdit* view);
  void BuildVMailPage();
  void LoadVMailPage();
  bool ValidateVMailPage();
  void StoreVMailPage();
  void BuildModePages();
  void LoadGpsPage();
  bool CheckGpsPage();
  void StoreGpsPage();
  void LoadModePage();
  bool CheckModePage();
  void StoreModePage();
  void BuildSyslogPage();
  void LoadSyslogPage();
  bool CheckSyslogPage();
  void StoreSyslogPage();
  void BuildCtCardPage();
  void StoreLinePage();
  void BuildIpPhonePage();
  void LoadIpPhonePage();
  bool CheckIpPhonePage();
  void StoreIpPhonePage();
  void RestoreVgwSelection(int index);
  // Which of check and store run when the page is left.
  static bool PageValidates(EnvPage page);
  static bool PageStores(EnvPage page);

  QTabWidget* pages_ = nullptr;
  std::array<QWidget*, kEnvPageCount> pageWidgets_{};
  std::array<PageRoutines, kEnvPageCount> routines_{};
  int shownIndex_ = 0;
  bool switching_ = false;
  bool closing_ = false;

  // The environment settings' edit lock, held while the window is open:
  // the web console and the other writers refuse them meanwhile.
  std::unique_ptr<TKorvEditLock> editLock_;
  std::unique_ptr<TKorvOption> option_;
  TKorvCalender calender_;
  TKorvSchedule schedule_;
  std::unique_ptr<TKorvSecurityInfo> security_;
  bool lastErrDialcmd_ = false;
  int ruleSortColumn_ = 0;
  bool ruleAscending_ = false;
  bool destroying_ = false;
  QString lastOpenFile_;
  QString sendToFile_;
  bool loadingLines_ = false;
  TKorvSipUaValues sipUa_;
  int32_t simultaneousNum_ = 0;
  bool ctboxReady_ = false;
};
