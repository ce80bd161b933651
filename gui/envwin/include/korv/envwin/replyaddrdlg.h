// One mailbox that is watched for the replies and read notices of
// open-confirmation mails: address, POP3 access (password or Exchange
// client credentials) and the resending of undeliverable mails. OK writes
// the entry after every check passed; the client credentials change at
// once when their own dialog is confirmed.
#pragma once

#include <QDialog>

#include "envdata/mailconf.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QWidget;

class TfmReplyAddrDlg : public QDialog {
  Q_OBJECT
 public:
  TfmReplyAddrDlg(QWidget* owner, TKorvMailConfirmEntry* entry);

  void btnOkClick();
  void btnExchangeSettingClick();
  // The enable rules; `setPort` also puts the protocol's default port in.
  void ApplyResendRule();
  void ApplyProtocolRule(bool setPort);
  void ApplyAuthRule(bool setPort);

  QLineEdit* edtReplyMailAddr = nullptr;
  QLineEdit* edtPOP3Server = nullptr;
  QLineEdit* edtPOP3Account = nullptr;
  QLabel* lblPOP3Password = nullptr;
  QLineEdit* edtPOP3Password = nullptr;
  QLineEdit* edtPOP3Port = nullptr;
  QComboBox* cbxPOP3Protocol = nullptr;
  QCheckBox* chkNoVerifyServerCert = nullptr;
  QComboBox* cbxPop3AuthMech = nullptr;
  QPushButton* btnExchangeSetting = nullptr;
  QCheckBox* chkDeleteOtherMail = nullptr;
  QLineEdit* edtMonInterval = nullptr;
  QSpinBox* udMonInterval = nullptr;
  QCheckBox* chkSendRetry = nullptr;
  QWidget* pnlSendRetry = nullptr;
  QRadioButton* optSendRetryMConf = nullptr;
  QRadioButton* optSendRetryAll = nullptr;
  QLineEdit* edtSendRetryCount = nullptr;
  QSpinBox* udSendRetryCount = nullptr;
  QLineEdit* edtSendRetryInterval = nullptr;
  QSpinBox* udSendRetryInterval = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool CheckInput();

  TKorvMailConfirmEntry* entry_;
};
