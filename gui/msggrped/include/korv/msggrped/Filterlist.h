// The event filters of a watched event log: the list "ﾌｨﾙﾀﾘﾝｸﾞ条件の編集"
// (rows owning copies, stored on OK in display order) and the single filter
// "ﾌｨﾙﾀﾘﾝｸﾞ条件の設定" (edits the given filter in place on OK).
#pragma once

#include "Kormsgmon.h"
#include "korv/mondlg/okdialog.h"
#include "korv/msggrped/rowlist.h"

class QComboBox;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QWidget;

class TfmFilterSet : public TKorvOkDialog {
  Q_OBJECT
 public:
  TfmFilterSet(TKorvMsgMonEventFilter* filter, QWidget* owner);

  void ShowSettings();
  void KindChosen();
  void MethodChosen();
  bool CheckInput() override;
  void StoreInput() override;

  QRadioButton* optComment = nullptr;
  QRadioButton* optEventID = nullptr;
  QRadioButton* optUserName = nullptr;
  QRadioButton* optComputerName = nullptr;
  QRadioButton* optCategory = nullptr;
  QGroupBox* grpFilterValue = nullptr;
  QLabel* lbMethod = nullptr;
  QComboBox* cmbMethod = nullptr;
  QLabel* lbFilterValue = nullptr;
  QWidget* pnlValue = nullptr;
  QLineEdit* edtValue = nullptr;
  QLabel* lbUnit = nullptr;
  QWidget* pnlRange = nullptr;
  QLineEdit* edtLower = nullptr;
  QLineEdit* edtUpper = nullptr;
  QCheckBox* chkNegate = nullptr;
  QComboBox* cmbCondition = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  int ChosenKind() const;
  TKorvMsgMonEventFilter* filter_;
  bool shown_ = false;
};

class TfmFilterList : public TKorvRowListDlg {
  Q_OBJECT
 public:
  TfmFilterList(QWidget* owner, TKorvMsgMonEventFilterList* filters);

  void FillList();
  void StoreList();
  QTreeWidget* lvEventList = nullptr;  // the list of the base

 protected:
  void showEvent(QShowEvent* event) override;
  bool RowAnd(const void* object) const override;
  QStringList RowTexts(const void* object) const override;
  std::shared_ptr<void> NewObject() override;
  bool EditObject(void* object) override;

 private:
  TKorvMsgMonEventFilterList* filters_;
  bool shown_ = false;
};
