// msggrped's form: one message monitor group (text files or event logs)
// with its general page (name, interval, calendar, schedule, the watched
// sources), the notification pages and the command list. OK checks the
// shown page, stores every page, saves the group and, only when the save
// worked, tells the message monitor window to reload and ends.
#pragma once

#include <QDialog>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Kormsgmon.h"

// Edits one message monitor group in a tabbed dialog: the start arguments pick the group, the
// pages show it, and OK carries them back into it. LoadControls and LoadPages stand for the way
// from group to widgets, StoreControls and StorePages for the way back, so a new field needs both
// directions. The form owns the group, the lock, the receiver and the bell list through unique_ptr
// members, while the widgets are raw public pointers.
class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TKorvEditLock;
class TKorvOptionBellList;
class TKorvSrvIpc;

// Exit codes of a start that ends at once.
inline constexpr int kMsgGrpEdExitLoadFailed = 1;
// Differs from the load failure's 1, so whoever started the program can tell the two refusals
// apart.
inline constexpr int kMsgGrpEdExitLocked = 2;

class TfmGrpMain : public QDialog {
  Q_OBJECT
 public:
  // Takes no arguments, so the kind and section are unknown until FormCreate gets them. The order
  // is construct, FormCreate, and FormShow only if that returned true.
  TfmGrpMain();
  // Defined out of line because TKorvEditLock, TKorvSrvIpc and TKorvOptionBellList are only
  // forward-declared here: a unique_ptr can delete its object only where the type is complete.
  ~TfmGrpMain() override;

  // Start-up from the arguments after the program name (kind [section]).
  // False: the program ends with ExitCode() (the reason was shown).
  bool FormCreate(const std::vector<std::string>& args);
  // Meant to be read after FormCreate returned false; the value starts at 0, which is neither of
  // the two refusal codes.
  int ExitCode() const { return exitCode_; }
  void FormShow();

  void LoadControls();
  void StoreControls();
  bool CheckActivePage();
  // Takes the page as an argument, so it can judge a page other than the one on top;
  // CheckActivePage has no such choice.
  bool CheckPage(QWidget* page);
  bool CheckInput();
  void btnOKClick();
  void btnCancelClick();
  void btnOutputClick();
  void btnCalSetClick();
  void btnSchSetClick();
  void btnAddClick();
  void btnPropClick();
  void btnDelClick();
  void UpdateListButtons();
  void UpdateCalSchButtons();
  void FillSourceList();
  // The direction is no parameter: it is kept between calls in listSortAscending_, next to the
  // column it belongs to.
  void SortSourceList(int column);

  // Page enabling.
  void UpdateTelBell();
  void UpdateMailAgent();
  void UpdateNet();
  void UpdatePLamp();
  void UpdateOther();
  void UpdateCmdListButtons();
  void btnAddCmdClick();
  void lvCmdListDblClick();
  void btnDelCmdClick();
  void btnCmdUpClick();
  void btnCmdDownClick();
  void SortCmdList(int column);
  void btnRelayKindClick();

  // Lends the group without giving up ownership, so callers must not delete it or keep it beyond
  // the form. The method is const but the group is not: changes made through the pointer alter
  // what the form holds. Null as long as group_ is empty.
  TKorvMsgMonGrp* Group() const { return group_.get(); }
  int Kind() const { return kind_; }
  QTreeWidget* VisibleList() const;

  // After a successful save: tells the window (message 1124, wParam 1).
  std::function<void()> NotifyWindow;
  // Opens the written list for reading; errors are shown by the caller.
  std::function<bool(const std::string& file, std::string& error)> OpenList;

  // This and the widget pointers below start null, so they may be used only after the builder of
  // their page has run.
  QTabWidget* PageMsgMon = nullptr;
  QWidget* tabCommon = nullptr;
  QWidget* tabTelBell = nullptr;
  QWidget* tabMailAgent = nullptr;
  QWidget* tabNet = nullptr;
  QWidget* tabPLamp = nullptr;
  QWidget* tabPwUnit = nullptr;
  QWidget* tabOther = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

