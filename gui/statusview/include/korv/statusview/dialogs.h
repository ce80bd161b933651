// The column options dialog "表示設定", the date-time span dialog
// "日時の範囲を指定", and the power monitor's search conditions dialog
// "検索条件を設定" with its tool frame.
#pragma once
#include <QDialog>
#include <QToolBar>
#include <QWidget>

#include <vector>

#include "korv/viewdata/powerview.h"
#include "korv/viewdata/statusprofile.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTimeEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace korv::statusview {

class PowerMonBridge;

class TViewOptionForm : public QDialog {
  Q_OBJECT
 public:
  explicit TViewOptionForm(QWidget* owner);
  void SetColumns(const std::vector<ColumnData>& columns, const std::vector<int>& order);
  void GetColumns(std::vector<ColumnData>& columns, std::vector<int>& order);
  void SetShowTargetStateAlways(bool value);
  bool GetShowTargetStateAlways() const;

  QTabWidget* _pageMain;
  QCheckBox* _cbxShowStateAlways;
  QTreeWidget* _lvColumns;
  QPushButton* _btnUp;
  QPushButton* _btnDown;
  QLineEdit* _edtColumnWidth;
  QSpinBox* _udColumnWidth;
  QPushButton* _Button_Ok;
  QPushButton* _Button_Cancel;

 private:
  void _ReadCheckStates();
  QTreeWidgetItem* _MakeItem(int columnId);
  void _Move(int delta);
  void _btnUp_Click() { _Move(-1); }
  void _btnDown_Click() { _Move(1); }
  void _edtColumnWidth_Change();
  void _lvColumns_SelectItem();
  void _lvColumns_Change(QTreeWidgetItem* item);
  std::vector<ColumnData> _columns;
  std::vector<int> _order;
  bool _loading = false;
};

class TDateTimeSpanForm : public QDialog {
  Q_OBJECT
 public:
  explicit TDateTimeSpanForm(QWidget* owner);
  void SetSpan(const DateTimeSpan& span);
  void GetSpan(DateTimeSpan& span) const;

  QCheckBox* cbxUseFromTime;
  QDateEdit* timeFromDate;
  QTimeEdit* timeFromTime;
  QCheckBox* cbxUseToTime;
  QDateEdit* timeToDate;
  QTimeEdit* timeToTime;
  QPushButton* btnOK;
  QPushButton* btnCancel;

 private:
  void cbxUseFromTime_Click();
  void cbxUseToTime_Click();
};

class TPowerMonFilterForm : public QDialog {
  Q_OBJECT
 public:
  TPowerMonFilterForm(QWidget* owner, PowerMonBridge* bridge);
  void SetFilter(const PowerMonFilterParam& filter);
  void GetFilter(PowerMonFilterParam& out) const { out = _filter; }
  bool CheckInput() { return true; }
  void StoreInput();

  QLineEdit* edtGroupName;
  QComboBox* cbxGroupName;
  QLineEdit* edtGroupDesc;
  QComboBox* cbxGroupDesc;
  QLineEdit* edtName;
  QComboBox* cbxName;
  QComboBox* cbxType;
  QLineEdit* edtLocation;
  QComboBox* cbxLocation;
  QComboBox* cbxCondition;
  QComboBox* cbxState;
  QLineEdit* edtStatedTime;
  QPushButton* btnStatedTime;
  QComboBox* cbxOpResult;
  QLineEdit* edtOpTime;
  QPushButton* btnOpTime;
  QComboBox* cbxOpMethod;
  QPushButton* btnClear;
  QPushButton* btnOK;
  QPushButton* btnCancel;
  QPushButton* btnApply;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void EditSpan(DateTimeSpan& span, QLineEdit* edit);
  void Changed();
  PowerMonFilterParam _filter;
  PowerMonBridge* _bridge;
  bool _setting = false;
};

class TPowerMonToolFrame : public QToolBar {
  Q_OBJECT
 public:
  TPowerMonToolFrame(QWidget* owner, PowerMonBridge* bridge);
  void SyncButtons();

  QAction* _Button_Filter;
  QAction* _Button_Alive;
  QAction* _Button_Dead;

 private:
  void Toggled(bool alive, bool down);
  PowerMonBridge* _bridge;
};

}  // namespace korv::statusview
