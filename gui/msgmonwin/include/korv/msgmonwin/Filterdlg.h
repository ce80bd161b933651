// The matching criteria of a message-ID rule: the message numbers not
// notified (TfmExcludeId) and the filter strings (TfmFilterStr). Both edit
// copies and hand them to the rule's list only on OK.
#pragma once

#include <QDialog>

#include "Kormsgid.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

class TfmExcludeId : public QDialog {
  Q_OBJECT
 public:
  TfmExcludeId(TKorvExcludeMsgIdList& list, QWidget* owner);

  static QString Caption(const TKorvExcludeMsgId& entry);
  void UpdateEnabled();
  void UpdateType();
  void ItemDoubleClick(QTreeWidgetItem* item);
  bool CheckEntry();
  void btnAddClick();
  void btnDelClick();
  bool CheckInput();
  void btnOKClick();

  QCheckBox* chkNoNotify = nullptr;
  QGroupBox* grpNoNotify = nullptr;
  QGroupBox* grpFilterStr = nullptr;
  QRadioButton* optEach = nullptr;
  QRadioButton* optRange = nullptr;
  QLineEdit* edtId = nullptr;
  QWidget* pnlRange = nullptr;
  QLineEdit* edtFrom = nullptr;
  QLineEdit* edtTo = nullptr;
  QPushButton* btnAdd = nullptr;
  QGroupBox* grpNoNotifyMsgNo = nullptr;
  QTreeWidget* lvFilterStr = nullptr;
  QPushButton* btnDel = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TKorvExcludeMsgId* Entry(QTreeWidgetItem* item) const;
  TKorvExcludeMsgIdList& list_;
  TKorvList<TKorvExcludeMsgId> own_;
  int marked_ = -1;
  bool shown_ = false;
};

class TfmFilterStr : public QDialog {
  Q_OBJECT
 public:
  TfmFilterStr(TKorvCalmeFilterStrList& list, QWidget* owner);

  void UpdateEnabled();
  void ItemDoubleClick(QTreeWidgetItem* item);
  bool CheckEntry();
  void btnAddClick();
  void btnDelClick();
  bool CheckInput();
  void btnOKClick();

  QCheckBox* chkUseFilter = nullptr;
  QGroupBox* grpFilterStr = nullptr;
  QLineEdit* edtFilterStr = nullptr;
  QComboBox* cmbFilterType = nullptr;
  QPushButton* btnAdd = nullptr;
  QTreeWidget* lvFilterStr = nullptr;
  QPushButton* btnDel = nullptr;
  QComboBox* cmbSpecifyType = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TKorvCalmeFilterStr* Entry(QTreeWidgetItem* item) const;
  TKorvCalmeFilterStrList& list_;
  TKorvList<TKorvCalmeFilterStr> own_;
  int marked_ = -1;
  bool shown_ = false;
};