  // General page.
  QLineEdit* edtName = nullptr;
  QLineEdit* edtComment = nullptr;
  QLineEdit* edtMonInterval = nullptr;
  QRadioButton* optCalNone = nullptr;
  QRadioButton* optCalSpec = nullptr;
  QPushButton* btnCalSet = nullptr;
  QRadioButton* optSchNone = nullptr;
  QRadioButton* optSchSpec = nullptr;
  QPushButton* btnSchSet = nullptr;
  QGroupBox* grpFileList = nullptr;
  QTreeWidget* lvFileList = nullptr;
  // Lists watched event logs; the member of the same name in TfmFilterList holds the filters of a
  // single log.
  QTreeWidget* lvEventList = nullptr;
  QPushButton* btnAdd = nullptr;
  QPushButton* btnProp = nullptr;
  QPushButton* btnDel = nullptr;
  QPushButton* btnOutput = nullptr;
  QMenu* pmnuMonList = nullptr;
  QAction* pmnuProp = nullptr;
  QAction* pmnuDel = nullptr;
  QAction* pmnuAdd = nullptr;

  // Telephone and SMS.
  QGroupBox* grpTel = nullptr;
  QCheckBox* chkTel = nullptr;
  QLineEdit* edtTelNo = nullptr;
  QLineEdit* edtTelMsg = nullptr;
  QPushButton* btnTelMsg = nullptr;
  QGroupBox* grpBell = nullptr;
  QCheckBox* chkBell = nullptr;
  QLineEdit* edtBellNo = nullptr;
  QComboBox* cmbBellKind = nullptr;
  QLineEdit* edtBellMsg = nullptr;
  QPushButton* btnBellMsg = nullptr;
  QRadioButton* optBellFile = nullptr;
  QRadioButton* optBellCode = nullptr;
  QRadioButton* optBellChar = nullptr;

  // Mail and agent.
  QGroupBox* grpMail = nullptr;
  QCheckBox* chkMail = nullptr;
  QLineEdit* edtMailAddr = nullptr;
  QLineEdit* edtMailMsg = nullptr;
  QPushButton* btnMailFile = nullptr;
  QGroupBox* grpAgent = nullptr;
  QCheckBox* chkAgent = nullptr;
  QLineEdit* edtNetAddr = nullptr;
  QLineEdit* edtLineNo = nullptr;
  QLineEdit* edtPWord = nullptr;
  QLineEdit* edtAgentMsg = nullptr;
  QPushButton* btnAgentMsg = nullptr;

  // Net.
  QGroupBox* grpNet = nullptr;
  QCheckBox* chkNet = nullptr;
  QLineEdit* edtNetId = nullptr;
  QLineEdit* edtNetTelMsg = nullptr;
  QPushButton* btnNetTelFile = nullptr;
  QLineEdit* edtNetBellMsg = nullptr;
  QPushButton* btnNetBellFile = nullptr;
  QRadioButton* optNetBellFile = nullptr;
  QRadioButton* optNetBellCode = nullptr;
  QRadioButton* optNetBellChar = nullptr;
  QLineEdit* edtNetMailFile = nullptr;
  QPushButton* btnNetMailFile = nullptr;
  QLineEdit* edtNetAgentMsg = nullptr;
  QPushButton* btnNetAgentFile = nullptr;
  QLineEdit* edtBoardMsg = nullptr;
  // A push button in spite of its edt prefix; the text field beside it is edtBoardMsg.
  QPushButton* edtNetBoardFile = nullptr;
  QRadioButton* optNetBoardChar = nullptr;
  QRadioButton* optNetBoardFile = nullptr;
  QLineEdit* edtNotifyId = nullptr;

  // Patrol lamp.
  QGroupBox* grpPLamp = nullptr;
  QCheckBox* chkPLamp = nullptr;
  QRadioButton* optOff = nullptr;
  QRadioButton* optOn = nullptr;
  QRadioButton* optOnOff = nullptr;
  QCheckBox* chkAutoDel = nullptr;
  QSpinBox* udDelSec = nullptr;
  QLineEdit* edtDelSec = nullptr;  // the up-down's field
  QLabel* lbDelSec = nullptr;
  QGroupBox* grpRelay = nullptr;
  QCheckBox* chkRelayAll = nullptr;
  // Indexes run from 0 to 15, and the empty braces set all sixteen pointers to null; without them
  // the array would start with indeterminate values.
  std::array<QCheckBox*, 16> chkRelay{};
  QPushButton* btnRelayKind = nullptr;
  QLabel* lbComPort = nullptr;
  QComboBox* cmbComPort = nullptr;
  QComboBox* cmbChannelNo = nullptr;
  QGroupBox* grpRemote = nullptr;
  QCheckBox* chkRemote = nullptr;
  QLineEdit* edtPlace = nullptr;
  QRadioButton* optPLampNet = nullptr;
  QRadioButton* optPLampLine = nullptr;
  QRadioButton* optPLampConv = nullptr;
  QLabel* lbPLampPWord = nullptr;
  QLineEdit* edtPLampPWord = nullptr;

