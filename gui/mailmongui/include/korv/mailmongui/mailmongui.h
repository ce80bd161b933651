// mailmongui: the settings of one mail-monitor account (a new one, or the
// one whose key the command line names): the account window with its
// general and filter pages, the filter dialog with its condition page, the
// condition dialog and the login test window. Only OK writes, once: the
// account file "MAL<key>.dat" and its side files in lib/mailchk.
#pragma once

#include <QDialog>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MailMonDat.h"
#include "envdata/mailconf.h"
#include "korv/forms/servicenote.h"
#include "envdata/mailsrv.h"
#include "korvuser.h"
#include "netdat.h"
#include "korvdat.h"

// Forward declarations are enough because the windows hold these types only by pointer. A source
// file that calls into one of the widgets has to include its Qt header itself.
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QAction;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TKorvSrvIpc;

namespace korv::pop3 {
class TKorvMlMonTest;
}

// What the account window keeps for its dialogs.
struct TMailMonShared {
  int MonitorIsPop3 = 0;
  std::string CurrentPop3Password;
  bool CanSaveRecvMail = true;
  // Null until loaded, as are the two lists below, so a dialog that uses one of them depends on
  // the load having run first. The struct owns all three; a reload that replaces a list leaves
  // pointers into the old one dangling.
  std::unique_ptr<TKorvUserGroupList> UserGroups;
  int MailUserCount = 0;
  std::unique_ptr<TKorvGroupList> NotifyGroups;
  std::unique_ptr<TKorvMailConfirmList> MailConfirmList;
};
// One object for the whole program, so a change made by one window is seen by the others.
extern TMailMonShared MailMonShared;
// Reads every user group with its users again (after the user chooser, which
// may have changed them). Raises TKorvException.
void ReloadMailMonUserGroups();

// "KorvanemailmonguiMutex_" + key: the edit lock and the receiver's name.
std::string MakeEditLockName(const std::string& fileKey);
// Only four decimal digits are an account key.
bool IsAccountKey(const std::string& text);

// ---------------------------------------------------------------------------

class TfmConditionDlg : public QDialog {
  Q_OBJECT
 public:
  // The condition is handed over as a plain pointer and kept in condition_; it belongs to the
  // caller and has to outlive the dialog.
  TfmConditionDlg(QWidget* owner, TKorvMlMonCondition* condition);

  // These handlers are ordinary public methods and not in a slots section. They can be called
  // directly or connected by member pointer, but a connect with the SLOT() macro would not find
  // them.
  void FormShow();
  void cbxTargetChange();
  void chkStrForNumericClick();
  void chkStrForNumericChange(bool enableTextChecks);
  void btnOKClick();

  // Null until the window is built. A widget with a parent is deleted by that parent in Qt, so
  // these pointers do not own anything.
  QComboBox* cbxTarget = nullptr;
  QLineEdit* edtFieldName = nullptr;
  QLineEdit* edtFilterString = nullptr;
  QCheckBox* chkStrForNumeric = nullptr;
  QComboBox* cbxCondition = nullptr;
  QCheckBox* chkCharCaseNoCheck = nullptr;
  QCheckBox* chkCharWidthNoCheck = nullptr;
  QComboBox* cbxPriority = nullptr;
  QComboBox* cbxOpenReq = nullptr;
  QComboBox* cmbDeliveryError = nullptr;
  QLabel* lblFieldName = nullptr;
  QLabel* lblFilterString = nullptr;
  QLabel* lblCondition = nullptr;
  QLabel* lblPriority = nullptr;
  QLabel* lblOpenReq = nullptr;
  QLabel* lblDeliveryError = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FillMethods(bool numeric);
  // Not owned, see the constructor.
  TKorvMlMonCondition* condition_;
  bool showing_ = false;
  bool numericMethods_ = false;
};

// ---------------------------------------------------------------------------

class TfmFilterDlg : public QDialog {
  Q_OBJECT
 public:
  // mode 0 a rule of the list, 1 the default rule.
  TfmFilterDlg(QWidget* owner, const QString& accountAddress, int mode, TKorvMlMonFilter* filter);
  ~TfmFilterDlg() override;

