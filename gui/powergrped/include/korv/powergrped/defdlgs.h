// The group's defaults for targets without their own blocks: monitoring
// (login and condition for computers and devices), the way computer figures
// are obtained, and power control. Each dialog writes the group only on its
// own OK (show-time corrections of out-of-range values stay).
#pragma once

#include <QDialog>

#include "korv/powergrped/powerctl.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QWidget;
class TKorvEditUpDown;
class TKorvPowermonGrp;

class TfmDefMom : public QDialog, public TKorvUsageControls {
  Q_OBJECT
 public:
  TfmDefMom(QWidget* owner, TKorvPowermonGrp& group);
  void FormShow();
  void SetFormState();
  bool CheckInput();
  void btnOKClick();
  void btnComInfoWayClick();

  QTabWidget* Page = nullptr;
  QWidget *tabPC = nullptr, *tabAC = nullptr;
  QLineEdit* edtPCAccount = nullptr;
  QLineEdit* edtPCPass = nullptr;
  QRadioButton* optPCMonTypeState = nullptr;
  QComboBox* cbxPCMonTypeState = nullptr;
  QRadioButton* optPCMonTypeCPU = nullptr;
  QLineEdit* edtPCMonTypeCPUVal = nullptr;
  QComboBox* cbxPCMonTypeCPUValRange = nullptr;
  QComboBox* cbxPCFail = nullptr;
  QPushButton* btnComInfoWay = nullptr;
  QLineEdit* edtACPass = nullptr;
  QComboBox* cbxACMonTypeState = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TKorvPowermonGrp& group_;
  bool shown_ = false;
};

class TfmComInfoWay : public QDialog {
  Q_OBJECT
 public:
  TfmComInfoWay(QWidget* owner, TKorvPowermonGrp& group);
  void FormShow();
  void chkComInfoWayClick();
  void btnOKClick();

  QCheckBox* chkComInfoWay = nullptr;
  QGroupBox* gbxGetComInfoWay = nullptr;
  QRadioButton* optGetComInfoWaySnmp = nullptr;
  QRadioButton* optGetComInfoWayWmi = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  TKorvPowermonGrp& group_;
};

class TfmDefPwr : public QDialog, public TKorvPowerControls {
  Q_OBJECT
 public:
  TfmDefPwr(QWidget* owner, TKorvPowermonGrp& group);
  void FormShow();
  void SetFormState();
  bool CheckInput();
  void btnOKClick();

  QCheckBox* chkUsePower = nullptr;
  QWidget* pnlPower = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TKorvPowermonGrp& group_;
  bool shown_ = false;
};

// The items of the power control boxes, shared with the host dialog.
QStringList PowerActionItems();
QStringList ShutdownReasonItems();
