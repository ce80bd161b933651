// The notification pages the monitor group editors share: telephone and
// SMS, mail and agent, net, patrol lamp, power control and the other
// actions (fax, messenger, commands). Each page loads from a group's
// notification settings, stores back into them and checks its input; a
// failed check has shown its one warning and holds the focus on the field
// at fault. Parts a monitor lacks are left out when the page is built.
// The lamp, the mail destination list, the messenger and the commands are
// controls on a host page, so the pages over a notification block
// (notifypages.h) stand on the same ones in the block's form.
#pragma once

#include <QDialog>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DrvProcDat.h"

class QCheckBox;
class QBoxLayout;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;
class TKorvEditUpDown;
class TKorvNotifyCmdList;
class TKorvNotifyCmn;
class TKorvNotifyMail;
class TKorvNotifyMailList;
class TKorvOptionBellList;

namespace grppages {

// Where a monitor's pages differ from the common form.
struct Options {
  // The detected file's contents as a message kind ("検出ﾌｧｲﾙの内容") and
  // the rows that attach the detected file (the file monitor).
  bool detectedFile = false;
  // Numbers, ids and codes are tested for their form, not only for being given.
  bool formChecks = true;
  // The mail address edit counts the bytes of its stored (CP932) form.
  bool addressBytes = false;
  // The lamp's switch-off time is checked only while the lamp is to light.
  bool lampTimeWhenLit = false;
  // The lamp channel list's first item reads "使用しない".
  bool lampChannelUnused = false;
  // The converter only disables the lamp password; the stored one stays.
  bool keepConverterPass = false;
  // The command list takes any number of rows, deletes the selected rows
  // after a question and sorts by a clicked column (stored as shown).
  bool commandRows = false;
  // The lamp of a notification block: the remote lamp's port and converter
  // kind (the installation's converter rules the remote kinds), a spin box
  // beside the switch-off time, which takes digits only and is checked only
  // while lit, and relay entries read by their leading digits (a letter
  // reads as 0: all relays).
  bool blockLamp = false;
  // The switch-off time's range as its hint.
  bool lampTimeHint = false;
  // The command list of a notification block: no order buttons, the
  // method never shown, the selected rows deleted, the command's file
  // checked when it is registered, any number of rows.
  bool blockCommands = false;
  // With blockCommands: "登録" enabled with the panel whatever the name;
  // "削除" enabled only while a row is selected when run one after the
  // other; the command warnings end with "。".
  bool addCmdAlwaysEnabled = false;
  bool serialDeleteNeedsSelection = false;
  bool commandWarningsWithFullStop = false;
};

// The file monitor's message kinds and attachments, as stored.
struct FileKinds {
  int32_t* MailType = nullptr;
  int32_t* MailFileAttach = nullptr;
  int32_t* CatcherType = nullptr;
  int32_t* AgentFileAttach = nullptr;
  int32_t* NetMailType = nullptr;
  int32_t* NetCatchType = nullptr;
  int32_t* NetFileAttach = nullptr;
};

// Monitoring kinds whose detected file is gone or never came (deletion,
// deadline): no contents to send, nothing to attach.
inline bool KindWithoutFile(int kind) { return kind == 2 || kind == 4; }

// A "+"-list of an edit: every entry non-blank and at most three of them.
bool PlusEntriesValid(const std::string& text);
// At most three entries (blank ones counted).
bool PlusCountValid(const std::string& text);
// Relays "0" or ascending numbers 1..16 joined by ","; and back.
std::string RelayText(const std::vector<bool>& relays16, bool all);
void RelaysFromText(const std::string& text, std::vector<bool>& relays16, bool& all);

// Telephone and SMS.
class TelBellPage : public QWidget {
  Q_OBJECT
 public:
  // bells: the SMS services offered (the caller keeps it alive), may be null.
  TelBellPage(QWidget* parent, const TKorvOptionBellList* bells, const Options& options = {});
  // kind: the group's monitoring kind, before Load and whenever it changes.
  void SetMonitorKind(int kind);
  void Load(const TKorvDpNotify& n);
  void Store(TKorvDpNotify& n) const;
  bool Check();
  void UpdateBellControls();

