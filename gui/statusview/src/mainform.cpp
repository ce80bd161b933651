// The operation status viewer's main window.
#include "korv/statusview/mainform.h"

#include <fcntl.h>
#include <unistd.h>

#include <QAbstractTableModel>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>

#include <cerrno>
#include <condition_variable>
#include <mutex>

#include "clibutil/qustatus.h"
#include "korv/codec.h"
#include "korv/statusview/dialogs.h"
#include "korv/statusview/powermonbridge.h"
#include "korv/viewdata/statusdbg.h"
#include "korv/forms/columns.h"
#include "korv/forms/dialogs.h"

namespace korv::statusview {

namespace {
constexpr const char* kUnit = "MainFormUnit";
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// The rows of the window, asked for only as they become visible.
class StatusListModel : public QAbstractTableModel {
 public:
  // The form is the Qt parent, yet ~TMainForm deletes the model by hand, because data() reads the
  // form's bridge and must not outlive it.
  explicit StatusListModel(TMainForm* form) : QAbstractTableModel(form), _form(form) {}
  // The table is flat, so a valid parent, meaning a cell, has no children and gives 0.
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(_form->_Rows.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override {
    if (parent.isValid()) return 0;
    int n = 0;
    for (int id : _form->_ColumnOrder) n += _form->_Columns[id].visible ? 1 : 0;
    return n;
  }
  // A view row is an index into _Rows, which holds the record number the bridge knows; a view
  // column is turned into a column id the same way. Roles other than the display text get an empty
  // value, which leaves the view its defaults.
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !_form->_Bridge) return {};
    const int id = _form->_ListColumnToColumnId(index.column());
    if (id < 0 || index.row() >= static_cast<int>(_form->_Rows.size())) return {};
    IBridge* b = _form->_Bridge.get();
    // The lock is held just long enough to take the text into a string of our own, since the
    // bridge's thread may change the records meanwhile.
    b->Lock();
    const std::string text = b->GetCellText(static_cast<unsigned>(_form->_Rows[index.row()]), id);
    b->Unlock();
    return Q(text);
  }
  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
    const int id = _form->_ListColumnToColumnId(section);
    return id < 0 ? QVariant() : QVariant(Q(_form->_Columns[id].name));
  }
  // Whatever changes _Rows, the columns or _Bridge goes through here: the view must not ask for
  // cells between the two calls, when counts and contents may disagree.
  void Reset(const std::function<void()>& change) {
    beginResetModel();
    change();
    endResetModel();
  }
  // Tells the view that every cell may have a new text while rows, columns and selection stay.
  // With no rows or no columns there is no valid corner index, so nothing is sent.
  void Repaint() {
    if (rowCount() > 0 && columnCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
  }

 private:
  TMainForm* _form;
};

// Must run on the GUI thread, whose id is kept for the later checks. Only the widgets and
// connections are made here; the bridge comes with FormCreate, so slots that can fire earlier have
// to allow for a null _Bridge.
TMainForm::TMainForm(BridgeFactory makeBridge) : _MakeBridge(std::move(makeBridge)), _GuiThreadID(std::this_thread::get_id()) {
  setObjectName("TMainForm");
  if (!_MakeBridge)
    _MakeBridge = [](int index, QWidget* owner) -> std::unique_ptr<IBridge> {
      if (index == 0) return std::make_unique<PowerMonBridge>(owner);
      return std::make_unique<DummyBridge>();
    };
  resize(800, 500);
  auto* central = new QWidget(this);
  auto* v = new QVBoxLayout(central);
  v->setContentsMargins(0, 0, 0, 0);
  auto* cool = new QWidget(central);
  cool->setObjectName("_CoolBar");
  cool->setMinimumHeight(28);
  auto* h = new QHBoxLayout(cool);
  h->setContentsMargins(4, 2, 4, 2);
  auto* kw = new QWidget(cool);
  kw->setObjectName("_Panel_Keyword");
  kw->setMinimumWidth(260);
  auto* kwl = new QHBoxLayout(kw);
  kwl->setContentsMargins(0, 0, 0, 0);
  auto* lk = new QLabel(QString::fromUtf8("クイック検索(&K):"), kw);
  _Edit_Keyword = new QLineEdit(kw);
  _Edit_Keyword->setObjectName("_Edit_Keyword");
  _Edit_Keyword->setMaxLength(1025);
  SetBuddy(lk, _Edit_Keyword);
  kwl->addWidget(lk);
  kwl->addWidget(_Edit_Keyword);
  _Panel_MonType = new QWidget(cool);
  _Panel_MonType->setObjectName("_Panel_MonType");
  auto* mtl = new QHBoxLayout(_Panel_MonType);
  mtl->setContentsMargins(0, 0, 0, 0);
  auto* lm = new QLabel(QString::fromUtf8("表示する監視機能(&T):"), _Panel_MonType);
  _Combo_MonType = new QComboBox(_Panel_MonType);
  _Combo_MonType->setObjectName("_Combo_MonType");
  _Combo_MonType->addItem(QString::fromUtf8("稼動状況監視"));
  SetBuddy(lm, _Combo_MonType);
  mtl->addWidget(lm);
  mtl->addWidget(_Combo_MonType);
  _Panel_MonTools = new QWidget(cool);
  _Panel_MonTools->setObjectName("_Panel_MonTools");
  _Panel_MonTools->setMinimumWidth(80);
  auto* tl = new QHBoxLayout(_Panel_MonTools);
  tl->setContentsMargins(0, 0, 0, 0);
  // The numbers are stretch factors, not pixels: spare width is shared about 390:253:93, subject
  // to the minimum widths.
  h->addWidget(kw, 390);
  h->addWidget(_Panel_MonType, 253);
  h->addWidget(_Panel_MonTools, 93);
  h->addStretch(1);
  v->addWidget(cool);
  _ListView = new QTableView(central);
  _ListView->setObjectName("_ListView");
  _ListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  _ListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  _ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  _ListView->setShowGrid(true);
  _ListView->verticalHeader()->hide();
  _ListView->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  _ListView->horizontalHeader()->setSectionsClickable(true);
  _ListView->horizontalHeader()->setHighlightSections(false);
  _ListView->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  _ListView->setWordWrap(false);
  _Model = new StatusListModel(this);
  _ListView->setModel(_Model);
  // An operator reads every state and time to act: no cell is cut, what
  // the window cannot hold is a scroll away. The forms' fitter keeps each
  // column as wide as its title and rows after every change (each column
  // of a bridge is named whole as the bridge starts), a wider width the
  // operator chose stays.
  korv::forms::FitColumns(_ListView);
  // A column that is not the fit's own width was sized by the operator
  // (dragged, or the options' width): kept and stored.
  connect(_ListView->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int k, int, int size) {
    // Three kinds of change are told apart: our own from _ApplyColumnWidths (_Applying is set),
    // the fitter's (the size equals the whole width) and the operator's. With a whole width of
    // 120, a drag to 150 is stored, while a fit to 120 is not and leaves the column unsized.
    const int id = _ListColumnToColumnId(k);
    if (!_Applying && id >= 0 && size != _WholeWidth(k)) _Columns[id].width = size;
    _FitSoon();
  });
  connect(_Model, &QAbstractItemModel::modelReset, this, [this] { _FitSoon(); });
  v->addWidget(_ListView);
  setCentralWidget(central);
  _StatusPanel0 = new QLabel(this);
  _StatusPanel0->setObjectName("_StatusPanel0");
  _StatusPanel0->setMinimumWidth(180);
  _StatusPanel1 = new QLabel(this);
  _StatusPanel1->setObjectName("_StatusPanel1");
  statusBar()->setObjectName("_StatusBar");
  statusBar()->addWidget(_StatusPanel0);
  statusBar()->addWidget(_StatusPanel1, 1);
  QMenu* file = menuBar()->addMenu(QString::fromUtf8("ファイル(&F)"));
  file->setObjectName("_MI_File");
  _MI_File_SaveAs = file->addAction(QString::fromUtf8("名前をつけて保存(&A)..."));
  _MI_File_SaveAs->setObjectName("_MI_File_SaveAs");
  file->addSeparator();
  _MI_File_Close = file->addAction(QString::fromUtf8("閉じる(&C)"));
  _MI_File_Close->setObjectName("_MI_File_Close");
  _MI_File_Close->setShortcut(QKeySequence("Ctrl+W"));
  QMenu* view = menuBar()->addMenu(QString::fromUtf8("表示(&V)"));
  view->setObjectName("_MI_View");
  _MI_View_Refresh = view->addAction(QString::fromUtf8("表示を更新(&R)"));
  _MI_View_Refresh->setObjectName("_MI_View_Refresh");
  _MI_View_Refresh->setShortcut(QKeySequence(Qt::Key_F5));
  view->addSeparator();
  _MI_View_AutoRefresh = view->addAction(QString::fromUtf8("自動的に表示を更新(&A)"));
  _MI_View_AutoRefresh->setObjectName("_MI_View_AutoRefresh");
  _MI_View_AutoRefresh->setCheckable(true);
  _MI_View_AutoRefresh->setChecked(true);
  view->addSeparator();
  _MI_View_SetOption = view->addAction(QString::fromUtf8("表示設定(&S)..."));
  _MI_View_SetOption->setObjectName("_MI_View_SetOption");
  _MI_View_SetFilterParam = view->addAction(QString::fromUtf8("検索条件を設定(&F)..."));
  _MI_View_SetFilterParam->setObjectName("_MI_View_SetFilterParam");
  connect(_MI_File_SaveAs, &QAction::triggered, this, [this] { _MI_File_SaveAsClick(); });
  connect(_MI_File_Close, &QAction::triggered, this, &QWidget::close);
  connect(_MI_View_Refresh, &QAction::triggered, this, [this] { _MI_View_RefreshClick(); });
  // triggered comes from the operator's choice and not from setChecked, so _UpdateAutoRefreshMenu
  // can set the mark without ending up here again.
  connect(_MI_View_AutoRefresh, &QAction::triggered, this, [this] { _MI_View_AutoRefreshClick(); });
  connect(_MI_View_SetOption, &QAction::triggered, this, [this] { _MI_View_SetOptionClick(); });
  connect(_MI_View_SetFilterParam, &QAction::triggered, this, [this] { _MI_View_SetFilterParamClick(); });
  connect(_Edit_Keyword, &QLineEdit::textChanged, this, [this] { _Edit_Keyword_OnChange(); });
  _Edit_Keyword->installEventFilter(this);
  // activated is sent for a choice by the user only. The setCurrentIndex in FormCreate does not
  // raise it, which is why FormCreate calls _Combo_MonType_Select itself.
  connect(_Combo_MonType, &QComboBox::activated, this, [this](int i) { _Combo_MonType_Select(i); });
  connect(_ListView->horizontalHeader(), &QHeaderView::sectionClicked, this,
          [this](int k) { _ListView_ColumnClick(k); });
  // Once a second the visible cells are asked for anew, even when the bridge has reported no
  // change.
  _Timer_UpdateListView.setInterval(1000);
  connect(&_Timer_UpdateListView, &QTimer::timeout, this, [this] { _Timer_UpdateListView_OnTimer(); });
  _Timer_UpdateListView.start();
  // Held as a replaceable function, so the save can run without this dialog. An empty string means
  // the operator cancelled.
  AskSavePath = [this] {
    QFileDialog dlg(this);
    dlg.setObjectName("SaveDialog");
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setDefaultSuffix("csv");
    dlg.setNameFilter(QString::fromUtf8("ｶﾝﾏﾃｷｽﾄﾌｧｲﾙ(*.csv)"));
    return dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty() ? dlg.selectedFiles().first() : QString();
  };
}

