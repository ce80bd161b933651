// The properties of one telephone line: port or network address, use,
// direction, reception and the modem parameters. Writes into the line on
// OK only.
#pragma once

#include <QDialog>

#include "envdata/modem.h"

// Declares a dialog tied to one line entry, with a public handler for each of four radio choices:
// modem, port, reception and connection type. Loading, control updates and the type queries stay
// private, so outside code works the dialog through its widgets and public methods.
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

class TfmModemProp : public QDialog {
  Q_OBJECT
 public:
  TfmModemProp(QWidget* owner, TKorvOptionModem* line);

  void btnOkClick();
  // The handlers are plain public methods, not declared slots: connect them by member pointer or
  // lambda, as a string-based SLOT() connection would not find them.
  void OnModemTypeItem();
  void OnPortTypeItem();
  void OnRecvTypeItem();
  void OnConnectTypeItem();
  bool CheckInput();
  // MaxPortNumber of Setting\Port, 16 when it cannot be read.
  static int ReadMaxPortNumber();

  QLabel* lblPortNo = nullptr;
  QComboBox* cbxPortNo = nullptr;
  QLabel* lblIPAddr = nullptr;
  QLineEdit* edtIPAddr = nullptr;
  QLabel* lblLineNumber = nullptr;
  QLineEdit* edtLineNumber = nullptr;
  // Qt makes radio buttons under one parent exclusive, so separate choices need separate parents
  // or button groups; under a shared parent alone, checking optVoice would clear optTone.
  QGroupBox* pnlLineType = nullptr;
  QRadioButton* optTone = nullptr;
  QRadioButton* optPalse = nullptr;
  QGroupBox* pnlModemType = nullptr;
  QRadioButton* optVoice = nullptr;
  QRadioButton* optComm = nullptr;
  QRadioButton* optTp = nullptr;
  QRadioButton* optPBell = nullptr;
  QRadioButton* optTp2 = nullptr;
  QGroupBox* pnlConnect = nullptr;
  QRadioButton* opt232C = nullptr;
  QRadioButton* optLAN = nullptr;
  QCheckBox* chkCrypt = nullptr;
  QGroupBox* pnlPortType = nullptr;
  QRadioButton* optRecv = nullptr;
  QRadioButton* optSend = nullptr;
  QRadioButton* optSendRecv = nullptr;
  QGroupBox* pnlRecvType = nullptr;
  QRadioButton* optRecvTel = nullptr;
  QRadioButton* optRecvData = nullptr;
  QGroupBox* pnlVolume = nullptr;
  QLabel* lblVolume = nullptr;
  QRadioButton* optVolLarge = nullptr;
  QRadioButton* optVolMiddle = nullptr;
  QRadioButton* optVolSmall = nullptr;
  QRadioButton* optVolOff = nullptr;
  QLabel* lblPbxDigit = nullptr;
  QLineEdit* edtPbxDigit = nullptr;
  QLabel* lblDteSpeed = nullptr;
  QComboBox* cbxDteSpeed = nullptr;
  QLabel* lblPrefix = nullptr;
  QLineEdit* edtPrefix = nullptr;
  QCheckBox* chkVoiceMonitor = nullptr;
  QCheckBox* chkModemChange = nullptr;
  QCheckBox* chkNumbDisp = nullptr;
  QLabel* lblWait = nullptr;
  QLineEdit* edtWait = nullptr;
  QSpinBox* spnWait = nullptr;
  QCheckBox* chkMailPort = nullptr;  // never shown
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Load();
  void UpdateControls();
  void SetSpeed(int speed);
  int ModemTypeChecked() const;
  bool IsTp() const;
  bool IsLanTp2() const;
  // A plain pointer that the implicit destructor does not free; the line must outlive the dialog.
  TKorvOptionModem* line_;
};