  // The six pages follow one pattern of Load, Save and Check. Only Check returns a result, so a
  // wrong entry has to be caught there: Save has no return value with which to refuse it. A new
  // page needs all three.
  void LoadConditionPage();
  void SaveConditionPage();
  bool CheckConditionPage();
  bool CheckActivePage();
  void btnOKClick();
  bool EditCondition(TKorvMlMonCondition* condition);
  // Takes the condition as const, so showing a row cannot change the rule.
  void ShowConditionRow(QTreeWidgetItem* row, const TKorvMlMonCondition& condition);
  void UpdateConditionButtons();
  void btnAddConditionClick();
  void btnPropConditionClick();
  void btnDelConditionClick();
  // Gets the button that was clicked, as the three choices share this handler; lastSave_ is null
  // as long as no choice has been remembered.
  void optSaveMailClick(QRadioButton* clicked);

  QTabWidget* Page = nullptr;
  QWidget* tabCondition = nullptr;
  QLineEdit* edtFilterName = nullptr;
  QCheckBox* chkNoLimitation = nullptr;
  QGroupBox* grpSaveMail = nullptr;
  QRadioButton* optSaveMailGroup = nullptr;
  QRadioButton* optSaveMailSave = nullptr;
  QRadioButton* optSaveMailNone = nullptr;
  QGroupBox* grpDelMail = nullptr;
  QRadioButton* optDelMailGroup = nullptr;
  QRadioButton* optDelMailDel = nullptr;
  QRadioButton* optDelMailNo = nullptr;
  QGroupBox* gbxConditionList = nullptr;
  QTreeWidget* lvConditionList = nullptr;
  QPushButton* btnAddCondition = nullptr;
  QPushButton* btnPropCondition = nullptr;
  QPushButton* btnDelCondition = nullptr;
  QComboBox* cbxApplicable = nullptr;
  // Page "転送設定".
  void LoadForwardPage();
  void SaveForwardPage();
  bool CheckForwardPage();
  void chkFwdClick();
  void OnFwdWeekTypeClick();
  void OnFwdHolidayTypeClick();
  void btnFwdWeekFileClick();
  void btnFwdHolidayFileClick();
  void OnFwdSchOptionClick();
  void btnFwdSchClick();
  void optPriorityClick();
  void chkFwdPrefixClick();
  bool CheckNetIds(QLineEdit* edit);
  bool CheckUsers(QLineEdit* edit);
  bool CheckMailAddresses(QLineEdit* edit);
  bool CheckAddressFile(QLineEdit* edit);
  // The ids come back through list, and the method is const, so looking them up leaves the
  // dialog's own state alone. The same holds for GetExistingUsers.
  void GetExistingNetIds(const std::string& text, std::vector<std::string>& list) const;
  void GetExistingUsers(const std::string& text, std::vector<std::string>& list) const;
  bool IsMailServerOnThisHost() const;

  QWidget* tabAssist = nullptr;
  QCheckBox* chkFwd = nullptr;
  // Disabling a widget in Qt disables its children as well, so fields placed on a panel are
  // switched together. A new field that should go grey with the others has to be a child of that
  // panel.
  QWidget* pnlFwd = nullptr;
  QCheckBox* chkFwdWeek = nullptr;
  QLineEdit* edtFwdWeek = nullptr;
  QWidget* pnlFwdWeekType = nullptr;
  // The position in the array is the kind of destination: 0 is an address, 1 a file, 2 a user, 3 a
  // net and 4 MConf. The helpers receive the array as a bare pointer and cannot see its length, so
  // a sixth kind means changing them too.
  QRadioButton* optFwdWeek[5] = {};  // optFwdWeekAddr, File, User, Net, MConf
  QPushButton* btnFwdWeekFile = nullptr;
  QCheckBox* chkFwdHoliday = nullptr;
  QLineEdit* edtFwdHoliday = nullptr;
  QWidget* pnlFwdHoliday = nullptr;
  // Has to keep the same order as optFwdWeek, because SelectedType and the other helpers take
  // either array and know only the position.
  QRadioButton* optFwdHoliday[5] = {};
  QPushButton* btnFwdHolidayFile = nullptr;
  QWidget* pnlFwdSchedule = nullptr;
  QRadioButton* optFltNoFwdSch = nullptr;
  QRadioButton* optFltFwdSch = nullptr;
  QPushButton* btnFwdSch = nullptr;
  QCheckBox* chkFwdPrefix = nullptr;
  QLineEdit* edtFwdPrefix = nullptr;
  QLineEdit* edtFwdFromAddr = nullptr;
  QLineEdit* edtFwdReplyToAddr = nullptr;
  QGroupBox* grpPriority = nullptr;
  QRadioButton* optPriorityNone = nullptr;
  QRadioButton* optPrioritySrc = nullptr;
  QRadioButton* optPrioritySpecify = nullptr;
  QLabel* lbPriority = nullptr;
  QComboBox* cmbPriority = nullptr;
  QCheckBox* chkToInfo = nullptr;
  // Chooses an address file; tests answer it.
  std::function<QString(const QString& current)> ChooseAddressFile;