  QCheckBox* chkSendTel;
  QWidget* pnlTel;
  QLineEdit* edtTelNo;
  QLineEdit* edtTelMsg;
  QPushButton* btnTelMsgFile;
  QCheckBox* chkSendBell;
  QWidget* pnlBell;
  QLineEdit* edtBellNo;
  QComboBox* cbxBellCorp;
  QLineEdit* edtBellMsg;
  QPushButton* btnBellMsgFile;
  QRadioButton* optBellmsg_File;
  QRadioButton* optBellMsg_String;
  QRadioButton* optBellMsg_Code;
  QRadioButton* optBellMsg_Hit = nullptr;

 private:
  std::vector<std::string> corps_;  // service key names by row
  Options options_;
  int kind_ = 0;
};

// Where a monitor keeps its mail settings: a destination list (driver
// monitor) or one address and file edit (process monitor).
struct MailFields {
  bool* UseMail = nullptr;
  TKorvDrvmonMailList* List = nullptr;
  std::string* MailAddr = nullptr;
  std::string* MailFile = nullptr;
};

// One mail destination: address and message file, written into the
// destination only when OK passes the checks.
class MailPropDialog : public QDialog {
  Q_OBJECT
 public:
  MailPropDialog(QWidget* owner, TKorvDrvmonMail* mail);
  bool CheckInput();
  void btnOKClick();

  QLineEdit* edtMailAddr;
  QLineEdit* edtMailFile;
  QPushButton* btnMailFile;
  QPushButton* btnOK;
  QPushButton* btnCancel;

 private:
  TKorvDrvmonMail* mail_;
};

// A list of mail destinations (address and message files) with its
// properties, add and delete buttons, on the mail panel of a page: the
// driver monitor's "ﾒｰﾙ" and the block pages' "その他".
class MailListControls {
 public:
  // Edits one destination in the page's own dialog; false when cancelled.
  using EditDestination = std::function<bool(QWidget* owner, TKorvNotifyMail& entry)>;

  MailListControls() = default;
  virtual ~MailListControls();
  MailListControls(const MailListControls&) = delete;
  MailListControls& operator=(const MailListControls&) = delete;

  // On the grid of the mail panel. The list's label reads label; blockForm:
  // the block pages' list (its buttons beside it, its label named
  // lbMailList). context receives the controls' signals; owner owns the
  // dialogs (null: the panel's window).
  void BuildMailList(QGridLayout* grid, QObject* context, QWidget* owner, bool blockForm, const char* label,
                     EditDestination edit);
  void LoadDestinations(const TKorvDrvmonMailList& list);
  void LoadDestinations(const TKorvNotifyMailList& list);
  void StoreDestinations(TKorvDrvmonMailList& list) const;
  void StoreDestinations(TKorvNotifyMailList& list) const;
  // No destination: the message shown, the focus on "追加".
  bool CheckDestinations(const QString& message);
  // The entry a row holds (nullptr outside the list).
  TKorvNotifyMail* MailEntry(int row) const;

  void btnMailAddClick();
  // The one selected row.
  void btnMailPropClick();
  void btnMailDelClick();

  QTreeWidget* lvMailList = nullptr;
  QLabel* lbMailList = nullptr;
  QPushButton* btnMailProp = nullptr;
  QPushButton* btnMailAdd = nullptr;
  QPushButton* btnMailDel = nullptr;

 private:
  void AddRow(std::unique_ptr<TKorvNotifyMail> entry);
  QWidget* owner_ = nullptr;
  EditDestination edit_;
  std::vector<std::unique_ptr<TKorvNotifyMail>> rows_;  // by row
};

class MailAgentPage : public QWidget, public MailListControls {
  Q_OBJECT
 public:
  // withList: the destination list; otherwise one address and file edit.
  MailAgentPage(QWidget* parent, bool withList, const Options& options = {});
  void SetMonitorKind(int kind);
  // The agent password is deciphered for the form and enciphered on store.
  void Load(const TKorvDpNotify& n, const MailFields& mail, const FileKinds& kinds = {});
  void Store(TKorvDpNotify& n, const MailFields& mail, const FileKinds& kinds = {}) const;
  bool Check();
  void UpdateMailControls();
  void UpdateAgentControls();