TMainForm::~TMainForm() {
  // Form_Destroy; the list lets go of its rows first.
  _Timer_UpdateListView.stop();
  // The order matters: the view lets go of the model, the model goes, and only then the bridge
  // that data() reads from.
  _ListView->setModel(nullptr);
  delete _Model;
  _Model = nullptr;
  if (_Bridge) {
    // Set before Stop: a bridge thread may be waiting in _OnBridgeUpdated for a rebuild that this
    // thread, busy here, cannot run. The flag ends that wait. A rebuild still queued is dropped by
    // Qt together with the form.
    _BridgeStopping = true;
    _Bridge->Stop();
    _Bridge.reset();
  }
  if (_Profile) QU_Ini_Free(_Profile);
}

// The line is the caller's __LINE__, so that the assertion names the place that was called from
// the wrong thread.
void TMainForm::CheckGuiThread(int line) const {
  if (std::this_thread::get_id() != _GuiThreadID)
    AssertionFailed("GetCurrentThreadId() == _GuiThreadID", kUnit, line);
}
void TMainForm::CheckBridge(int line) const {
  CheckGuiThread(line);
  if (!_Bridge) AssertionFailed("_Bridge != NULL", kUnit, line);
}

// Second half of the setup, to be called once before show(); on false the form must not be shown.
// A bridge that fails to start is reported by _SetBridge but does not make this fail, so the
// window still opens.
bool TMainForm::FormCreate() {
  CheckGuiThread(__LINE__);
  const std::string folder = GetProfileFolder();
  if (folder.empty()) {
    DbgPrintf("failed to get config file path. (code:%d)", 1000);
    _ShowError(QString::fromUtf8("システムエラーが発生しました (コード:%1)").arg(1000));
    return false;
  }
  _ProfilePath = folder + "/statusview.ini";
  _Profile = QU_Ini_Create();
  if (!_Profile) {
    DbgPrintf("No memory to create INI parser.");
    return false;
  }
  _LoadWindowPlacement();
  // No index equals -1, so the select below cannot take its early return for an unchanged choice
  // and does create the bridge.
  _MonTypeIndex = -1;
  _Combo_MonType->setCurrentIndex(0);
  _Combo_MonType_Select(0);
  // From here on closeEvent stores the settings; a form whose setup broke off earlier has nothing
  // worth storing.
  _Created = true;
  return true;
}

