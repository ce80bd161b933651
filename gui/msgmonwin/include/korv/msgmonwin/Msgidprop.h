// "プロパティ": one message-ID rule, its identity and every way it notifies
// (mail and voice, patrol lamp, syslog, file output, messenger and
// commands), and the mail and voice entry dialogs of its lists.
#pragma once

#include <QDialog>
#include <QStringList>
#include <QTreeWidgetItem>

#include <string>

#include "Kormsgid.h"
#include "KvNotify.h"
#include "korv/mondlg/mailprop.h"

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

// The mail entry of a rule: the common mail dialog with the
// addresses the mail monitor watches refused.
class TfmMsgIdMailProp : public TfmMailProp {
  Q_OBJECT
 public:
  TfmMsgIdMailProp(QWidget* owner, const QStringList& monitored, TKorvNotifyMail* entry);
  bool CheckInput() override;

 private:
  QStringList monitored_;
};

// "音声通知ﾒｯｾｰｼﾞの設定": the sound file of one voice entry.
class TfmVoiceProp : public QDialog {
  Q_OBJECT
 public:
  TfmVoiceProp(QWidget* owner, TKorvNotifyVoice* entry);
  bool CheckInput();
  void StoreInput();
  void btnOKClick();
  void btnVoiceFileClick();

  QLineEdit* edtMsg = nullptr;
  QPushButton* btnVoiceFile = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TKorvNotifyVoice* entry_;
};

// A list row owning its private copy of an entry.
template <class T>
class TKorvEntryRow : public QTreeWidgetItem {
 public:
  T Entry;
};
using TMailRow = TKorvEntryRow<TKorvNotifyMail>;
using TVoiceRow = TKorvEntryRow<TKorvNotifyVoice>;

class TfmMsgIdProp : public QDialog {
  Q_OBJECT
 public:
  TfmMsgIdProp(QWidget* owner, bool isNew, TKorvMsgId* rule, TKorvMsgIdList* list);

  void LoadRule();
  void StoreRule();
  bool CheckInput();
  bool CheckActivePage();
  bool CheckRange();
  void UpdateMediaEnabled();
  bool IsProductCommand(const std::string& command) const;
  bool HasProductCommand() const;
  void LoadMonitoredAddresses();

  void LoadMailVoicePage();
  bool CheckMailVoicePage();
  void StoreMailVoicePage();
  void LoadPLampPage();
  bool CheckPLampPage();
  void StorePLampPage();
  void LoadSyslogPage();
  bool CheckSyslogPage();
  void StoreSyslogPage();
  void LoadFilePage();
  void StoreFilePage();
  void LoadOtherPage();
  bool CheckOtherPage();
  void StoreOtherPage();

  void btnOKClick();
  bool PageNotifyChanging();
  void cmbMsgKindChange();
  void btnFilterStrClick();
  void btnExcludeClick();
  void chkSendMailClick();
  void chkVoiceClick();
  void UpdateListButtons();
  void btnMailAddClick();
  void btnMailPropClick();
  void btnMailDelClick();
  void btnVoiceAddClick();
  void btnVoicePropClick();
  void btnVoiceDelClick();
  void chkPLampClick();
  void OnSwitchType();
  void chkRelayAllClick();
  void OnConnectType();
  void onPLampCalOption();
  void onPLampSchOption();
  void btnPlampRelayCorpClick();
  void btnPLampCalSetClick();
  void btnPLampSchSetClick();
  void chkSyslogClick();
  void chkSendToClick();
  void optSendToTypeClick();
  void optProcClick();
  void btnSendToFileClick();
  void chkFileClick();
  void chkMsgSendClick();
  void btnMsgFileClick();
  void chkCmdClick();
  void btnCmdNameClick();
  void edtCmdNameChange();
  void btnAddCmdClick();
  void btnDelCmdClick();
  void lvCmdListDblClick();

  const QStringList& MonitoredAddresses() const { return monitored_; }
  int SyslogMode() const { return syslogMode_; }

  // Identification.
  QCheckBox* chkNotify = nullptr;
  QComboBox* cmbMsgKind = nullptr;
  QLineEdit* edtMsgKind = nullptr;
  QLabel* lbMsgId = nullptr;
  QLineEdit* edtMsgId = nullptr;
  QWidget* pnlIdRange = nullptr;
  QLineEdit* edtFrom = nullptr;
  QLineEdit* edtTo = nullptr;
  QGroupBox* grpMsgKind = nullptr;
  QCheckBox* chkMsgKind_Error = nullptr;
  QCheckBox* chkMsgKind_Warning = nullptr;
  QCheckBox* chkMsgKind_Info = nullptr;
  QPushButton* btnFilterStr = nullptr;
  QPushButton* btnExclude = nullptr;
  QLineEdit* edtComment = nullptr;
  QLineEdit* edtSimpleMsg = nullptr;
  QTabWidget* PageNotify = nullptr;
  QWidget* tabMailVoice = nullptr;
  QWidget* tabPLamp = nullptr;
  QWidget* tabSyslog = nullptr;
  QWidget* tabSendFile = nullptr;
  QWidget* tabOther = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

