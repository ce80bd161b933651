// TMainForm: the operation status viewer's window. It lists the records
// of the bridge in force in a virtual list, keeps the row order, the
// column layout, the quick search, automatic refreshing, the status bar,
// the CSV export and the per-user profile statusview.ini.
#pragma once
#include <QMainWindow>
#include <QTimer>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clibutil/qu.h"
#include "korv/statusview/bridge.h"
#include "korv/viewdata/statusprofile.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QTableView;
class QWidget;

namespace korv::statusview {

class StatusListModel;

inline constexpr const char* kStatusViewTitle = "稼動状況監視ビューア";

class TMainForm : public QMainWindow {
  Q_OBJECT
 public:
  // makeBridge builds the bridge of a kind index (index 0: the power
  // monitor); tests give their own.
  using BridgeFactory = std::function<std::unique_ptr<IBridge>(int index, QWidget* owner)>;
  explicit TMainForm(BridgeFactory makeBridge = {});
  ~TMainForm() override;
  // Form_Create: false when the viewer cannot run (the message was shown).
  bool FormCreate();

  IBridge* Bridge() const { return _Bridge.get(); }
  const std::vector<int>& Rows() const { return _Rows; }
  const std::vector<ColumnData>& Columns() const { return _Columns; }
  const std::vector<int>& ColumnOrder() const { return _ColumnOrder; }
  bool ShowTargetStateAlways() const { return _ShowTargetStateAlways; }
  int SortColumn() const { return _SortColumn; }
  bool SortDescending() const { return _SortDescending; }
  const std::string& ProfilePath() const { return _ProfilePath; }
  // Where "名前をつけて保存" asks for its file (a file dialog by default).
  std::function<QString()> AskSavePath;

  QLineEdit* _Edit_Keyword;
  QComboBox* _Combo_MonType;
  QWidget* _Panel_MonType;
  QWidget* _Panel_MonTools;
  QTableView* _ListView;
  QLabel* _StatusPanel0;
  QLabel* _StatusPanel1;
  QTimer _Timer_UpdateListView;
  QAction* _MI_File_SaveAs;
  QAction* _MI_File_Close;
  QAction* _MI_View_Refresh;
  QAction* _MI_View_AutoRefresh;
  QAction* _MI_View_SetOption;
  QAction* _MI_View_SetFilterParam;

  void _ListView_ColumnClick(int listColumn);
  int _ListColumnToColumnId(int k) const;
  int _FindColumnByName(const std::string& name) const;
  void _Combo_MonType_Select(int index);

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  friend class StatusListModel;
  static void BridgeUpdateCallback(uintptr_t user);
  void _OnBridgeUpdated();
  void _SetBridge(std::unique_ptr<IBridge> bridge);
  void _RebuildRows();
  void _InsertRowSorted(int i);
  void _UpdateAutoRefreshMenu();
  void _UpdateStatusBar();
  void _RedrawList();
  void _RebuildListColumns();
  // The operator's widths on the list; the others are left to the fit.
  void _ApplyColumnWidths();
  // The width the fit gives list column k: its title and rows whole.
  int _WholeWidth(int k) const;
  // Widens a window that opened at no stored size with its columns,
  // within the screen.
  void _FitWindowToColumns();
  // The widening once the columns are fitted anew (coalesced).
  void _FitSoon();
  void _ShowError(const QString& text);
  void _ShowInfo(const QString& text);
  void _SaveColumnSettings();
  void _LoadColumnSettings();
  void _SaveWindowPlacement();
  void _LoadWindowPlacement();
  void _MI_File_SaveAsClick();
  void _MI_View_RefreshClick();
  void _MI_View_AutoRefreshClick();
  void _MI_View_SetOptionClick();
  void _MI_View_SetFilterParamClick();
  void _Edit_Keyword_OnChange();
  void _Timer_UpdateListView_OnTimer();
  void CheckGuiThread(int line) const;
  void CheckBridge(int line) const;

  BridgeFactory _MakeBridge;
  std::unique_ptr<IBridge> _Bridge;
  QWidget* _ToolControl = nullptr;
  std::thread::id _GuiThreadID;
  int _SortColumn = 0;
  bool _SortDescending = false;
  std::vector<int> _Rows;
  QU_INI* _Profile = nullptr;
  std::string _ProfilePath;
  int _MonTypeIndex = -1;
  std::string _MonTypeTitle;
  std::vector<ColumnData> _Columns;
  std::vector<int> _ColumnOrder;
  bool _ShowTargetStateAlways = false;
  StatusListModel* _Model = nullptr;
  // Set while a bridge stops, so that its thread stops waiting for this window.
  std::atomic<bool> _BridgeStopping{false};
  bool _Created = false;
  // Set while the operator's widths are put on the list.
  bool _Applying = false;
  bool _FitPending = false;
  // No stored size: the window grows with its columns until the operator sizes it.
  bool _AutoWidth = false;
  void resizeEvent(QResizeEvent* e) override;
};

}  // namespace korv::statusview