  QCheckBox* chkSendMail;
  QWidget* pnlMail;
  QLineEdit* edtMailAddr = nullptr;
  QLineEdit* edtMailFile = nullptr;
  QPushButton* btnMailFile = nullptr;
  QCheckBox* chkSendAgent;
  QWidget* pnlAgent;
  QLineEdit* edtAgentAddr;
  QLineEdit* edtAgentNo;
  QLineEdit* edtAgentPass;
  QLineEdit* edtAgentFile;
  QPushButton* btnAgentFile;
  // With the detected file: message kinds and attachments.
  QRadioButton* optMailFile = nullptr;
  QRadioButton* optMailHit = nullptr;
  QWidget* pnlMailAttach = nullptr;
  QRadioButton* optMailAttach[3] = {};
  QRadioButton* optAgentFile = nullptr;
  QRadioButton* optAgentHit = nullptr;
  QWidget* pnlAgentAttach = nullptr;
  QRadioButton* optAgentAttach[3] = {};

 private:
  Options options_;
  int kind_ = 0;
};

// The driver monitor's display-board message of the net page.
struct NetBoardFields {
  std::string* NetBoardMsg = nullptr;
  int32_t* NetBoardMsgType = nullptr;
};

class NetPage : public QWidget {
  Q_OBJECT
 public:
  NetPage(QWidget* parent, bool withBoard, const Options& options = {});
  void SetMonitorKind(int kind);
  void Load(const TKorvDpNotify& n, const NetBoardFields& board = {}, const FileKinds& kinds = {});
  void Store(TKorvDpNotify& n, const NetBoardFields& board = {}, const FileKinds& kinds = {}) const;
  bool Check();
  void UpdateNetControls();

  QCheckBox* chkSendNet;
  QWidget* pnlNet;
  QLineEdit* edtNetID;
  QLineEdit* edtNetTelMsg;
  QPushButton* btnNetTelMsg;
  QLineEdit* edtNetBellMsg;
  QPushButton* btnNetBellMsg;
  QRadioButton* optNetBellMsg_File;
  QRadioButton* optNetBellMsg_String;
  QRadioButton* optNetBellMsg_Code;
  QLineEdit* edtNetMailFile;
  QPushButton* btnNetMailFile;
  QLineEdit* edtNetAgentFile;
  QPushButton* btnNetAgentFile;
  QLineEdit* edtBoardMsg = nullptr;
  QPushButton* btnNetBoardFile = nullptr;
  QRadioButton* optNetBoardFile = nullptr;
  QRadioButton* optNetBoardChar = nullptr;
  QLineEdit* edtNetNotifyID;
  // With the detected file: its contents as each message, and its attachment.
  QRadioButton* optNetBellMsg_Hit = nullptr;
  QRadioButton* optNetMailFile = nullptr;
  QRadioButton* optNetMailHit = nullptr;
  QRadioButton* optNetAgentFile = nullptr;
  QRadioButton* optNetAgentHit = nullptr;
  QRadioButton* optNetBoardHit = nullptr;
  QWidget* pnlNetAttach = nullptr;
  QRadioButton* optNetAttach[3] = {};

 private:
  Options options_;
  int kind_ = 0;
};

// The patrol lamp: on, off or both, the switch-off time, the relays, port
// and channel, and the remote lamp. The controls stand on a host page: the
// driver, process and file monitors' PLampPage, and the "ﾊﾟﾄﾗﾝﾌﾟ" page of
// the pages over a notification block (notifypages.h).
class LampControls {
 public:
  // context receives the controls' signals and lives no longer than this;
  // owner owns the kind dialogs (null: the host's window).
  LampControls(QWidget* host, QObject* context, QWidget* owner, const Options& options);
  virtual ~LampControls() = default;
  LampControls(const LampControls&) = delete;
  LampControls& operator=(const LampControls&) = delete;

  // The remote password is deciphered for the form and enciphered on
  // store; TKorvCrypt's error comes before any control or field has changed.
  void Load(const TKorvDpNotify& n);
  void Load(const TKorvNotifyCmn& n);
  void Store(TKorvDpNotify& n) const;
  void Store(TKorvNotifyCmn& n) const;
  bool Check();

  void chkSendPLampClick();
  void OnSwitchType();
  void chkPlampRelayAllClick();
  void chkPlampRemoteClick();
  void OnPlampRemoteType();
  void btnPlampRelayCorpClick();
  // With the block's lamp (Options::blockLamp):
  void UpdateConvCorpButton();
  void edtPlampRemoteAddrExit();
  void btnPlampConvCorpClick();

