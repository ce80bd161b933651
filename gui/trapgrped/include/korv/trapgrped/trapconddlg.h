// The entry dialogs of a trap group's conditions: one text entry of the
// enterprise, specific-trap, agent, source and community lists
// (TfmTrapProp), the community names with their all/specified choice
// (TfmComName), and one variable-binding condition (TfmVLBindings).
#pragma once

#include <QDialog>
#include <QStringList>

#include "SnmpMonDat.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QWidget;

class TfmTrapProp : public QDialog {
 public:
  // kind 1 enterpriseID, 2 specificTrap, 3 agentAddress, 4 variableBindings,
  // 5 sourceAddress, 6 community name.
  TfmTrapProp(QWidget* owner, int kind);
  static QString KindNameOf(int kind);
  static QString CaptionOf(int kind);
  static QString LabelOf(int kind);
  bool CheckInput();
  void accept() override;

  int Kind;
  QString KindName;
  QString Value;
  int EditIndex = -1;
  QStringList Entries;
  QLabel* lbTrapProp;
  QLineEdit* edtProp;
  QPushButton* btnOK;
  QPushButton* btnCancel;

 protected:
  void showEvent(QShowEvent* event) override;
};

class TfmComName : public QDialog {
 public:
  TfmComName(TKorvSnmpMonGrp& group, QWidget* owner);
  bool CheckInput();
  void StoreInput();
  void accept() override;
  void UpdateButtons();
  void ApplyChoice();
  void AddName();
  void EditName();
  void DeleteNames();
  void SortByHead();

  QRadioButton* optComAll;
  QRadioButton* optComSpecify;
  QTreeWidget* lvComNameList;
  QPushButton* btnAddComName;
  QPushButton* btnPropComName;
  QPushButton* btnDelComName;
  QPushButton* btnOK;
  QPushButton* btnCancel;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QStringList Names() const;
  TKorvSnmpMonGrp& group_;
  bool ascending_ = true;
  bool selectingAll_ = false;
};

class TfmVLBindings : public QDialog {
 public:
  TfmVLBindings(TKorvSnmpBinding& binding, QWidget* owner);
  void ShowSettings();
  bool CheckInput();
  void StoreInput();
  void accept() override;
  int CheckedKind() const;
  void FillMethods(int kind);
  void OnValueCheck();
  void OnMethodChange();
  void OnKindClick();

  static bool IsIntegerText(const QString& text);
  static bool IsInt32InRange(const QString& text);
  static bool IsUInt32InRange(const QString& text);

  QLineEdit* edtObjectId;
  QCheckBox* chkValue;
  QGroupBox* grpKind;
  QRadioButton* optInt;
  QRadioButton* optUInt;
  QRadioButton* optCounter;
  QRadioButton* optGauge;
  QRadioButton* optTime;
  QRadioButton* optString;
  QRadioButton* optIPAddr;
  QRadioButton* optOID;
  QWidget* pnlMethod;
  QComboBox* cmbComp;
  QWidget* pnlValue;
  QLineEdit* edtValue;
  QLabel* lbValueKind;
  QWidget* pnlRange;
  QLineEdit* edtMin;
  QLineEdit* edtMax;
  QLabel* lbRange;
  QRadioButton* optOr;
  QRadioButton* optAnd;
  QPushButton* btnOK;
  QPushButton* btnCancel;

 private:
  TKorvSnmpBinding& binding_;
};