  // Page "連絡網".
  void LoadNetPage();
  void SaveNetPage();
  bool CheckNetPage();
  void chkSendNetClick();
  void btnNetListClick();
  void OnUserInfoOptionClick();
  void btnNetUserFileClick();
  void btnSetMsgClick();

  QWidget* tabNet = nullptr;
  QCheckBox* chkSendNet = nullptr;
  QWidget* pnlNet = nullptr;
  QLineEdit* edtNetID = nullptr;
  QPushButton* btnNetList = nullptr;
  QLineEdit* edtNetNotifyID = nullptr;
  QLineEdit* edtUserInfo = nullptr;
  QWidget* pnlUserInfo = nullptr;
  QRadioButton* optUIFile = nullptr;
  QRadioButton* optUIStr = nullptr;
  QPushButton* btnNetUserFile = nullptr;
  QLabel* lbNetTo = nullptr;
  QLineEdit* edtSenderAddr = nullptr;
  QPushButton* btnSetMsg = nullptr;

  // Page "ﾊﾟﾄﾗﾝﾌﾟ".
  void LoadLampPage();
  void SaveLampPage();
  bool CheckLampPage();
  void chkSendPLampClick();
  void OnPLampSwitchClick();
  void chkPlampRelayAllClick();
  void chkPlampRemoteClick();
  void OnRemotePLampTypeClick();
  void btnPlampRelayCorpClick();
  void btnPlampConvCorpClick();

  QWidget* tabPLamp = nullptr;
  QCheckBox* chkSendPLamp = nullptr;
  QWidget* pnlPLamp = nullptr;
  QWidget* pnlPLampSwitch = nullptr;
  QRadioButton* optPlampOn = nullptr;
  QRadioButton* optPlampOff = nullptr;
  QRadioButton* optPlampOnOff = nullptr;
  QCheckBox* chkPlampAutoOff = nullptr;
  QSpinBox* edtPlampAutoOffInterval = nullptr;
  QLabel* lblPlampAutoOff = nullptr;
  QWidget* pnlPlampRelay = nullptr;
  QCheckBox* chkPlampRelayAll = nullptr;
  // All sixteen start as null, so a loop over them has to stay within 0 to 15 and run after the
  // page is built.
  QCheckBox* chkRelay[16] = {};
  QPushButton* btnPlampRelayCorp = nullptr;
  QLabel* lblPlampPort = nullptr;
  QComboBox* cbxPlampPort = nullptr;
  QLabel* lblPlampChannel = nullptr;
  QComboBox* cbxPlampChannel = nullptr;
  QCheckBox* chkPlampRemote = nullptr;
  QWidget* pnlPlRemote = nullptr;
  QLineEdit* edtPlampRemoteAddr = nullptr;
  QRadioButton* optPlampRemoteNetwork = nullptr;
  QRadioButton* optPlampRemoteLine = nullptr;
  QRadioButton* optPlampRemoteConv = nullptr;
  QLabel* lblPlampRemotePort = nullptr;
  QLineEdit* edtPlampRemotePort = nullptr;
  QLabel* lblPlampRemotePass = nullptr;
  QLineEdit* edtPlampRemotePass = nullptr;
  QPushButton* btnPlampConvCorp = nullptr;

  // Page "その他".
  void LoadOtherPage();
  void SaveOtherPage();
  bool CheckOtherPage();
  void UpdateMailButtons();
  bool EditMailDestination(TKorvNotifyMail* entry);
  void UpdateCmdButtons();
  void btnMailAddClick();
  void btnMailPropClick();
  void btnMailDelClick();
  void btnAddCmdClick();
  void lvCmdListDblClick();
  void btnDelCmdClick();
  void btnCmdNameClick();
  void btnWavFileClick();

