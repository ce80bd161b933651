// The older patrol-lamp item dialog, for lamps switched by relay number
// only (chosen by the UseOldPLampDlg setting). It works on the item itself:
// OK writes the controls, and the relay kind, calendar and schedule buttons
// change the item at once.
#pragma once

#include <QDialog>

#include <string>

#include "korv/chainedit/PLPropEx.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;
class TKorvNetItemPLanp;
class TKorvUpDown;

class TfmPLProp : public QDialog {
  Q_OBJECT
 public:
  TfmPLProp(QWidget* owner, TKorvNetItemPLanp* item);

  void FormShow();
  void OnPlampSwitch();
  void chkAutoOffClick();
  void UpdateRelayPanel();
  void btnRelayCorpClick();
  void chkRemoteClick();
  void OnPLRemoteType();
  void btnFileSelClick();
  void OnPlCalCheck();
  void OnPlSchCheck();
  void btnCalSetClick();
  void btnSchSetClick();
  void btnTestClick();
  void btnOkClick();
  bool CheckInput();
  void UpdateTestButton();
  // The test run as the controls stand (allOff: the all-off run).
  TKorvLampCommand BuildTestCommand(bool allOff) const;
  void SendAllOff();

  std::string NetId;
  std::string GroupId;

  QLineEdit* edtTitle = nullptr;
  QRadioButton* optOn = nullptr;
  QRadioButton* optOff = nullptr;
  QRadioButton* optOnOff = nullptr;
  QCheckBox* chkAutoOff = nullptr;
  QLineEdit* edtOnTimer = nullptr;
  TKorvUpDown* udOnTimer = nullptr;
  QLabel* lbOnTimer = nullptr;
  QCheckBox* chkNoWait = nullptr;
  QCheckBox* chkRelayAll = nullptr;
  QWidget* pnlRelayNo = nullptr;
  QCheckBox* chkRelay[16] = {};
  QPushButton* btnRelayCorp = nullptr;
  QLabel* lbCom = nullptr;
  QComboBox* cbxCom = nullptr;
  QLabel* lbChannel = nullptr;
  QComboBox* cbxChannel = nullptr;
  QCheckBox* chkRemote = nullptr;
  QWidget* pnlRemote = nullptr;
  QWidget* pnlAddrType = nullptr;
  QLineEdit* edtRemoteAddr = nullptr;
  QPushButton* btnFileSel = nullptr;
  QRadioButton* optAddrTypeString = nullptr;
  QRadioButton* optAddrTypeFile = nullptr;
  QLabel* lbRemoteType = nullptr;
  QRadioButton* optRemoteNet = nullptr;
  QRadioButton* optRemoteTel = nullptr;
  QRadioButton* optRemoteCvt = nullptr;
  QLabel* lbRemotePass = nullptr;
  QLineEdit* edtRemotePass = nullptr;
  QRadioButton* optNoCal = nullptr;
  QRadioButton* optDefCal = nullptr;
  QPushButton* btnCalSet = nullptr;
  QRadioButton* optNoSch = nullptr;
  QRadioButton* optDefSch = nullptr;
  QPushButton* btnSchSet = nullptr;
  QPushButton* btnTest = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TKorvNetItemPLanp* item_;
  bool shown_ = false;
};