void TMainForm::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  _UpdateStatusBar();
  setWindowTitle(QString::fromUtf8(kStatusViewTitle));
  KorvSetApplicationTitle(QString::fromUtf8(kStatusViewTitle));
  _Panel_MonType->hide();
}

void TMainForm::closeEvent(QCloseEvent* e) {
  if (_Created) {
    _SaveWindowPlacement();
    _SaveColumnSettings();
  }
  QMainWindow::closeEvent(e);
}

bool TMainForm::eventFilter(QObject* o, QEvent* e) {
  // Escape works in two steps. With "abc" typed and nothing selected, 0 < 3 selects all; the next
  // press finds 3 < 3 false and clears the field. The key is consumed either way.
  if (o == _Edit_Keyword && e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
    if (_Edit_Keyword->selectedText().size() < _Edit_Keyword->text().size())
      _Edit_Keyword->selectAll();
    else
      _Edit_Keyword->clear();
    return true;
  }
  return QMainWindow::eventFilter(o, e);
}

void TMainForm::_LoadWindowPlacement() {
  WindowPlacement p;
  // Without a stored placement the window is centred and may widen itself to its columns; with
  // one, the stored size is kept and _FitWindowToColumns does nothing.
  _AutoWidth = !LoadWindowPlacement(_Profile, _ProfilePath, p);
  if (!_AutoWidth) {
    setGeometry(p.left, p.top, p.width, p.height);
  } else if (QScreen* s = QApplication::primaryScreen()) {
    const QRect r = s->availableGeometry();
    move(r.center() - rect().center());
  }
}

