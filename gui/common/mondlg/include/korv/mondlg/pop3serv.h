// The POP3 server settings of a mail-monitor account as a small dialog
// (interval, server, port, account, password), shared by the settings
// programs that offer it.
#pragma once

#include "korv/mondlg/okdialog.h"

class QLineEdit;
class QSpinBox;
class TKorvMailMonItem;

class TfmPOP3Serv : public TKorvOkDialog {
  Q_OBJECT
 public:
  TfmPOP3Serv(TKorvMailMonItem* account, QWidget* owner);
  // Accepts everything.
  bool CheckInput() override { return true; }
  // The five fields into the account, the password enciphered.
  void StoreInput() override;

  QSpinBox* edtPop3MonInterval = nullptr;
  QLineEdit* edtServName = nullptr;
  QLineEdit* edtPort = nullptr;
  QLineEdit* edtAccount = nullptr;
  QLineEdit* edtPassword = nullptr;

 private:
  TKorvMailMonItem* account_;
};