  QWidget* tabOther = nullptr;
  QCheckBox* chkSendMail = nullptr;
  QWidget* pnlMail = nullptr;
  QTreeWidget* lvMailList = nullptr;
  QPushButton* btnMailProp = nullptr;
  QPushButton* btnMailAdd = nullptr;
  QPushButton* btnMailDel = nullptr;
  QCheckBox* chkMsgSend = nullptr;
  QWidget* pnlMessenger = nullptr;
  QLineEdit* edtMsgSend = nullptr;
  QCheckBox* chkExeCmd = nullptr;
  QWidget* pnlCmd = nullptr;
  QLineEdit* edtCmdName = nullptr;
  QPushButton* btnCmdName = nullptr;
  QLineEdit* edtCmdParm = nullptr;
  QPushButton* btnAddCmd = nullptr;
  QPushButton* btnDelCmd = nullptr;
  QTreeWidget* lvCmdList = nullptr;
  QCheckBox* chkPlaySound = nullptr;
  QWidget* pnlPlaySound = nullptr;
  QLineEdit* edtWavFile = nullptr;
  QPushButton* btnWavFile = nullptr;
  QCheckBox* chkReadMail = nullptr;

  // Page "返信設定".
  void LoadReplyPage();
  void SaveReplyPage();
  bool CheckReplyPage();
  void chkReplyClick();
  void OnReplySchOptionClick();
  void chkReplyPrefixClick();
  void btnReplyFileWeekClick();
  void btnReplyHolidayClick();
  void btnReplySchClick();
  // False when the mail servers of the E-mail environment could not be read
  // (the error was shown; the dialog must end).
  bool LoadFailed() const { return loadFailed_; }

  QWidget* tabReturn = nullptr;
  QCheckBox* chkReply = nullptr;
  QWidget* pnlReply = nullptr;
  QCheckBox* chkReplyWeek = nullptr;
  QLineEdit* edtReplyFileWeek = nullptr;
  QPushButton* btnReplyFileWeek = nullptr;
  QCheckBox* chkReplyHoliday = nullptr;
  QLineEdit* edtReplyFileHoliday = nullptr;
  QPushButton* btnReplyHoliday = nullptr;
  QWidget* pnlReplySchedule = nullptr;
  QRadioButton* optFltNoRepSch = nullptr;
  QRadioButton* optFltRepSch = nullptr;
  QPushButton* btnReplySch = nullptr;
  QCheckBox* chkReplyPrefix = nullptr;
  QLineEdit* edtReplyPrefix = nullptr;
  QLineEdit* edtReplyFrom = nullptr;
  QLineEdit* edtReplyTo = nullptr;
  // Chooses a reply mail file; tests answer it.
  std::function<QString(const QString& current)> ChooseReplyFile;

  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  // Each builder has to run before the Load method of its page, since the widget pointers are null
  // until then. The condition page has no builder of its own among these.
  void BuildReplyPage();
  void BuildForwardPage();
  void BuildNetPage();
  void BuildLampPage();
  void BuildOtherPage();
  // The vector holds pointers, so an entry keeps its address when others are added or moved. A
  // pointer to an entry stays good until that entry is erased or the dialog ends.
  std::vector<std::unique_ptr<TKorvNotifyMail>> mailRows_;
  // -1 is no valid row, so it stands for no command being edited.
  int editedCmdRow_ = -1;
  int execMethod_ = 0;
  // Kept apart from loadFailed_: LoadFailed() answers from that one alone and does not report this
  // flag.
  bool lampLoadFailed_ = false;
  // Serves both the weekday and the holiday side. The arguments say which one is meant: options,
  // edit and chooser belong to the side that was clicked, and otherOptions to the other.
  void OnFwdTypeClick(QRadioButton* const* options, QLineEdit* edit, QPushButton* chooser,
                      QRadioButton* const* otherOptions);
  // confirm is passed by reference, so a choice made here can be stored straight into the caller's
  // setting.
  void ChooseDestination(QRadioButton* const* options, QLineEdit* edit, TKorvMailConfirmSetting& confirm);
  bool CheckForwardSide(QCheckBox* box, QLineEdit* edit, QRadioButton* const* options, const char* what);
  // Static: the answer comes from the buttons passed in and uses no state of the dialog.
  static int SelectedType(QRadioButton* const* options);
  bool CheckReplyFile(QCheckBox* box, QLineEdit* edit, const char* what);
  // Gives a plain pointer for a row; the ownership stays where it was, and the caller must not
  // delete the result.
  TKorvMlMonCondition* RowCondition(QTreeWidgetItem* row) const;
  std::unique_ptr<TKorvMailSrvDat> mailServers_;
  bool loadFailed_ = false;
  // QTabWidget reports a page change only after it has happened, so the page that was left has to
  // be remembered here. 0 is the first tab.
  int shownPage_ = 0;
  // Setting the page from within the handler of a page change sends the signal again, so such a
  // handler needs a mark to tell its own switch from the user's.
  bool switching_ = false;
  // The caller's rule, not owned; it has to outlive the dialog.
  TKorvMlMonFilter* filter_;
  int mode_;
  QString address_;
  bool loading_ = false;
  QRadioButton* lastSave_ = nullptr;
  bool saveFromRule_ = false;
  // Owned by the dialog and freed with it. A condition that should live on has to be moved out or
  // copied before the dialog ends.
  std::vector<std::unique_ptr<TKorvMlMonCondition>> rows_;
};