void TMainForm::_SaveWindowPlacement() {
  WindowPlacement p;
  p.maximized = isMaximized();
  // geometry() leaves out the window frame, matching the setGeometry that restores it. With
  // frameGeometry() the window would grow by its frame at every run.
  const QRect g = geometry();
  p.left = g.left();
  p.top = g.top();
  p.width = g.width();
  p.height = g.height();
  SaveWindowPlacement(_Profile, _ProfilePath, p);
}

void TMainForm::_SaveColumnSettings() {
  if (!_Bridge || !_Profile) return;
  // Only the operator's widths: a width fitted to this run's texts is
  // stored as never sized, and the next run fits its own.
  SaveColumnSettings(_Profile, _ProfilePath, _Bridge->GetName(), _Columns, _ColumnOrder, _ShowTargetStateAlways);
}

void TMainForm::_LoadColumnSettings() {
  LoadColumnSettings(_Profile, _ProfilePath, _Bridge->GetName(), _Columns, _ColumnOrder, _ShowTargetStateAlways);
}

void TMainForm::_Combo_MonType_Select(int index) {
  CheckGuiThread(__LINE__);
  if (index == _MonTypeIndex) return;
  _MonTypeIndex = index;
  _MonTypeTitle = index == 0 ? "稼動状況" : "";
  _SetBridge(_MakeBridge(index, this));
}

