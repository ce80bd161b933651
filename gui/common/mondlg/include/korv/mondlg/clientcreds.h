// The Exchange Online client credentials of a mail-receiving account: the
// record that carries them between the account and the dialog, and the
// dialog that edits them.
#pragma once

#include <string>

#include "korv/mondlg/okdialog.h"

class QLabel;
class QLineEdit;

// Tenant ID, client ID and client secret; all empty when made. The secret is
// in the clear in memory only.
class TKorvExoCredCmn {
 public:
  TKorvExoCredCmn() = default;
  ~TKorvExoCredCmn();  // clears the secret's memory
  TKorvExoCredCmn(const TKorvExoCredCmn&) = default;
  TKorvExoCredCmn& operator=(const TKorvExoCredCmn&) = default;

  std::string TenantID;
  std::string ClientID;
  std::string ClientSecret;
};

// "クライアント資格情報の入力". OK stores the three trimmed texts into the
// record; Cancel leaves it as it was.
class TfmClientCreds : public TKorvOkDialog {
  Q_OBJECT
 public:
  TfmClientCreds(QWidget* owner, TKorvExoCredCmn* creds);

  bool CheckInput() override;
  void StoreInput() override;

  QLabel* lbTenantID = nullptr;
  QLineEdit* edtTenantID = nullptr;
  QLabel* lbClientID = nullptr;
  QLineEdit* edtClientID = nullptr;
  QLabel* lbClientSecret = nullptr;
  QLineEdit* edtClientSecret = nullptr;
  QPushButton*& btnOk = btnOK;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TKorvExoCredCmn* creds_;
};
