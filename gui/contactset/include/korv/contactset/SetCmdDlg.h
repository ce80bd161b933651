// The settings window of one contact-input entry: where the unit is, the
// watched relays and their commands, the unit's own checks; saved through
// the contact-input data classes.
#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

#include "korv/forms/servicenote.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TKorvEditLock;
class TKorvRelayMonItem;
class TKorvSrvIpc;

inline constexpr const char* kContactSetTitle = "接点入力ユニットの設定";

class TSetCmdDlg : public QDialog {
  Q_OBJECT
 public:
  // args: the program's arguments after its name.
  explicit TSetCmdDlg(std::vector<std::string> args);
  ~TSetCmdDlg() override;

  // Checks the arguments, takes the entry's lock and loads it. False: the
  // user was told and the program ends with exitCode.
  bool Start(int& exitCode);
  // Set when OK saved the entry.
  bool Saved = false;
  // Asks whether the service runs: the contact monitor reads its units
  // from the service's copy, made at the service's start.
  korv::forms::ServiceQuery QueryService = KorvGetSrvcStatus;

  TKorvRelayMonItem& Entry() { return *entry_; }

  QLineEdit *edtSetComment, *edtIPAddr, *edtPortNum, *edtIValTime;
  QComboBox *cbxSamplingTimer, *cmbCom, *cmbChannelNo, *cbxIValUnit;
  QPushButton *btnConvType, *btnInputType, *btnSetAll, *btnDetectActive, *btnDetectDie, *btnSetOk, *btnSetCancel;
  QLabel *lbAddr, *lbPortNo, *lbCom, *lbSelChannel;
  QRadioButton *optUseChannel, *optNoUseChannel;
  QCheckBox *chkSetAll, *chkDetectActive, *chkDetectDie, *chkNotifyStart, *chkSetMonIVal;
  QCheckBox* chkSet[17] = {};     // 1..16
  QPushButton* btnSet[17] = {};   // 1..16

 private:
  void Build();
  void RefreshControls();
  void UpdateOkButton();
  void OpenRelayCommands(int relayNo);
  void OpenUnitCommands(int selector);
  void DetectClick();
  void btnSetOkClick();
  void SaveEntry();
  bool Editing() const { return args_.size() >= 3; }

  std::vector<std::string> args_;
  int unitType_ = 1, channel_ = 0;
  std::unique_ptr<TKorvRelayMonItem> entry_;
  std::string loadedAddress_;
  int loadedComNo_ = 0;
  std::unique_ptr<TKorvEditLock> lock_;
  std::unique_ptr<TKorvSrvIpc> receiver_;
};