// Replaces the running bridge by the given one and takes ownership of it. The old bridge has to
// stop first; if it cannot, it stays in place and the new one is destroyed on return. Afterwards
// the new one is started, its columns are read, and rows, stored settings and widths follow in
// that order.
void TMainForm::_SetBridge(std::unique_ptr<IBridge> bridge) {
  CheckGuiThread(__LINE__);
  setUpdatesEnabled(false);
  {
    // Blocked, because textChanged would pass the empty keyword to the old bridge and rebuild the
    // rows just before they are dropped.
    const QSignalBlocker b(_Edit_Keyword);
    _Edit_Keyword->clear();
  }
  if (_Bridge) {
    // Must come before the bridge is replaced: the settings are stored under the old bridge's
    // name, and _Columns still describes its columns.
    _SaveColumnSettings();
    _BridgeStopping = true;
    const int rc = _Bridge->Stop();
    _BridgeStopping = false;
    if (rc != 0) {
      DbgPrintf("ERROR: failed to cleanup bridge module (code:%d, module:%s)", rc, _Bridge->GetName().c_str());
      setUpdatesEnabled(true);
      // Stop and start give the timer a full interval again, so no tick falls right after the
      // change.
      _Timer_UpdateListView.stop();
      _Timer_UpdateListView.start();
      DbgPrintf("failed to connect to monitoring process. (code:%d)", rc);
      _ShowError(QString::fromUtf8("Korvane監視サービスへの接続に失敗しました"));
      return;
    }
    _ToolControl = nullptr;
    // The bridge and the record numbers go in one reset, as a row number means nothing without the
    // bridge that gave it.
    _Model->Reset([this] {
      _Bridge.reset();
      _Rows.clear();
    });
  }
  IBridge* nb = bridge.get();
  // The form owns the bridge before it starts, with rows and columns empty, so the view has
  // nothing to ask of it until Start has succeeded.
  _Model->Reset([&] {
    _Bridge = std::move(bridge);
    _Columns.clear();
    _ColumnOrder.clear();
    _Rows.clear();
  });
  const int rc = nb->Start();
  if (rc != 0) {
    DbgPrintf("ERROR: failed to startup bridge module (code:%d, module:%s)", rc, nb->GetName().c_str());
  } else {
    // takeAt hands over the layout item, which is deleted here; the widget in it is only hidden.
    if (QLayout* l = _Panel_MonTools->layout())
      while (QLayoutItem* item = l->takeAt(0)) {
        if (item->widget()) item->widget()->hide();
        delete item;
      }
    _ToolControl = nb->GetToolControl();
    if (_ToolControl) {
      _ToolControl->setParent(_Panel_MonTools);
      _Panel_MonTools->layout()->addWidget(_ToolControl);
      _ToolControl->show();
    }
    // A column's id is its position in the bridge's own numbering and stays fixed. Order and
    // visibility are changed through _ColumnOrder and the visible flag, never by moving entries of
    // _Columns.
    _Model->Reset([&] {
      for (int c = 0; c < nb->GetColumnCount(); ++c) {
        _Columns.push_back(ColumnData{100, true, nb->GetColumnName(c)});
        _ColumnOrder.push_back(c);
      }
    });
    std::vector<int> every(_Columns.size());
    for (size_t k = 0; k < every.size(); ++k) every[k] = static_cast<int>(k);
    korv::forms::FitColumns(_ListView, every);
    // Registered once the columns exist, since an update may arrive at once. The rebuild that
    // follows picks up whatever changed before the registration.
    nb->SetUpdateHandler(&TMainForm::BridgeUpdateCallback, reinterpret_cast<uintptr_t>(this));
    _RebuildRows();
    // Needs the columns filled in above, as the stored settings are laid over them. The option and
    // the rebuilt columns below then use the loaded values.
    _LoadColumnSettings();
    nb->SetOption(kOptionShowStateAlways, _ShowTargetStateAlways);
    _RebuildListColumns();
  }
  setUpdatesEnabled(true);
  _Timer_UpdateListView.stop();
  _Timer_UpdateListView.start();
  // Reported only after updates are on again: the message box runs its own event loop, and the
  // window behind it could not paint otherwise.
  if (rc != 0) {
    DbgPrintf("failed to connect to monitoring process. (code:%d)", rc);
    _ShowError(QString::fromUtf8("Korvane監視サービスへの接続に失敗しました"));
  }
}

void TMainForm::BridgeUpdateCallback(uintptr_t user) {
  if (user) reinterpret_cast<TMainForm*>(user)->_OnBridgeUpdated();
}

// May be called from any thread. The caller must not hold the bridge's lock: _RebuildRows takes it
// on the GUI thread while the caller waits here for that rebuild.
void TMainForm::_OnBridgeUpdated() {
  if (std::this_thread::get_id() == _GuiThreadID) {
    _RebuildRows();
    return;
  }
  // The bridge's thread waits until the rows are rebuilt, unless the
  // bridge is being stopped meanwhile.
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  // Shared, because the waiting thread may leave early when the bridge stops; the queued call must
  // still find a valid mutex and flag if it runs later.
  auto done = std::make_shared<Done>();
  QMetaObject::invokeMethod(this, [this, done] {
    _RebuildRows();
    std::lock_guard lk(done->mu);
    done->done = true;
    done->cv.notify_all();
  }, Qt::QueuedConnection);
  // Nobody signals the condition when _BridgeStopping is set, so the wait wakes every 50 ms to
  // look at the flag itself.
  std::unique_lock lk(done->mu);
  while (!done->done && !_BridgeStopping) done->cv.wait_for(lk, std::chrono::milliseconds(50));
}

