// One mail server entry: the SMTP server and protocol, authentication, the
// dial-up connection and the sender. Its own fields reach the entry on OK
// only; the authentication, port and dial-up dialogs write into the entry
// on their own OK.
#pragma once

#include <QDialog>

#include "envdata/mailsrv.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TfmMailServDlg : public QDialog {
  Q_OBJECT
 public:
  TfmMailServDlg(QWidget* owner, TKorvMailSrvEntry* entry);

  void btnOKClick();
  void chkNeedAuthClick();
  void chkUseDialUpNetworkClick();
  void btnNeedAuthClick();
  void btnDialUpNetworkClick();
  void btnPortNoClick();
  void cbxProtocolChange();
  bool CheckInput();

  QLineEdit* edtSMTPServerName = nullptr;
  QComboBox* cbxProtocol = nullptr;
  QCheckBox* chkNoVerifyCert = nullptr;
  QCheckBox* chkNeedAuth = nullptr;
  QPushButton* btnNeedAuth = nullptr;
  QLabel* lblPOP3ServerName = nullptr;
  QLineEdit* edtPOP3ServerName = nullptr;
  QPushButton* btnPortNo = nullptr;
  QCheckBox* chkUseDialUpNetwork = nullptr;
  QPushButton* btnDialUpNetwork = nullptr;
  QLineEdit* edtMailSenderName = nullptr;
  QLineEdit* edtMailSenderAddr = nullptr;
  QLineEdit* edtReplyToAddr = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TKorvMailSrvEntry* entry_;
  int hintProtocol_ = 1;
};