  QWidget* tabPLamp;
  QCheckBox* chkSendPLamp;
  QWidget* pnlPLamp;
  QWidget* pnlPLampSwitch;
  QRadioButton* optPlampOn;
  QRadioButton* optPlampOff;
  QRadioButton* optPlampOnOff;
  QCheckBox* chkPlampAutoOff;
  QLineEdit* edtPlampAutoOffInterval;
  TKorvEditUpDown* udPlampAutoOffInterval = nullptr;
  QLabel* lbAutoOff;
  QCheckBox* chkPlampRelayAll;
  QWidget* pnlPlampRelay;
  QCheckBox* chkRelay[16];  // chkRelay1 .. chkRelay16
  QPushButton* btnPlampRelayCorp;
  QLabel* lbPortNo = nullptr;
  QComboBox* cbxPlampPort;
  QLabel* lbPlampChannel = nullptr;
  QComboBox* cbxPlampChannel;
  QCheckBox* chkPlampRemote;
  QWidget* pnlPlRemote;
  QLineEdit* edtPlampRemoteAddr;
  QRadioButton* optPlampRemoteNetwork;
  QRadioButton* optPlampRemoteLine;
  QRadioButton* optPlampRemoteConv;
  QLabel* lbPlampRemotePort = nullptr;
  QLineEdit* edtPlampRemotePort = nullptr;
  QPushButton* btnPlampConvCorp = nullptr;
  QLabel* lbPlRemotePass = nullptr;
  QLineEdit* edtPlampRemotePass;
  int RelayCorp = 0;      // chosen through the relay kind dialog
  int ConverterCorp = 1;  // chosen through the converter kind dialog
  // Runs after a kind dialog has changed RelayCorp or ConverterCorp.
  std::function<void()> KindsChosen;

 private:
  template <class Block>
  void LoadLamp(const Block& n);
  template <class Block>
  void StoreLamp(Block& n) const;
  void BuildBlockLamp();
  void BuildGroupLamp();
  QWidget* owner_;
  Options options_;
  // The password as loaded, in both forms: unchanged, it is stored back as read.
  std::string loadedPass_;
  std::string loadedCipher_;
};

class PLampPage : public QWidget, public LampControls {
  Q_OBJECT
 public:
  explicit PLampPage(QWidget* parent, const Options& options = {});
};

// The driver monitor's power control (its tab stays hidden; the values
// pass through it).
class PwSourcePage : public QWidget {
  Q_OBJECT
 public:
  explicit PwSourcePage(QWidget* parent);
  void Load(const TKorvDrvmonGrp& g);
  void Store(TKorvDrvmonGrp& g) const;

  QCheckBox* chkPwOff;
  QRadioButton* optType1;
  QRadioButton* optType2;
  QRadioButton* optPwAction[4];
  QLineEdit* edtPwWaitTime;
  QComboBox* cmbUnitCom;
  QComboBox* cmbUnitChannel;
  QCheckBox* chkPwRemote;
  QLineEdit* edtPwPlace;
  QRadioButton* optUnitNet;
  QRadioButton* optUnitLine;
  QRadioButton* optUnitConv;
  QLineEdit* edtUnitPWord;
};

// Keeps the box's text within maxBytes once stored as CP932 by cutting
// what a change puts over (the block pages' boxes; the services read the
// stored form into fixed buffers).
void CutToCp932Bytes(QLineEdit* edit, size_t maxBytes);

// The messenger: one destination, notified while its box is ticked. On a
// page: the driver monitor's OtherPage and the block pages' "その他".
class MessengerControls {
 public:
  MessengerControls() = default;
  virtual ~MessengerControls() = default;
  MessengerControls(const MessengerControls&) = delete;
  MessengerControls& operator=(const MessengerControls&) = delete;

  // Makes chkMsgSend and pnlMessenger on page and adds them to column;
  // blockForm: the block pages' captions and byte cut, the panel following
  // a click only. context receives the controls' signals.
  void BuildMessenger(QWidget* page, QBoxLayout* column, QObject* context, bool blockForm);
  void LoadMessenger(bool use, const std::string& to);
  void StoreMessenger(bool& use, std::string& to) const;
  void chkMsgSendClick();