// Builds _Rows from nothing: each record that passes the bridge's filter is put at its sorted
// place. The lock spans count, filter and comparisons, so the record numbers all belong to one
// state of the bridge.
void TMainForm::_RebuildRows() {
  CheckBridge(__LINE__);
  _Bridge->Lock();
  _Model->Reset([this] {
    _Rows.clear();
    const int n = _Bridge->GetRecordCount();
    for (int i = 0; i < n; ++i)
      if (_Bridge->IsRecordShown(static_cast<unsigned>(i))) _InsertRowSorted(i);
  });
  _Bridge->Unlock();
  _ApplyColumnWidths();
  _RedrawList();
  _UpdateStatusBar();
}

// Walks to the first row that the new record must precede. Equal records do not end the walk, so
// they keep the bridge's order in both directions: values 5, 3, 5 give rows 1, 0, 2 ascending and
// 0, 2, 1 descending. The sort column is an id, not a view position.
void TMainForm::_InsertRowSorted(int i) {
  auto it = _Rows.begin();
  for (; it != _Rows.end(); ++it) {
    const int c = _Bridge->CompareRecords(_SortColumn, static_cast<unsigned>(i), static_cast<unsigned>(*it));
    if (_SortDescending ? c > 0 : c < 0) break;
  }
  _Rows.insert(it, i);
}

void TMainForm::_UpdateAutoRefreshMenu() {
  CheckBridge(__LINE__);
  _MI_View_AutoRefresh->setChecked(!_Bridge->IsFrozen());
}

void TMainForm::_UpdateStatusBar() {
  CheckGuiThread(__LINE__);
  if (!_Bridge) {
    _StatusPanel0->clear();
    _StatusPanel1->setText(Q(_MonTypeTitle));
    return;
  }
  _Bridge->Lock();
  const int total = _Bridge->GetRecordCount();
  _Bridge->Unlock();
  // The first number counts the rows shown, the second all records: 3 of 10 when the filter hides
  // seven.
  _StatusPanel0->setText(QString::fromUtf8("項目数: %1件（%2件中）").arg(_Rows.size()).arg(total));
  _StatusPanel1->setText(Q(_MonTypeTitle) + QString::fromUtf8(_Bridge->IsActive() ? "監視は実行中です。" : "監視は停止しています。"));
}

void TMainForm::_ShowError(const QString& text) {
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kStatusViewTitle), text, QMessageBox::NoButton, this);
  box.addButton(QMessageBox::Ok)->setObjectName("btnOK");
  box.exec();
}

void TMainForm::_ShowInfo(const QString& text) {
  QMessageBox box(QMessageBox::Information, QString::fromUtf8(kStatusViewTitle), text, QMessageBox::NoButton, this);
  box.addButton(QMessageBox::Ok)->setObjectName("btnOK");
  box.exec();
}

void TMainForm::_RedrawList() { _Model->Repaint(); }

void TMainForm::_RebuildListColumns() {
  _ListView->setUpdatesEnabled(false);
  // The change is empty because the callers have already altered _Columns or _ColumnOrder; the
  // reset makes the view ask for column count and titles again.
  _Model->Reset([] {});
  _ApplyColumnWidths();
  _ListView->setUpdatesEnabled(true);
}

void TMainForm::_ApplyColumnWidths() {
  QHeaderView* h = _ListView->horizontalHeader();
  const int defaultWidth = korv::statusview::ColumnData{}.width;
  // resizeSection raises sectionResized at once, and without this flag its handler would store
  // these widths as the operator's.
  _Applying = true;
  for (int k = 0; k < _Model->columnCount(); ++k) {
    const int id = _ListColumnToColumnId(k);
    if (id < 0) continue;
    // A column never sized is the fit's: as narrow as can be, so that the
    // fitter makes it as wide as its title and rows, no wider.
    h->resizeSection(k, _Columns[id].width == defaultWidth ? h->minimumSectionSize() : _Columns[id].width);
  }
  _Applying = false;
  _FitSoon();
}

int TMainForm::_WholeWidth(int k) const {
  QHeaderView* h = _ListView->horizontalHeader();
  // The largest of title, cells and minimum: 80, 120 and 30 give 120. The cast is needed since
  // QTableView makes sizeHintForColumn protected, while the base class has it public.
  return std::max({h->sectionSizeHint(k), static_cast<QAbstractItemView*>(_ListView)->sizeHintForColumn(k),
                   h->minimumSectionSize()});
}

