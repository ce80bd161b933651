// The notification pages the monitor group editors share: telephone and
// SMS, mail and agent, net, patrol lamp, power control and the other
// actions (fax, messenger, commands). Each page loads from a group's
// notification settings, stores back into them and checks its input; a
// failed check has shown its one warning and holds the focus on the field
// at fault. Parts a monitor lacks are left out when the page is built.
#pragma once

#include <QDialog>
#include <QWidget>

#include <string>
#include <vector>

#include "DrvProcDat.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class TKorvOptionBellList;

namespace grppages {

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
  TelBellPage(QWidget* parent, const TKorvOptionBellList* bells);
  void Load(const TKorvDpNotify& n);
  void Store(TKorvDpNotify& n) const;
  bool Check();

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

 private:
  std::vector<std::string> corps_;  // service key names by row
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

class MailAgentPage : public QWidget {
  Q_OBJECT
 public:
  // withList: the destination list; otherwise one address and file edit.
  MailAgentPage(QWidget* parent, bool withList);
  // The agent password is deciphered for the form and enciphered on store.
  void Load(const TKorvDpNotify& n, const MailFields& mail);
  void Store(TKorvDpNotify& n, const MailFields& mail) const;
  bool Check();
  // The destinations shown, in row order.
  const TKorvDrvmonMailList& Destinations() const { return rows_; }

  void btnMailAddClick();
  void btnMailPropClick();
  void btnMailDelClick();

  QCheckBox* chkSendMail;
  QWidget* pnlMail;
  QTreeWidget* lvMailList = nullptr;
  QPushButton* btnMailProp = nullptr;
  QPushButton* btnMailAdd = nullptr;
  QPushButton* btnMailDel = nullptr;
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

 private:
  void FillRows();
  TKorvDrvmonMailList rows_;
};

// The driver monitor's display-board message of the net page.
struct NetBoardFields {
  std::string* NetBoardMsg = nullptr;
  int32_t* NetBoardMsgType = nullptr;
};

class NetPage : public QWidget {
  Q_OBJECT
 public:
  NetPage(QWidget* parent, bool withBoard);
  void Load(const TKorvDpNotify& n, const NetBoardFields& board = {});
  void Store(TKorvDpNotify& n, const NetBoardFields& board = {}) const;
  bool Check();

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
};

class PLampPage : public QWidget {
  Q_OBJECT
 public:
  explicit PLampPage(QWidget* parent);
  // The remote password is deciphered for the form and enciphered on store.
  void Load(const TKorvDpNotify& n);
  void Store(TKorvDpNotify& n) const;
  bool Check();

  void chkSendPLampClick();
  void OnSwitchType();
  void chkPlampRelayAllClick();
  void chkPlampRemoteClick();
  void OnPlampRemoteType();
  void btnPlampRelayCorpClick();

  QCheckBox* chkSendPLamp;
  QWidget* pnlPLamp;
  QRadioButton* optPlampOn;
  QRadioButton* optPlampOff;
  QRadioButton* optPlampOnOff;
  QCheckBox* chkPlampAutoOff;
  QLineEdit* edtPlampAutoOffInterval;
  QCheckBox* chkPlampRelayAll;
  QCheckBox* chkRelay[16];
  QPushButton* btnPlampRelayCorp;
  QComboBox* cbxPlampPort;
  QComboBox* cbxPlampChannel;
  QCheckBox* chkPlampRemote;
  QWidget* pnlPlRemote;
  QLineEdit* edtPlampRemoteAddr;
  QRadioButton* optPlampRemoteNetwork;
  QRadioButton* optPlampRemoteLine;
  QRadioButton* optPlampRemoteConv;
  QLineEdit* edtPlampRemotePass;
  int RelayCorp = 0;  // chosen through the relay kind dialog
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

// The driver monitor's messenger destination of the other page.
struct MessengerFields {
  bool* UseMessenger = nullptr;
  std::string* MessengerTo = nullptr;
};

// Fax, the messenger (where the monitor has it) and the commands.
class OtherPage : public QWidget {
  Q_OBJECT
 public:
  OtherPage(QWidget* parent, bool withMessenger);
  void Load(const TKorvDpNotify& n, const MessengerFields& messenger = {});
  void Store(TKorvDpNotify& n, const MessengerFields& messenger = {}) const;
  bool Check();
  // The commands shown, in row order.
  const TKorvDpCommandList& Commands() const { return commands_; }

  void btnAddCmdClick();
  void btnDelCmdClick();
  void btnUpCmdClick();
  void btnDownCmdClick();

  QCheckBox* chkSendFax;
  QWidget* pnlFax;
  QLineEdit* edtFaxNo;
  QCheckBox* chkMsgSend = nullptr;
  QWidget* pnlMessenger = nullptr;
  QLineEdit* edtMsgSend = nullptr;
  QCheckBox* chkExeCmd;
  QWidget* pnlCmd;
  QLineEdit* edtCmdName;
  QPushButton* btnCmdName;
  QLineEdit* edtCmdParm;
  QPushButton* btnAddCmd;
  QPushButton* btnDelCmd;
  QPushButton* btnUpCmd;
  QPushButton* btnDownCmd;
  QTreeWidget* lvCmdList;
  QRadioButton* optParallel;
  QRadioButton* optSerial;

 private:
  void FillRows();
  TKorvDpCommandList commands_;
  int editing_ = -1;  // the row put into the edits by a double click
};

}  // namespace grppages