// ---------------------------------------------------------------------------

class TfmLoginTest : public QDialog {
  Q_OBJECT
 public:
  // test is a plain pointer and the window has a worker thread, so the object has to stay alive
  // until that thread has ended, not just until the window is hidden.
  TfmLoginTest(QWidget* owner, korv::pop3::TKorvMlMonTest* test);
  // Destroying a std::thread that is still joinable ends the whole program through std::terminate,
  // so worker_ has to be joined by the time the members are destroyed.
  ~TfmLoginTest() override;

  QPlainTextEdit* Message = nullptr;
  QPushButton* btnClose = nullptr;
  bool MayClose() const { return mayClose_; }

 protected:
  // Qt can send a show event more than once, for instance after the window was hidden. started_
  // marks the first one; assigning a new thread to a worker_ that is still joinable would also end
  // the program.
  void showEvent(QShowEvent* event) override;
  // Escape closes a QDialog through reject() without a close event, while the button in the title
  // bar sends one. A rule about when the window may close therefore has to hold in both overrides.
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  // Qt widgets may only be touched from the GUI thread, so text coming from the worker has to be
  // passed over to that thread before it is added.
  void AddLine(const QString& line);
  void Finished();
  korv::pop3::TKorvMlMonTest* test_;
  std::thread worker_;
  bool started_ = false;
  bool mayClose_ = false;
};

// ---------------------------------------------------------------------------

class TfmMailMonMain : public QDialog {
  Q_OBJECT
 public:
  TfmMailMonMain();
  ~TfmMailMonMain() override;

  // Start-up with the program's arguments; false: the program ends now with ExitCode().
  bool FormCreate(const std::vector<std::string>& args);
  // Meant for the case where FormCreate returned false; it is 0 unless something set it.
  int ExitCode() const { return exitCode_; }

  void GetUserInfo();
  void GetNetInfo();
  void ShowAccount();
  void ShowFilters();
  // The three checks return whether the entries can be accepted, while the two Store methods
  // return nothing. The checks therefore belong before the storing.
  bool CheckGeneralPage();
  bool CheckServerSettings();
  bool CheckAddressInUse();
  void StoreAccount();
  void StoreFilters();
  void UpdateFilterButtons();
  // Takes the same mode and filter pair as the constructor of TfmFilterDlg.
  bool EditFilter(int mode, TKorvMlMonFilter* filter);

  void btnOKClick();
  void optMonTypeClick();
  void chkDelMailClick();
  void cbxPop3MonIntervalSelect();
  void cbxProtocolSelect();
  void cbxAuthMechSelect();
  void edtPasswordExit();
  void OnMailMonCalClick();
  void OnMailMonSchClick();
  void btnMlMonCalClick();
  void btnMlMonSchClick();
  void btnExchangeSettingClick();
  void btnLoginTestClick();
  void btnMailServClick();
  void btnFilterPropClick();
  void btnFilterAddClick();
  void btnFilterDeleteClick();
  void btnFilterUpClick();
  void btnFilterDownClick();
  void menuFilterCopyClick();
  void btnDefaultFilterClick();