void TMainForm::_FitSoon() {
  // One fit serves many requests: resizing ten columns in a row queues a single call.
  if (_FitPending) return;
  _FitPending = true;
  // Once the columns are fitted: the fitter sizes them after the change.
  QMetaObject::invokeMethod(this, [this] {
    // Cleared before the fit, so that a change caused by the fit itself can queue another.
    _FitPending = false;
    _FitWindowToColumns();
  }, Qt::QueuedConnection);
}

void TMainForm::_FitWindowToColumns() {
  QHeaderView* h = _ListView->horizontalHeader();
  if (!_AutoWidth || isMaximized()) return;
  // Every column in view, as far as the screen has room.
  const int frame = width() - _ListView->viewport()->width();
  // Room for the vertical scroll bar is always added, so its appearance covers no column. With
  // columns of 1000, 20 around the viewport and a bar of 15, 1035 is needed.
  const int needed = h->length() + frame + _ListView->verticalScrollBar()->sizeHint().width();
  if (needed <= width()) return;
  const QScreen* screen = this->screen() ? this->screen() : QApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const int outer = frameGeometry().width() - width();
  // The limit is the screen less the window frame: on an area 1000 wide with a frame of 10, the
  // 1035 become 990. The window is only ever widened here, never narrowed.
  const int w = std::min(needed, area.width() - outer);
  if (w <= width()) return;
  resize(w, height());
  QRect g = frameGeometry();
  // The right edge is corrected first and the left one last, so the left edge wins if both cannot
  // fit.
  if (g.right() > area.right()) g.moveRight(area.right());
  if (g.left() < area.left()) g.moveLeft(area.left());
  move(g.topLeft());
}

void TMainForm::resizeEvent(QResizeEvent* e) {
  QMainWindow::resizeEvent(e);
  // Sized by the operator (the window manager's resize): kept from then on.
  if (e->spontaneous() && isVisible()) _AutoWidth = false;
}

// Counts visible columns in display order. With the order {2, 0, 1} and column 0 hidden, position
// 0 gives id 2, position 1 gives id 1 and position 2 gives -1.
int TMainForm::_ListColumnToColumnId(int k) const {
  if (k < 0) return -1;
  for (int id : _ColumnOrder) {
    if (!_Columns[id].visible) continue;
    if (k-- == 0) return id;
  }
  return -1;
}

int TMainForm::_FindColumnByName(const std::string& name) const {
  for (size_t id = 0; id < _Columns.size(); ++id)
    if (_Columns[id].name == name) return static_cast<int>(id);
  return -1;
}

void TMainForm::_ListView_ColumnClick(int k) {
  CheckBridge(__LINE__);
  const int id = _ListColumnToColumnId(k);
  if (!(0 <= id)) AssertionFailed("0 <= virColIndex", kUnit, __LINE__);
  // A second click on the same title turns the direction round; another column starts ascending.
  // As the id is stored, the sort survives reordering or hiding columns.
  if (id == _SortColumn) {
    _SortDescending = !_SortDescending;
  } else {
    _SortColumn = id;
    _SortDescending = false;
  }
  _RebuildRows();
}

void TMainForm::_MI_View_RefreshClick() {
  CheckBridge(__LINE__);
  // A frozen display is frozen anew and not released, so automatic refresh stays off after a
  // manual one. When it is not frozen, the cells are just drawn again.
  if (_Bridge->IsFrozen()) {
    _Bridge->Lock();
    _Bridge->Freeze();
    _Bridge->Unlock();
    _RebuildRows();
  }
  _RedrawList();
  _UpdateStatusBar();
}

void TMainForm::_MI_View_AutoRefreshClick() {
  CheckBridge(__LINE__);
  _Bridge->Lock();
  // The bridge's state decides, not the menu mark, which Qt has already flipped by now;
  // _UpdateAutoRefreshMenu sets the mark from the bridge at the end.
  if (_Bridge->IsFrozen())
    _Bridge->Unfreeze();
  else
    _Bridge->Freeze();
  _Bridge->Unlock();
  _RebuildRows();
  _UpdateAutoRefreshMenu();
}

void TMainForm::_MI_View_SetFilterParamClick() {
  CheckBridge(__LINE__);
  _Bridge->EditFilter();
}

