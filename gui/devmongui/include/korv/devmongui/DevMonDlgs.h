// Entry dialogs of the device monitor settings program: they edit one item
// of common/devmondat in place and write it only when OK's checks pass.
#pragma once

#include "DevMonDat.h"
#include "korv/mondlg/okdialog.h"

class QCheckBox;
class QLabel;
class QLineEdit;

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