  // Runs a modal login test window; tests replace it to drive the window.
  std::function<void(TfmLoginTest&)> RunLoginTestWindow;
  // Empty until someone assigns it, and calling an empty std::function throws
  // std::bad_function_call. Test it before the call or make sure it was set.
  std::function<void(const std::string&)> Log;
  // Asks whether the service runs (a saved account waits for its start).
  korv::forms::ServiceQuery QueryService = KorvGetSrvcStatus;

  // The window remains the owner. The result is null as long as no account has been loaded or
  // created, and it must not be kept after the window is gone.
  TKorvMailMonItem* Account() const { return account_.get(); }

  QTabWidget* pcMain = nullptr;
  QWidget* tabGeneral = nullptr;
  QWidget* tabFilter = nullptr;
  QLineEdit* edtMlMonID = nullptr;
  QLineEdit* edtComment = nullptr;
  QLineEdit* edtPop3MailAddr = nullptr;
  QRadioButton* optSendMail = nullptr;
  QRadioButton* optRecvMail = nullptr;
  QPushButton* btnMailServ = nullptr;  // hidden
  QCheckBox* chkDelMail = nullptr;
  QWidget* pnlDelMailDay = nullptr;
  QSpinBox* edtDelMailDay = nullptr;
  QCheckBox* chkSaveMail = nullptr;
  QGroupBox* grpMailServ = nullptr;
  QLineEdit* edtPop3MonInterval = nullptr;
  QComboBox* cbxPop3MonInterval = nullptr;
  QLineEdit* edtServName = nullptr;
  QComboBox* cbxProtocol = nullptr;
  QCheckBox* chkVerifyServerCert = nullptr;
  QLineEdit* edtPort = nullptr;
  QLineEdit* edtAccount = nullptr;
  QLabel* lblPassword = nullptr;
  QLineEdit* edtPassword = nullptr;
  QCheckBox* chkUseAPOP = nullptr;
  QComboBox* cbxAuthMech = nullptr;
  QPushButton* btnExchangeSetting = nullptr;
  QPushButton* btnLoginTest = nullptr;
  QRadioButton* optMlMonNoCal = nullptr;
  QRadioButton* optMlMonCal = nullptr;
  QPushButton* btnMlMonCal = nullptr;
  QRadioButton* optMlMonNoSch = nullptr;
  QRadioButton* optMlMonSch = nullptr;
  QPushButton* btnMlMonSch = nullptr;
  QTreeWidget* lvFilter = nullptr;
  QPushButton* btnFilterProp = nullptr;
  QPushButton* btnFilterAdd = nullptr;
  QPushButton* btnFilterDelete = nullptr;
  QPushButton* btnFilterUp = nullptr;
  QPushButton* btnFilterDown = nullptr;
  QPushButton* btnDefaultFilter = nullptr;
  QMenu* pmFilter = nullptr;
  QAction* menuFilterProp = nullptr;
  QAction* menuFilterDelete = nullptr;
  QAction* menuFilterCopy = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  void BuildGeneralPage();
  void BuildFilterPage();
  void ApplyProtocolRule();
  int IntervalMin() const;
  int IntervalMax() const;
  // The row takes over the filter, so the caller has to move it in and must not use its own
  // pointer afterwards. -1 is no row number and means that no place was asked for.
  QTreeWidgetItem* AddFilterRow(std::unique_ptr<TKorvMlMonFilter> filter, int at = -1);
  TKorvMlMonFilter* RowFilter(QTreeWidgetItem* row) const;
  // One signed step covers moving up as well as moving down.
  void MoveRow(int delta);
  void CreateReceiver();

  // Members are destroyed in the reverse of this order: the row filters go first, then the lock,
  // the account and last regDat_. Moving a declaration changes that.
  std::unique_ptr<TKorvRegDat> regDat_;
  std::unique_ptr<TKorvMailMonItem> account_;
  std::unique_ptr<TKorvEditLock> lock_;
  // Unlike the members around it this is a plain pointer, so the end of the window does not delete
  // the object through it; that takes a Qt parent or an explicit delete.
  TKorvSrvIpc* receiver_ = nullptr;
  std::vector<std::unique_ptr<TKorvMlMonFilter>> rowFilters_;
  // A new account is assumed until a key says otherwise.
  bool newAccount_ = true;
  int exitCode_ = 0;
  int intervalPos_ = 3;
  int shownPage_ = 0;
  int pop3Max_ = 64;
  bool switching_ = false;
};