  // Power control (never shown).
  QCheckBox* chkPwOff = nullptr;
  QRadioButton* optType1 = nullptr;
  QRadioButton* optType2 = nullptr;
  QRadioButton* optPwOn = nullptr;
  QRadioButton* optPwOff = nullptr;
  QRadioButton* optPwWaitOff = nullptr;
  QRadioButton* optPwOffOn = nullptr;
  QLineEdit* edtPwWaitTime = nullptr;
  QComboBox* cmbUnitCom = nullptr;
  QComboBox* cmbUnitChannel = nullptr;
  QCheckBox* chkPwRemote = nullptr;
  QLineEdit* edtPwPlace = nullptr;
  QRadioButton* optUnitNet = nullptr;
  QRadioButton* optUnitLine = nullptr;
  QRadioButton* optUnitConv = nullptr;
  QLineEdit* edtUnitPWord = nullptr;

  // Other.
  QGroupBox* grpFax = nullptr;
  QCheckBox* chkFax = nullptr;
  QLineEdit* edtFaxNo = nullptr;
  QGroupBox* grpMsgSend = nullptr;
  QCheckBox* chkMsgSend = nullptr;
  QLineEdit* edtMsgSend = nullptr;
  QGroupBox* grpCmd = nullptr;
  QCheckBox* chkCmd = nullptr;
  QLineEdit* edtCmdName = nullptr;
  QPushButton* btnCmdName = nullptr;
  QLineEdit* edtCmdParam = nullptr;
  QPushButton* btnAddCmd = nullptr;
  QTreeWidget* lvCmdList = nullptr;
  QPushButton* btnDelCmd = nullptr;
  QPushButton* btnCmdUp = nullptr;
  QPushButton* btnCmdDown = nullptr;
  QLabel* lbExeMethod = nullptr;
  QRadioButton* optExeParallel = nullptr;
  QRadioButton* optExeSerial = nullptr;

 private:
  void BuildGeneral();
  void BuildTelBell();
  void BuildMailAgent();
  void BuildNet();
  void BuildPLamp();
  // The one notification page with a builder but no check method of its own among the private
  // checks, in keeping with a page that is never shown.
  void BuildPwUnit();
  void BuildOther();
  void LoadPages();
  void StorePages();
  bool CheckTelBell();
  bool CheckMailAgent();
  bool CheckNet();
  bool CheckPLamp();
  bool CheckOther();
  void OnPageChanged(int index);
  // The line edit is passed in, so one method can serve several file buttons. The kind parameter
  // hides nothing: the group's own kind is kind_.
  void PickFiles(int kind, QLineEdit* target);

  // Members are destroyed in reverse order of declaration, so the lock goes before the group.
  // Child widgets go later still, in the QDialog base, so nothing that runs while they are deleted
  // may count on the group.
  std::unique_ptr<TKorvMsgMonGrp> group_;
  std::unique_ptr<TKorvEditLock> lock_;
  std::unique_ptr<TKorvSrvIpc> receiver_;
  std::unique_ptr<TKorvOptionBellList> bells_;
  std::string folder_;
  int kind_ = 0;
  int exitCode_ = 0;
  // QTabWidget emits currentChanged when the new page is already current, so the page being left
  // can be known only from an index remembered here.
  int currentPage_ = 0;
  // Setting the current tab inside a currentChanged handler emits the signal again; a flag lets
  // the handler tell its own switch from the user's.
  bool switchingPage_ = false;
  int listSortColumn_ = 0;
  bool listSortAscending_ = true;
  // Kept apart from the source list's pair, so sorting one list leaves the other's column and
  // direction alone. Both start at column 0, ascending.
  int cmdSortColumn_ = 0;
  bool cmdSortAscending_ = true;
  bool cmdEditing_ = false;
  // Does not own the row. QTreeWidgetItem is no QObject, so nothing resets this pointer when the
  // row is deleted or its list cleared; it is valid only while the row lives.
  QTreeWidgetItem* cmdEditRow_ = nullptr;
};