  QCheckBox* chkMsgSend = nullptr;
  QWidget* pnlMessenger = nullptr;
  QLineEdit* edtMsgSend = nullptr;
};

// The driver monitor's messenger destination of the other page.
struct MessengerFields {
  bool* UseMessenger = nullptr;
  std::string* MessengerTo = nullptr;
};

// Fax, the messenger (where the monitor has it) and the commands.
// The commands run on a notification: a name and its parameters registered
// into the list by "登録" (over the row a double click took back into the
// boxes, while that row is still the chosen one), run side by side or one
// after the other. On a page: the driver, process and file monitors'
// OtherPage and the block pages' "その他".
class CommandControls {
 public:
  CommandControls() = default;
  virtual ~CommandControls() = default;
  CommandControls(const CommandControls&) = delete;
  CommandControls& operator=(const CommandControls&) = delete;

  // Makes chkExeCmd and pnlCmd on page and adds them to column. context
  // receives the controls' signals; owner owns the dialogs (null: the
  // page's window).
  void BuildCommands(QWidget* page, QBoxLayout* column, QObject* context, QWidget* owner, const Options& options);
  void LoadCommands(bool use, const TKorvDpCommandList& list, int exeMethod);
  void LoadCommands(bool use, const TKorvNotifyCmdList& list, int exeMethod);
  void StoreCommands(bool& use, TKorvDpCommandList& list, int32_t& exeMethod) const;
  void StoreCommands(bool& use, TKorvNotifyCmdList& list, int& exeMethod) const;
  // Commands on and none registered: the warning, the focus on the name.
  bool CheckCommands();
  int CommandCount() const { return static_cast<int>(rows_.size()); }

  void chkExeCmdClick();
  void btnCmdNameClick();
  void btnAddCmdClick();
  void btnDelCmdClick();
  void btnUpCmdClick();
  void btnDownCmdClick();
  // The current row into the boxes, to be registered over.
  void lvCmdListDblClick();
  // A click on a column header: the first click on another column sorts
  // ascending, each further click on the same column reverses the order.
  void SortCommands(int column);
  void UpdateCmdListButtons();
  // The block pages' delete button under Options::serialDeleteNeedsSelection.
  void UpdateDelCmdButton();

  QCheckBox* chkExeCmd = nullptr;
  QWidget* pnlCmd = nullptr;
  QLineEdit* edtCmdName = nullptr;
  QPushButton* btnCmdName = nullptr;
  QLineEdit* edtCmdParm = nullptr;
  QPushButton* btnAddCmd = nullptr;
  QTreeWidget* lvCmdList = nullptr;
  QPushButton* btnDelCmd = nullptr;
  QPushButton* btnUpCmd = nullptr;    // not on the block pages
  QPushButton* btnDownCmd = nullptr;  // not on the block pages
  // ExeMethod 0 and 1; never shown on the block pages.
  QRadioButton* optExeParallel = nullptr;
  QRadioButton* optExeSerial = nullptr;
  QLabel* lbExeMethod = nullptr;
  int EditCmdIndex = -1;  // the row a double click put into the boxes

 protected:
  // Ctrl+A in the list of Options::commandRows selects every row.
  bool CommandListKey(QObject* watched, QEvent* event);

 private:
  struct Row {
    std::string Command, Parameter;
  };
  void BuildGroupCommands(QWidget* page, QObject* context);
  void BuildBlockCommands(QWidget* page, QObject* context);
  void UpdateGroupButtons();
  void EditRow(QTreeWidgetItem* item);
  void FillRows();
  void AfterLoad(bool use);
  std::vector<int> SelectedCommandRows() const;
  QWidget* owner_ = nullptr;
  Options options_;
  std::vector<Row> rows_;
  int sortColumn_ = 0;
  bool sortAscending_ = true;
};

class OtherPage : public QWidget, public MessengerControls, public CommandControls {
  Q_OBJECT
 public:
  OtherPage(QWidget* parent, bool withMessenger, const Options& options = {});
  void Load(const TKorvDpNotify& n, const MessengerFields& messenger = {});
  void Store(TKorvDpNotify& n, const MessengerFields& messenger = {}) const;
  bool Check();

  QCheckBox* chkSendFax;
  QWidget* pnlFax;
  QLineEdit* edtFaxNo;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Options options_;
};

}  // namespace grppages
