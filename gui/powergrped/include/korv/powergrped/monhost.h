// The property dialog of one monitored target of a power monitor group:
// kind and connection, the target's own login, monitor condition and power
// control (each used only when its switch is on, but always kept).
#pragma once

#include <QDialog>

#include "korv/powergrped/powerctl.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QWidget;
class TKorvEditUpDown;
class TKorvPowermonHost;

class TfmMonHost : public QDialog, public TKorvPowerControls, public TKorvUsageControls {
  Q_OBJECT
 public:
  TfmMonHost(QWidget* owner, TKorvPowermonHost& host);

  void FormShow();
  void UpdateHostTypeControls();
  void UpdateLoginControls();
  void UpdateMonConditionControls();
  void UpdatePowerActionControls();
  bool CheckInput();
  void StoreInput();
  void btnOKClick();

  QTabWidget* Page = nullptr;
  QWidget *tabGeneral = nullptr, *tabLogin = nullptr, *tabMon = nullptr, *tabPower = nullptr;
  QComboBox* cbxHostType = nullptr;
  QLineEdit* edtHostName = nullptr;
  QRadioButton* optCntTypeNet = nullptr;
  QRadioButton* optCntTypeCom = nullptr;
  QWidget *pnlAddr = nullptr, *pnlPort = nullptr, *pnlCom = nullptr, *pnlSocket = nullptr;
  QLineEdit* edtHostAddr = nullptr;
  QLabel* lbMacAddr = nullptr;
  QLineEdit* edtMacAddr = nullptr;
  QLineEdit* edtHostPort = nullptr;
  QComboBox* cbxHostComNo = nullptr;
  QComboBox* cbxHostSocketNo = nullptr;
  QCheckBox* chkSetLogin = nullptr;
  QWidget* pnlLogin = nullptr;
  QLineEdit* edtLinAccount = nullptr;
  QLineEdit* edtLinPassword = nullptr;
  QCheckBox* chkSetMon = nullptr;
  QRadioButton* optMonTypeActive = nullptr;
  QComboBox* cbxMonTypeActive = nullptr;
  QRadioButton* optMonTypeOther = nullptr;
  QRadioButton* optMonTypeCpu = nullptr;
  QLineEdit* edtMonTypeCpu = nullptr;
  QComboBox* cbxPCMonTypeCPUValRange = nullptr;
  QLabel* lbPCFail = nullptr;
  QComboBox* cbxPCFail = nullptr;
  QCheckBox* chkSetAction = nullptr;
  QWidget* pnlAction = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Build();
  TKorvPowermonHost& host_;
  bool shown_ = false;
};