void TMainForm::_MI_View_SetOptionClick() {
  CheckBridge(__LINE__);
  // The widths as shown; one the operator changes there is the operator's.
  std::vector<ColumnData> shown = _Columns;
  QHeaderView* h = _ListView->horizontalHeader();
  for (int k = 0; k < _Model->columnCount(); ++k)
    if (const int id = _ListColumnToColumnId(k); id >= 0) shown[id].width = h->sectionSize(k);
  TViewOptionForm form(this);
  form.SetColumns(shown, _ColumnOrder);
  form.SetShowTargetStateAlways(_ShowTargetStateAlways);
  if (form.exec() != QDialog::Accepted) return;
  // Starts as a copy of the widths on display, so that only a real difference counts as the
  // operator's. An unsized column shown at 140 and returned as 140 stays unsized; returned as 200
  // it is stored as 200.
  std::vector<ColumnData> chosen = shown;
  form.GetColumns(chosen, _ColumnOrder);
  for (size_t id = 0; id < _Columns.size() && id < chosen.size(); ++id) {
    _Columns[id].visible = chosen[id].visible;
    if (chosen[id].width != shown[id].width) _Columns[id].width = chosen[id].width;
  }
  _ShowTargetStateAlways = form.GetShowTargetStateAlways();
  setUpdatesEnabled(false);
  _RebuildListColumns();
  setUpdatesEnabled(true);
  _Bridge->SetOption(kOptionShowStateAlways, _ShowTargetStateAlways);
  _SaveColumnSettings();
  _RebuildRows();
}

void TMainForm::_Edit_Keyword_OnChange() {
  CheckGuiThread(__LINE__);
  if (!_Bridge) return;
  // The string is a temporary that ends with this statement, so the bridge must copy the keyword
  // if it keeps it.
  _Bridge->SetKeyword(_Edit_Keyword->text().toStdString().c_str());
  _RebuildRows();
  _UpdateStatusBar();
}

// Redraws texts and the status bar only; filter and sort order change with _RebuildRows alone.
void TMainForm::_Timer_UpdateListView_OnTimer() {
  if (!_Bridge) return;
  _RedrawList();
  _UpdateStatusBar();
}

// The text is gathered before the path is asked for, so the file holds the rows as they were at
// the click and the bridge is not locked while the dialog is open. It has the visible columns in
// display order and no title line.
void TMainForm::_MI_File_SaveAsClick() {
  CheckBridge(__LINE__);
  std::string text;
  _Bridge->Lock();
  for (int r : _Rows) {
    bool first = true;
    for (int id : _ColumnOrder) {
      if (!_Columns[id].visible) continue;
      if (!first) text += ',';
      first = false;
      // In UTF-8, where no byte of a character is a comma or a quote; the
      // file takes its form once whole.
      const std::string cell = _Bridge->GetCellText(static_cast<unsigned>(r), id);
      // The comma is already written, so an empty cell keeps its place: a, nothing, b gives a,,b.
      if (cell.empty()) continue;
      std::string formatted;
      if (cell.find_first_of(",\"\r\n") == std::string::npos) {
        formatted = cell;
      } else {
        // A quote inside is doubled and the whole put in quotes: a"b becomes "a""b".
        formatted = "\"";
        for (char c : cell) formatted += c == '"' ? std::string("\"\"") : std::string(1, c);
        formatted += "\"";
      }
      // The limit counts bytes after quoting: 4093 plain bytes with one comma become 4095 and fit,
      // one more does not.
      if (formatted.size() <= 4095) text += formatted;  // a field too long for the writer stays empty
    }
    text += "\r\n";
  }
  _Bridge->Unlock();
  const QString path = AskSavePath ? AskSavePath() : QString();
  if (path.isEmpty()) return;
  const std::string p = path.toStdString();
  // An existing file is emptied at once, before the text is written.
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    DbgPrintf("failed to open target file. (errno:%d, path:%s)", errno, p.c_str());
    _ShowError(QString::fromUtf8("ファイル %1 を作成できませんでした。").arg(path));
    return;
  }
  text = korv::codec::StoredText(text);
  const ssize_t n = ::write(fd, text.data(), text.size());
  // Kept before close, which may set errno itself.
  const int err = errno;
  ::close(fd);
  // A short write counts as a failure too, and the size compared is that of the converted text.
  if (n != static_cast<ssize_t>(text.size())) {
    DbgPrintf("failed to write CSV data to file. (errno:%d, path:%s)", err, p.c_str());
    _ShowError(QString::fromUtf8("ファイル %1 を作成できませんでした。").arg(path));
    return;
  }
  _ShowInfo(QString::fromUtf8("ファイル %1 を作成しました。").arg(path));
}

}  // namespace korv::statusview
