// The dial-up connection of a mail server entry: phonebook, connection,
// access points, account and redial times. Writes into the settings on OK.
#pragma once

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

#include "envdata/rasinfo.h"

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

class TfmRas : public QDialog {
  Q_OBJECT
 public:
  TfmRas(QWidget* owner, TKorvRasInfo* info);

  void btnOkClick();
  void btnPhoneBookClick();
  void edtPhoneBookChange();
  void cmbConnectChange();

  QGroupBox* grpConnectInfo = nullptr;
  QLineEdit* edtPhoneBook = nullptr;
  QPushButton* btnPhoneBook = nullptr;
  QComboBox* cmbConnect = nullptr;
  QLineEdit* edtAccess = nullptr;
  QLineEdit* edtUser = nullptr;
  QLineEdit* edtPassWord = nullptr;
  QLineEdit* edtDial = nullptr;
  QSpinBox* udDial = nullptr;
  QLineEdit* edtRepeat = nullptr;
  QSpinBox* udRepeat = nullptr;
  QLineEdit* edtInterval = nullptr;
  QSpinBox* udInterval = nullptr;
  QLineEdit* edtWait = nullptr;
  QSpinBox* udWait = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

  // The phonebook chooser: the chosen files, none when cancelled;
  // replaceable for tests.
  std::function<std::vector<std::string>()> ChoosePhonebooks;

 private:
  void Load();
  void FillConnections(const QString& phonebook);
  void SetPhonebookLocked(bool locked);
  void ApplyEnableRule();
  TKorvRasInfo* info_;
  bool loading_ = false;
};
