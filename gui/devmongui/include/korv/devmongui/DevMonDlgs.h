// Entry dialogs of the device monitor settings program: they edit one item
// of common/devmondat in place and write it only when OK's checks pass.
#pragma once

#include "DevMonDat.h"
#include "korv/mondlg/okdialog.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;

// One watched product service: address, port, password (shown deciphered,
// stored enciphered), comment, first-notify flag.
class TfmServiceEntryDlg : public TKorvOkDialog {
  Q_OBJECT
 public:
  TfmServiceEntryDlg(QWidget* owner, TKorvDevMonItemService& item);
  bool CheckInput() override;
  void StoreInput() override;

  QLineEdit* edtComment;
  QLineEdit* edtIPAddress;
  QLineEdit* edtPortNo;
  QLineEdit* edtPassword;
  QCheckBox* chkFirstNotify;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  TKorvDevMonItemService& item_;
};

// One watched patrol lamp, local or behind a converter. Every field is
// stored whether its control is enabled or not.
class TfmPlampEntryDlg : public TKorvOkDialog {
  Q_OBJECT
 public:
  TfmPlampEntryDlg(QWidget* owner, TKorvDevMonItemPlamp& item);
  bool CheckInput() override;
  void StoreInput() override;
  // The enabling rules for the state shown.
  void OnPlampTypeClick();
  void OnCvtTypeClick();
  void OnRelayTypeClick();

  QLineEdit* edtComment;
  QRadioButton* optLocalPlamp;
  QRadioButton* optConverterPlamp;
  QWidget* pnlLocalPlamp;
  QComboBox* cbxComPort;
  QWidget* pnlConverterPlamp;
  QLabel* lbConverterType;
  QWidget* pnlConverterType;
  QRadioButton* optCvt_QVR57DK;
  QRadioButton* optCvt_PHN3FBR;
  QRadioButton* optCvt_Keiko;
  QLineEdit* edtIPAddress;
  QLabel* lbPortNo;
  QLineEdit* edtPortNo;
  QLabel* lbUserName;
  QLineEdit* edtUserName;
  QLabel* lbPassword;
  QLineEdit* edtPassword;
  QLabel* lbRelayType;
  QWidget* pnlRelayType;
  QRadioButton* optRelayData6;
  QRadioButton* optRelayPatlite;
  QLabel* lbChannelNo;
  QComboBox* cbxChannelNo;
  QLabel* lbCheckRelayNo;
  QComboBox* cbxCheckRelayNo;
  QCheckBox* chkFirstNotify;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  int ConverterKind() const;
  void SetCheckRelayEnabled();
  TKorvDevMonItemPlamp& item_;
  QButtonGroup *grpKind_, *grpCvt_, *grpRelay_;
};

// One watched modem: the line settings shown read-only, the first-notify
// flag the one value written.
class TfmModemEntry : public TKorvOkDialog {
  Q_OBJECT
 public:
  TfmModemEntry(QWidget* owner, TKorvDevMonItemModem& item);
  void StoreInput() override;

  QLabel* lbPortName;
  QLineEdit* edtPortNo;
  QLineEdit* edtLineNumber;
  QLineEdit* edtModemType;
  QLineEdit* edtPortType;
  QCheckBox* chkFirstNotify;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  TKorvDevMonItemModem& item_;
};

// The text of a modem type on the modem dialog ("音声ﾓﾃﾞﾑ" ... , else empty).
QString ModemTypeShowText(int modemType);

// The check before leaving a modem notification page: a net ID or a
// notification ID that is not empty (trimmed) must be valid as typed; the
// first fault warns, focuses its edit and refuses (false).
bool CheckModemNotifyPage(QLineEdit* netId, QLineEdit* notifyId);