  // Mail and voice.
  QCheckBox* chkSendMail = nullptr;
  QWidget* pnlMail = nullptr;
  QCheckBox* chkToAdminMail = nullptr;
  QTreeWidget* lvMailList = nullptr;
  QPushButton* btnMailProp = nullptr;
  QPushButton* btnMailAdd = nullptr;
  QPushButton* btnMailDel = nullptr;
  QCheckBox* chkVoice = nullptr;
  QWidget* pnlVoice = nullptr;
  QTreeWidget* lvVoiceList = nullptr;
  QPushButton* btnVoiceProp = nullptr;
  QPushButton* btnVoiceAdd = nullptr;
  QPushButton* btnVoiceDel = nullptr;

  // Patrol lamp.
  QCheckBox* chkPLamp = nullptr;
  QWidget* pnlPLamp = nullptr;
  QWidget* pnlPLampSwitch = nullptr;
  QRadioButton* optOn = nullptr;
  QRadioButton* optOff = nullptr;
  QRadioButton* optOnOff = nullptr;
  QCheckBox* chkAutoDel = nullptr;
  QLineEdit* edtDelSec = nullptr;
  QSpinBox* udDelSec = nullptr;
  QLabel* lbDelSec = nullptr;
  QCheckBox* chkRelayAll = nullptr;
  QWidget* pnlPlampRelay = nullptr;
  QCheckBox* chkRelay[16] = {};
  QPushButton* btnPlampRelayCorp = nullptr;
  QGroupBox* grpPlace = nullptr;
  QRadioButton* optLocal = nullptr;
  QRadioButton* optConv = nullptr;
  QLabel* lbComPort = nullptr;
  QComboBox* cmbComPort = nullptr;
  QComboBox* cmbChannelNo = nullptr;
  QLabel* lbNetAddr = nullptr;
  QLineEdit* edtPlace = nullptr;
  QGroupBox* grpCalender = nullptr;
  QRadioButton* optPLampCalNone = nullptr;
  QRadioButton* optPLampCalSpec = nullptr;
  QPushButton* btnPLampCalSet = nullptr;
  QGroupBox* grpSchedule = nullptr;
  QRadioButton* optPLampSchNone = nullptr;
  QRadioButton* optPLampSchSpec = nullptr;
  QPushButton* btnPLampSchSet = nullptr;

  // Syslog.
  QCheckBox* chkSyslog = nullptr;
  QWidget* pnlSysLog = nullptr;
  QCheckBox* chkSendTo = nullptr;
  QLabel* lbSendTo = nullptr;
  QGroupBox* grpNetwork = nullptr;
  QLineEdit* edtSendTo = nullptr;
  QPushButton* btnSendToFile = nullptr;
  QRadioButton* optDirect = nullptr;
  QRadioButton* optFile = nullptr;
  QLineEdit* edtPort = nullptr;
  QComboBox* cmbSeverity = nullptr;
  QComboBox* cmbFacility = nullptr;
  QGroupBox* grpProc = nullptr;
  QLabel* lbProc = nullptr;
  QLineEdit* edtProc = nullptr;
  QRadioButton* optProcDirect = nullptr;
  QRadioButton* optProcMsgId = nullptr;
  QRadioButton* optProcMsgKind = nullptr;

  // File output.
  QCheckBox* chkFile = nullptr;
  QWidget* pnlFile = nullptr;
  QCheckBox* chkAddStr = nullptr;

  // Other.
  QCheckBox* chkMsgSend = nullptr;
  QWidget* pnlMessenger = nullptr;
  QLineEdit* edtMsgSend = nullptr;
  QLineEdit* edtMsgFile = nullptr;
  QPushButton* btnMsgFile = nullptr;
  QCheckBox* chkCmd = nullptr;
  QWidget* pnlCmd = nullptr;
  QLineEdit* edtCmdName = nullptr;
  QPushButton* btnCmdName = nullptr;
  QLineEdit* edtCmdParm = nullptr;
  QPushButton* btnAddCmd = nullptr;
  QTreeWidget* lvCmdList = nullptr;
  QPushButton* btnDelCmd = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Build();
  QWidget* BuildMailVoicePage();
  QWidget* BuildPLampPage();
  QWidget* BuildSyslogPage();
  QWidget* BuildFilePage();
  QWidget* BuildOtherPage();
  bool DeleteSelectedRows(QTreeWidget* list);
  std::string Expand(std::string text) const;

  bool isNew_;
  TKorvMsgId* rule_;
  TKorvMsgIdList* list_;
  QStringList monitored_;
  bool mailAvailable_ = true;
  bool voiceAvailable_ = true;
  int syslogMode_ = 0;
  bool cmdEditing_ = false;
  int cmdEditRow_ = -1;
  int lastPage_ = 0;
  bool pageGuard_ = false;
  int sortColumn_[3] = {0, 0, 0};
  bool ascending_[3] = {true, true, true};
};
