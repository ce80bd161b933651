// Hold and resume of message monitoring.
#include "korv/msgmonwin/Change.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdlib>
#include <cstring>

#include "korv/forms/dialogs.h"
#include "korv/mondlg/grouplock.h"
#include "korv/mondlg/qtext.h"
#include "korv/msgmonwin/Msgmon.h"
#include "korvdat.h"
#include "korvstrings.h"
#include "msgmonhold.h"

using korv::mondlg::Q;

namespace {

// Item data slot where a row of the held-event list keeps the address of its KorHoldEventInfo.
// FillHeldEvents writes it and RowRecord reads it back.
constexpr int kRecordRole = Qt::UserRole + 1;
// Longest names, in bytes, that fit the fixed arrays of KorHoldEventInfo with one byte left for
// the terminating zero.
constexpr size_t kLogMax = sizeof(KorHoldEventInfo::LogName) - 1;
constexpr size_t kSourceMax = sizeof(KorHoldEventInfo::SourceName) - 1;

QString U(const char* s) { return QString::fromUtf8(s); }

// Extended selection matters here: the hold and release methods work on the set of selected rows,
// and AllSelected compares that set with the row count. The custom context menu policy makes the
// lists emit the signal that Build connects to the popup menus.
QTreeWidget* NewList(QWidget* parent, const char* name, const QStringList& headers) {
  auto* t = new QTreeWidget(parent);
  t->setObjectName(name);
  t->setRootIsDecorated(false);
  t->setSelectionMode(QAbstractItemView::ExtendedSelection);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  t->setHeaderLabels(headers);
  t->setContextMenuPolicy(Qt::CustomContextMenu);
  return t;
}

// A push button inside a QDialog is auto-default unless told otherwise, so Enter in a field such
// as the source combo box could press one. Turning that off leaves Enter to a button made default
// explicitly, as btnOk is in TfmSourceList.
QPushButton* NewButton(QWidget* parent, const char* name, const char* text) {
  auto* b = new QPushButton(U(text), parent);
  b->setObjectName(name);
  b->setAutoDefault(false);
  return b;
}

// Any name other than Application and Security gets the System label, so callers must rule out
// unknown logs themselves where that matters.
QString LogLabel(const char* log) {
  if (std::strcmp(log, "Application") == 0) return U("アプリケーション");
  if (std::strcmp(log, "Security") == 0) return U("セキュリティ");
  return U("システム");
}

// The type value counts only when TypeGiven is set; without it the record covers all types. A
// given value outside 1, 2, 4, 8 and 16 is also shown as 全て.
QString TypeLabel(const KorHoldEventInfo& r) {
  if (!r.TypeGiven) return U("全て");
  switch (r.EventType) {
    case 1: return U("エラー");
    case 2: return U("警告");
    case 4: return U("情報");
    case 8: return U("成功の監査");
    case 16: return U("失敗の監査");
    default: return U("全て");
  }
}

// Rows move between the two file lists with their text.
void MoveSelected(QTreeWidget* from, QTreeWidget* to, bool all) {
  // Going from the last row down keeps the indexes still to be visited valid after a delete. New
  // rows are appended to the target, so selected rows A, B, C arrive there as C, B, A.
  for (int i = from->topLevelItemCount() - 1; i >= 0; --i) {
    QTreeWidgetItem* row = from->topLevelItem(i);
    if (!all && !row->isSelected()) continue;
    row->setSelected(false);
    auto* moved = new QTreeWidgetItem(to);
    moved->setText(0, row->text(0));
    delete row;
  }
}

// Builds the list argument for the hold and release calls from the selected rows, joined by
// KorvCommaText. With nothing selected the result is an empty string.
std::string FileNames(QTreeWidget* list) {
  std::vector<std::string> names;
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->isSelected()) names.push_back(list->topLevelItem(i)->text(0).toStdString());
  return names.empty() ? std::string() : KorvCommaText(names);
}

// An empty list does not count as fully selected, otherwise 0 == 0 would turn a call with no rows
// into an operation on everything.
bool AllSelected(QTreeWidget* list) {
  return list->topLevelItemCount() > 0 && list->selectedItems().size() == list->topLevelItemCount();
}

}  // namespace

// Creates the widgets but loads no data; that waits for the first showEvent. StartPage is read
// there too, so a caller has to set it before showing the dialog.
TfmChange::TfmChange(QWidget* owner) : QDialog(owner) {
  setObjectName("fmChange");
  setWindowTitle(U("監視の抑止と再開"));
  Build();
}

// The rows hold plain addresses, so the records must be freed by hand. The list widget still
// exists at this point, because Qt deletes child widgets in the base class destructor, after this
// body has run.
TfmChange::~TfmChange() { ClearHeldEvents(); }

// Builds the controls for one event log. The lambdas below keep a reference to the block, so it
// must live as long as the dialog, and the log pointer is stored without a copy, so it must stay
// valid as well; Build passes members and string literals.
void TfmChange::BuildBlock(Block& b, QWidget* parent, const char* log, const char* name, const char* caption) {
  b.log = log;
  auto* box = new QVBoxLayout;
  const std::string n(name);
  b.chkLog = new QCheckBox(U(caption), parent);
  b.chkLog->setObjectName(QString::fromStdString("chk" + n));
  box->addWidget(b.chkLog);
  b.pnlSrc = new QWidget(parent);
  b.pnlSrc->setObjectName(QString::fromStdString("pnl" + n + "Src"));
  // Radio buttons exclude each other within one parent widget. A panel per block therefore lets
  // each log have its own choice between all sources and named ones.
  auto* src = new QHBoxLayout(b.pnlSrc);
  b.optSrcAll = new QRadioButton(U("全て"), b.pnlSrc);
  b.optSrcAll->setObjectName(QString::fromStdString("optSrcAll_" + n));
  b.optSrcAll->setChecked(true);
  b.optSrcSpec = new QRadioButton(U("個別に指定"), b.pnlSrc);
  b.optSrcSpec->setObjectName(QString::fromStdString("optSrcSpec_" + n));
  b.cmbSrc = new QComboBox(b.pnlSrc);
  b.cmbSrc->setObjectName(QString::fromStdString("cmb" + n + "Src"));
  b.cmbSrc->setEditable(true);
  b.cmbSrc->setInsertPolicy(QComboBox::NoInsert);
  b.cmbSrc->setMinimumWidth(180);
  b.btnSrcSel = NewButton(b.pnlSrc, ("btnSrcSel_" + n).c_str(), "ソースの選択");
  for (QWidget* w : std::initializer_list<QWidget*>{b.optSrcAll, b.optSrcSpec, b.cmbSrc, b.btnSrcSel}) src->addWidget(w);
  box->addWidget(b.pnlSrc);
  b.pnlInfo = new QWidget(parent);
  b.pnlInfo->setObjectName(QString::fromStdString("pnl" + n + "Info"));
  auto* info = new QHBoxLayout(b.pnlInfo);
  b.chkInfoAll = new QCheckBox(U("全て"), b.pnlInfo);
  b.chkInfoAll->setObjectName(QString::fromStdString("chkInfoAll_" + n));
  info->addWidget(b.chkInfoAll);
  // The order of these two arrays fixes the meaning of chkTypes[i]: information, warning, error,
  // success audit, failure audit. kTypes in btnToHoldEventClick must follow the same order, or a
  // tick would hold a different type.
  const char* names[5] = {"chkInfoInfo_", "chkInfoAlarm_", "chkInfoError_", "chkInfoSuccess_", "chkInfoFail_"};
  const char* texts[5] = {"情報", "警告", "エラー", "成功の監査", "失敗の監査"};
  for (int i = 0; i < 5; ++i) {
    b.chkTypes[i] = new QCheckBox(U(texts[i]), b.pnlInfo);
    b.chkTypes[i]->setObjectName(QString::fromStdString(names[i] + n));
    info->addWidget(b.chkTypes[i]);
  }
  box->addWidget(b.pnlInfo);
  // The parent must already have a QVBoxLayout when this runs; Build installs it on the page
  // before the first BuildBlock call.
  static_cast<QVBoxLayout*>(parent->layout())->addLayout(box);
  auto rules = [this, &b] { BlockClick(b); };
  // clicked is emitted for user actions and not for setChecked, so code that changes these boxes
  // has to call BlockClick itself to refresh the enabled state.
  connect(b.chkLog, &QCheckBox::clicked, this, rules);
  connect(b.optSrcAll, &QRadioButton::clicked, this, rules);
  connect(b.optSrcSpec, &QRadioButton::clicked, this, rules);
  connect(b.chkInfoAll, &QCheckBox::clicked, this, rules);
  connect(b.btnSrcSel, &QPushButton::clicked, this, [this, &b] { SourceSelect(b); });
}

void TfmChange::Build() {
  auto* root = new QVBoxLayout(this);
  PageMonList = new QTabWidget(this);
  PageMonList->setObjectName("PageMonList");
  tabFileMsg = new QWidget(PageMonList);
  tabFileMsg->setObjectName("tabFileMsg");
  tabEvent = new QWidget(PageMonList);
  tabEvent->setObjectName("tabEvent");
  tabEventHold = new QWidget(PageMonList);
  tabEventHold->setObjectName("tabEventHold");
  PageMonList->addTab(tabFileMsg, U("ﾒｯｾｰｼﾞ監視"));
  PageMonList->addTab(tabEvent, U("ｲﾍﾞﾝﾄﾛｸﾞ監視"));
  // This page has the same caption as the one before. showEvent and ShowEventPage keep one of the
  // two hidden, so the user sees a single event tab whose content is exchanged.
  PageMonList->addTab(tabEventHold, U("ｲﾍﾞﾝﾄﾛｸﾞ監視"));
  root->addWidget(PageMonList);

  // Watched files: held above, watched below.
  auto* files = new QVBoxLayout(tabFileMsg);
  lvHoldFile = NewList(tabFileMsg, "lvHoldFile", {U("ファイル名")});
  files->addWidget(BuddyLabel(U("監視抑止中のﾌｧｲﾙ(&H):"), lvHoldFile, tabFileMsg));
  files->addWidget(lvHoldFile);
  auto* moves = new QHBoxLayout;
  btnAllHold = NewButton(tabFileMsg, "btnAllHold", "全て抑止");
  btnHold = NewButton(tabFileMsg, "btnHold", "↑");
  btnRelease = NewButton(tabFileMsg, "btnRelease", "↓");
  btnAllRelease = NewButton(tabFileMsg, "btnAllRelease", "全て監視");
  for (QPushButton* b : {btnAllHold, btnHold, btnRelease, btnAllRelease}) moves->addWidget(b);
  files->addLayout(moves);
  lvReleaseFile = NewList(tabFileMsg, "lvReleaseFile", {U("ファイル名")});
  files->addWidget(BuddyLabel(U("現在監視中のﾌｧｲﾙ(&R):"), lvReleaseFile, tabFileMsg));
  files->addWidget(lvReleaseFile);
  // The menus are named after the list they do not belong to in name order: releaseMenu opens on
  // lvReleaseFile, the watched files, and so offers holding; holdMenu opens on lvHoldFile and
  // offers release.
  auto* releaseMenu = new QMenu(this);
  pmnuHold = releaseMenu->addAction(U("抑止する"));
  pmnuHold->setObjectName("pmnuHold");
  pmnuAllHold = releaseMenu->addAction(U("全て抑止する"));
  pmnuAllHold->setObjectName("pmnuAllHold");
  auto* holdMenu = new QMenu(this);
  pmnuRelease = holdMenu->addAction(U("監視する"));
  pmnuRelease->setObjectName("pmnuRelease");
  pmnuAllRelease = holdMenu->addAction(U("全て監視する"));
  pmnuAllRelease->setObjectName("pmnuAllRelease");

  // Held events.
  auto* held = new QVBoxLayout(tabEvent);
  lvHoldEvent = NewList(tabEvent, "lvHoldEvent", {U("イベントログ種別"), U("イベントソース名"), U("イベント種類")});
  lvHoldEvent->setColumnWidth(0, 130);
  lvHoldEvent->setColumnWidth(1, 200);
  held->addWidget(BuddyLabel(U("監視抑止中のｲﾍﾞﾝﾄ(&H):"), lvHoldEvent, tabEvent));
  held->addWidget(lvHoldEvent);
  auto* heldRow = new QHBoxLayout;
  btnEvRelease = NewButton(tabEvent, "btnEvRelease", "抑止解除");
  btnAllEvRelease = NewButton(tabEvent, "btnAllEvRelease", "全て抑止解除");
  btnToHoldSet = NewButton(tabEvent, "btnToHoldSet", "抑止設定画面の表示");
  heldRow->addWidget(btnEvRelease);
  heldRow->addWidget(btnAllEvRelease);
  heldRow->addStretch();
  heldRow->addWidget(btnToHoldSet);
  held->addLayout(heldRow);
  auto* eventMenu = new QMenu(this);
  pmnuEvRelease = eventMenu->addAction(U("抑止解除"));
  pmnuEvRelease->setObjectName("pmnuEvRelease");
  pmnuAllEvRelease = eventMenu->addAction(U("全て抑止解除"));
  pmnuAllEvRelease->setObjectName("pmnuAllEvRelease");

  // New event holds.
  new QVBoxLayout(tabEventHold);
  BuildBlock(Appli, tabEventHold, "Application", "Appli", "アプリケーション:");
  BuildBlock(Security, tabEventHold, "Security", "Security", "セキュリティ:");
  BuildBlock(System, tabEventHold, "System", "System", "システム:");
  auto* holdRow = new QHBoxLayout;
  btnToHoldEvent = NewButton(tabEventHold, "btnToHoldEvent", "抑止する");
  btnToHoldList = NewButton(tabEventHold, "btnToHoldList", "抑止イベント一覧の表示");
  holdRow->addWidget(btnToHoldEvent);
  holdRow->addStretch();
  holdRow->addWidget(btnToHoldList);
  static_cast<QVBoxLayout*>(tabEventHold->layout())->addLayout(holdRow);

  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  btnClose = NewButton(this, "btnClose", "閉じる(&C)");
  bottom->addWidget(btnClose);
  root->addLayout(bottom);

  // Holds and releases take effect as soon as their buttons are used, so closing has nothing left
  // to save or discard.
  connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnHold, &QPushButton::clicked, this, [this] { HoldFiles(); });
  connect(pmnuHold, &QAction::triggered, this, [this] { HoldFiles(); });
  // A double click acts on the whole current selection through HoldFiles, not just on the row
  // under the pointer.
  connect(lvReleaseFile, &QTreeWidget::itemDoubleClicked, this, [this] { HoldFiles(); });
  connect(btnAllHold, &QPushButton::clicked, this, [this] { HoldAllFiles(); });
  connect(pmnuAllHold, &QAction::triggered, this, [this] { HoldAllFiles(); });
  connect(btnRelease, &QPushButton::clicked, this, [this] { ReleaseFiles(); });
  connect(pmnuRelease, &QAction::triggered, this, [this] { ReleaseFiles(); });
  connect(lvHoldFile, &QTreeWidget::itemDoubleClicked, this, [this] { ReleaseFiles(); });
  connect(btnAllRelease, &QPushButton::clicked, this, [this] { ReleaseAllFiles(); });
  connect(pmnuAllRelease, &QAction::triggered, this, [this] { ReleaseAllFiles(); });
  connect(btnEvRelease, &QPushButton::clicked, this, [this] { ReleaseEvents(); });
  connect(pmnuEvRelease, &QAction::triggered, this, [this] { ReleaseEvents(); });
  connect(lvHoldEvent, &QTreeWidget::itemDoubleClicked, this, [this] { ReleaseEvents(); });
  connect(btnAllEvRelease, &QPushButton::clicked, this, [this] { ReleaseAllEvents(); });
  connect(pmnuAllEvRelease, &QAction::triggered, this, [this] { ReleaseAllEvents(); });
  connect(btnToHoldSet, &QPushButton::clicked, this, [this] { ShowEventPage(tabEventHold); });
  connect(btnToHoldList, &QPushButton::clicked, this, [this] { ShowEventPage(tabEvent); });
  connect(btnToHoldEvent, &QPushButton::clicked, this, [this] { btnToHoldEventClick(); });
  // The selection signals keep buttons and menu actions in step with the rows. Moving a row
  // deselects it first, so these handlers also run in the middle of a move and must cope with
  // half-moved lists.
  for (QTreeWidget* t : {lvHoldFile, lvReleaseFile})
    connect(t, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateFileControls(); });
  connect(lvHoldEvent, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateHeldEventControls(); });
  // For a scroll area the requested position is in viewport coordinates, so it is the viewport
  // that maps it to the screen; mapping from the tree itself would be off by the header height.
  connect(lvReleaseFile, &QWidget::customContextMenuRequested, this, [this, releaseMenu](const QPoint& p) {
    UpdateFileControls();
    releaseMenu->popup(lvReleaseFile->viewport()->mapToGlobal(p));
  });
  connect(lvHoldFile, &QWidget::customContextMenuRequested, this, [this, holdMenu](const QPoint& p) {
    UpdateFileControls();
    holdMenu->popup(lvHoldFile->viewport()->mapToGlobal(p));
  });
  connect(lvHoldEvent, &QWidget::customContextMenuRequested, this, [this, eventMenu](const QPoint& p) {
    UpdateHeldEventControls();
    eventMenu->popup(lvHoldEvent->viewport()->mapToGlobal(p));
  });
  // Each list has its own slot for sort column and direction: 0 for held files, 1 for watched
  // files, 2 for held events. The lambda captures index by value, since the variable changes on
  // the next pass and is gone after Build.
  int index = 0;
  for (QTreeWidget* t : {lvHoldFile, lvReleaseFile, lvHoldEvent}) {
    connect(t->header(), &QHeaderView::sectionClicked, this, [this, t, index](int column) {
      SortTreeByColumn(t, column, sortColumn_[index], ascending_[index]);
    });
    ++index;
  }
}

void TfmChange::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A dialog can be shown more than once. Loading again would append the files and the combo box
  // entries a second time.
  if (shownOnce_) return;
  shownOnce_ = true;
  // The service state is read once and kept. It gates the hold and release methods and the
  // enabling of their controls for as long as this dialog object lives.
  running_ = IsServiceActive();
  // A failure to read the event sources is reported but does not stop the dialog: files and held
  // events still load, and source names can be typed into the editable combo boxes.
  try {
    eventLog_.LoadEventSources();
  } catch (const std::exception& e) {
    ShowWarningMessage(QString::fromUtf8(e.what()));
  }
  // The rows take a copy of the file name, so the whole chain can be freed right after the loop.
  KorMsgMonFile* files = KorGetAllMsgMonFile();
  for (KorMsgMonFile* f = files; f; f = f->Next) {
    auto* row = new QTreeWidgetItem(isKORMsgmonFileHold(f) ? lvHoldFile : lvReleaseFile);
    row->setText(0, QString::fromUtf8(f->FileName));
  }
  FreeAllMsgMonFile(files);
  FillHeldEvents();
  for (Block* b : {&Appli, &Security, &System}) {
    for (const auto& s : eventLog_.ListOf(b->log).Items())
      if (s) b->cmbSrc->addItem(Q(s->SourceName));
    // An empty combo box selects the first item added to it. Resetting the index and the text
    // leaves the field blank, so that no source is named before the user chooses one.
    b->cmbSrc->setCurrentIndex(-1);
    b->cmbSrc->setEditText(QString());
  }
  UpdateFileControls();
  // The dialog starts with the list of held events as its event page; the page for new holds
  // appears through ShowEventPage.
  PageMonList->setTabVisible(PageMonList->indexOf(tabEventHold), false);
  if (StartPage == 1) {
    PageMonList->setCurrentWidget(tabEvent);
  } else {
    PageMonList->setCurrentWidget(tabFileMsg);
  }
  UpdateHeldEventControls();
  UpdateControls();
}

// Swaps the two event pages. The new page is made visible and current before the other one is
// hidden, because hiding the current tab first would make Qt pick some other tab, possibly the
// file page.
void TfmChange::ShowEventPage(QWidget* page) {
  QWidget* other = page == tabEvent ? tabEventHold : tabEvent;
  PageMonList->setTabVisible(PageMonList->indexOf(page), true);
  PageMonList->setCurrentWidget(page);
  PageMonList->setTabVisible(PageMonList->indexOf(other), false);
  if (page == tabEvent)
    UpdateHeldEventControls();
  else
    UpdateControls();
}

// Single-direction actions need a selection, the "all" actions need at least one row, and both
// need the running service. An empty list is disabled as a whole. Call this after any change to
// the rows of either file list.
void TfmChange::UpdateFileControls() {
  const bool r = running_;
  lvHoldFile->setEnabled(r && lvHoldFile->topLevelItemCount() > 0);
  lvReleaseFile->setEnabled(r && lvReleaseFile->topLevelItemCount() > 0);
  const bool canHoldAll = r && lvReleaseFile->topLevelItemCount() > 0;
  const bool canHold = r && !lvReleaseFile->selectedItems().isEmpty();
  const bool canRelease = r && !lvHoldFile->selectedItems().isEmpty();
  const bool canReleaseAll = r && lvHoldFile->topLevelItemCount() > 0;
  btnAllHold->setEnabled(canHoldAll);
  pmnuAllHold->setEnabled(canHoldAll);
  btnHold->setEnabled(canHold);
  pmnuHold->setEnabled(canHold);
  btnRelease->setEnabled(canRelease);
  pmnuRelease->setEnabled(canRelease);
  btnAllRelease->setEnabled(canReleaseAll);
  pmnuAllRelease->setEnabled(canReleaseAll);
}

// The rows move only after the hold call succeeds, so on failure both lists and the selection stay
// as they were. The call takes either names with 0 or, in HoldAllFiles, a null pointer with 1 for
// all files.
void TfmChange::HoldFiles() {
  if (!running_ || lvReleaseFile->selectedItems().isEmpty()) return;
  // Every row chosen: every watched file, also those the list missed.
  if (AllSelected(lvReleaseFile)) return HoldAllFiles();
  if (!KORMsgmonFileHold(FileNames(lvReleaseFile).c_str(), 0)) {
    ShowWarningMessage(U("監視抑止に失敗しました"));
    return;
  }
  MoveSelected(lvReleaseFile, lvHoldFile, false);
  UpdateFileControls();
}

// Needs no selection, as no names are passed on. All rows of the watched list then move over,
// whether selected or not.
void TfmChange::HoldAllFiles() {
  if (!running_) return;
  if (!KORMsgmonFileHold(nullptr, 1)) {
    ShowWarningMessage(U("監視抑止に失敗しました"));
    return;
  }
  MoveSelected(lvReleaseFile, lvHoldFile, true);
  UpdateFileControls();
}

// Mirror of HoldFiles: a complete selection is passed on as "all", a partial one by name, and rows
// return to the watched list only on success.
void TfmChange::ReleaseFiles() {
  if (!running_ || lvHoldFile->selectedItems().isEmpty()) return;
  if (AllSelected(lvHoldFile)) return ReleaseAllFiles();
  if (!KORMsgmonFileRelease(FileNames(lvHoldFile).c_str(), 0)) {
    ShowWarningMessage(U("監視再開に失敗しました"));
    return;
  }
  MoveSelected(lvHoldFile, lvReleaseFile, false);
  UpdateFileControls();
}

void TfmChange::ReleaseAllFiles() {
  if (!running_) return;
  if (!KORMsgmonFileRelease(nullptr, 1)) {
    ShowWarningMessage(U("監視再開に失敗しました"));
    return;
  }
  MoveSelected(lvHoldFile, lvReleaseFile, true);
  UpdateFileControls();
}

// The address was stored as quintptr, an integer wide enough for a pointer. A null row, or one
// without stored data, yields a null pointer, since an absent QVariant value converts to 0.
KorHoldEventInfo* TfmChange::RowRecord(QTreeWidgetItem* row) {
  return row ? reinterpret_cast<KorHoldEventInfo*>(row->data(0, kRecordRole).value<quintptr>()) : nullptr;
}

// The only place that empties the list together with its records. Clearing the widget alone would
// lose the addresses and leak them. The null check covers a call made before the list exists.
void TfmChange::ClearHeldEvents() {
  if (!lvHoldEvent) return;
  for (int i = 0; i < lvHoldEvent->topLevelItemCount(); ++i)
    if (KorHoldEventInfo* r = RowRecord(lvHoldEvent->topLevelItem(i))) FreeHoldEventInfo(r);
  lvHoldEvent->clear();
}

// Rebuilds the list from the stored holds. Each loaded record ends in one of two ways: a row takes
// ownership of it, marked in carried, or it is freed at the end.
void TfmChange::FillHeldEvents() {
  ClearHeldEvents();
  KorHoldEventInfo* list = LoadAllMonHoldEventInfo();
  std::vector<KorHoldEventInfo*> records;
  // The addresses are collected first because the chain is cut below, when each Next is set to
  // null.
  for (KorHoldEventInfo* r = list; r; r = r->Next) records.push_back(r);
  auto add = [this](KorHoldEventInfo* r, const QString& log, const QString& source, const QString& type) {
    auto* row = new QTreeWidgetItem(lvHoldEvent);
    row->setText(0, log);
    row->setText(1, source);
    row->setText(2, type);
    row->setData(0, kRecordRole, QVariant::fromValue(reinterpret_cast<quintptr>(r)));
  };
  std::vector<bool> carried(records.size(), false);
  for (size_t i = 0; i < records.size(); ++i) {
    KorHoldEventInfo* r = records[i];
    // A record that names neither log, source nor type covers everything and makes the others
    // redundant. For example, with such a record second of three, the row of the first is dropped
    // again, the third is never added, and only carried[1] is true, so records 0 and 2 are freed.
    if (!r->LogGiven && !r->SourceGiven && !r->TypeGiven) {
      // Everything is held: one row says so.
      lvHoldEvent->clear();
      std::fill(carried.begin(), carried.end(), false);
      add(r, U("全て"), U("全て"), U("全て"));
      carried[i] = true;
      break;
    }
    add(r, r->LogGiven ? LogLabel(r->LogName) : U("全て"), r->SourceGiven ? QString::fromUtf8(r->SourceName) : U("全て"),
        TypeLabel(*r));
    carried[i] = true;
  }
  // Cutting Next makes each record stand alone, so a row's record can later be freed without
  // touching its former neighbours.
  for (size_t i = 0; i < records.size(); ++i) {
    records[i]->Next = nullptr;
    if (!carried[i]) FreeHoldEventInfo(records[i]);
  }
}

void TfmChange::UpdateHeldEventControls() {
  const bool r = running_;
  const bool sel = r && !lvHoldEvent->selectedItems().isEmpty();
  const bool rows = r && lvHoldEvent->topLevelItemCount() > 0;
  btnEvRelease->setEnabled(sel);
  pmnuEvRelease->setEnabled(sel);
  btnAllEvRelease->setEnabled(rows);
  pmnuAllEvRelease->setEnabled(rows);
  lvHoldEvent->setEnabled(rows);
}

// Releases the selected holds. The rows and their records are removed while the request list is
// built, before the service is asked; a refused request is therefore followed by a full reload.
void TfmChange::ReleaseEvents() {
  if (!running_ || lvHoldEvent->selectedItems().isEmpty()) return;
  if (AllSelected(lvHoldEvent)) return ReleaseAllEvents();
  if (!ShowConfirmMessage(U("抑止を解除してもよいですか？"), false)) return;
  KorHoldEventInfo* head = nullptr;
  // tail points at the link to fill next, first head and then the Next of the last record, so
  // appending needs no special case for the first one.
  KorHoldEventInfo** tail = &head;
  for (int i = lvHoldEvent->topLevelItemCount() - 1; i >= 0; --i) {
    QTreeWidgetItem* row = lvHoldEvent->topLevelItem(i);
    if (!row->isSelected()) continue;
    KorHoldEventInfo* held = RowRecord(row);
    // The request gets its own copy of the record, because the one owned by the row is freed in
    // this same pass. calloc leaves Next null, which ends the chain.
    auto* r = static_cast<KorHoldEventInfo*>(std::calloc(1, sizeof(KorHoldEventInfo)));
    if (held && r) {
      r->LogGiven = held->LogGiven;
      std::memcpy(r->LogName, held->LogName, sizeof r->LogName);
      r->SourceGiven = held->SourceGiven;
      std::memcpy(r->SourceName, held->SourceName, sizeof r->SourceName);
      r->TypeGiven = held->TypeGiven;
      r->EventType = held->EventType;
      *tail = r;
      tail = &r->Next;
    } else {
      std::free(r);
    }
    row->setSelected(false);
    if (held) FreeHoldEventInfo(held);
    delete row;
  }
  if (!KorEventMonRelease(head, 0)) {
    ShowWarningMessage(U("監視再開に失敗しました"));
    // The rows are already gone from the view although the holds may still exist, so the list is
    // read again.
    FillHeldEvents();
  }
  FreeAllMonHoldEventInfo(head);
  UpdateHeldEventControls();
}

// Unlike ReleaseEvents, this leaves the rows alone until the call has succeeded, so a failure
// needs no reload.
void TfmChange::ReleaseAllEvents() {
  if (!running_) return;
  if (!ShowConfirmMessage(U("抑止を解除してもよいですか？"), false)) return;
  if (!KorEventMonRelease(nullptr, 1)) {
    ShowWarningMessage(U("監視再開に失敗しました"));
    return;
  }
  ClearHeldEvents();
  UpdateHeldEventControls();
}

// Refreshes the page for new holds. With the service running each block follows its own ticks
// through BlockClick; otherwise both panels of each block are switched off.
void TfmChange::UpdateControls() {
  for (Block* b : {&Appli, &Security, &System}) {
    b->chkLog->setEnabled(running_);
    if (running_) {
      BlockClick(*b);
    } else {
      SetControlsEnabled(b->pnlSrc, false);
      SetControlsEnabled(b->pnlInfo, false);
    }
  }
  btnToHoldEvent->setEnabled(running_);
}

// Works from coarse to fine: both panels follow the log tick, then the parts that do not apply are
// switched off again. With "named sources" unticked the combo box and selection button go grey,
// and with "all types" ticked the five type boxes do. The order matters, since the panel step
// would undo the finer ones.
void TfmChange::BlockClick(Block& b) {
  const bool on = b.chkLog->isChecked() && b.chkLog->isEnabled();
  SetControlsEnabled(b.pnlSrc, on);
  SetControlsEnabled(b.pnlInfo, on);
  if (!on) return;
  const bool named = b.optSrcSpec->isChecked();
  b.cmbSrc->setEnabled(named);
  b.btnSrcSel->setEnabled(named);
  const bool types = !b.chkInfoAll->isChecked() && b.chkInfoAll->isEnabled();
  for (QCheckBox* c : b.chkTypes) c->setEnabled(types);
}

// The chosen names replace whatever was typed. They are joined with a comma, the separator
// btnToHoldEventClick splits on. Accepting with no row selected empties the field, while
// cancelling leaves it alone.
void TfmChange::SourceSelect(Block& b) {
  TfmSourceList dlg(this, b.log, eventLog_);
  if (dlg.exec() != QDialog::Accepted) return;
  b.cmbSrc->setEditText(Q(JoinStrings(dlg.Result, ",")));
}

// Checks the input of all ticked logs before asking for confirmation, so an incomplete entry in
// one log means nothing is held for the others either. It then sends one list covering all of
// them.
void TfmChange::btnToHoldEventClick() {
  if (!running_) return;
  std::vector<Block*> ticked;
  for (Block* b : {&Appli, &Security, &System})
    if (b->chkLog->isChecked()) ticked.push_back(b);
  std::vector<std::pair<Block*, std::vector<std::string>>> sources;
  for (Block* b : ticked) {
    std::vector<std::string> names;
    if (b->optSrcSpec->isChecked()) {
      // toStdString gives UTF-8, so the length limit below counts bytes: a Japanese character
      // usually takes three.
      const std::string text = b->cmbSrc->currentText().toStdString();
      if (korv::mondlg::TrimBlanks(text).empty()) {
        b->cmbSrc->setFocus();
        ShowWarningMessage(U("イベントのソースを指定してください"));
        return;
      }
      SplitString(text, names, ",");
      for (const std::string& p : names)
        if (p.size() > kSourceMax) {
          // The record holds no more; a cut name would hold another source.
          b->cmbSrc->setFocus();
          ShowWarningMessage(U("イベントのソース名は%1バイト以内で指定してください").arg(kSourceMax));
          return;
        }
    } else {
      // The asterisk stands for all sources and leaves SourceGiven at 0 below. An asterisk typed
      // as a name is treated in the same way.
      names.push_back("*");
    }
    if (!b->chkInfoAll->isChecked()) {
      bool any = false;
      for (QCheckBox* c : b->chkTypes) any = any || c->isChecked();
      if (!any) {
        b->chkInfoAll->setFocus();
        ShowWarningMessage(U("イベント種類を指定してください"));
        return;
      }
    }
    sources.emplace_back(b, std::move(names));
  }
  if (!ShowConfirmMessage(U("抑止してもよいですか？"), false)) return;
  // Event type values in the order of chkTypes, matching the labels in TypeLabel: information 4,
  // warning 2, error 1, success audit 8, failure audit 16.
  static constexpr int kTypes[5] = {4, 2, 1, 8, 16};
  KorHoldEventInfo* head = nullptr;
  KorHoldEventInfo** tail = &head;
  // One record is made per pair of source and type. Sources A and B with warning and error ticked
  // give four: A/2, A/1, B/2, B/1. "All types" contributes the single value -1, which leaves
  // TypeGiven at 0, so the same two sources then give two records.
  for (auto& [b, names] : sources) {
    std::vector<int> types;
    if (b->chkInfoAll->isChecked())
      types.push_back(-1);
    else
      for (int i = 0; i < 5; ++i)
        if (b->chkTypes[i]->isChecked()) types.push_back(kTypes[i]);
    // "Application" is the longest of the three log names, so this proves at build time that none
    // of them is cut by the copy below.
    static_assert(sizeof("Application") - 1 <= kLogMax);
    for (const std::string& source : names)
      for (int type : types) {
        // The zeroed memory supplies the terminating zero for both names, as the copies below
        // write at most kLogMax and kSourceMax bytes, and it leaves unset criteria at "not given".
        auto* r = static_cast<KorHoldEventInfo*>(std::calloc(1, sizeof(KorHoldEventInfo)));
        if (!r) continue;
        r->LogGiven = 1;
        std::strncpy(r->LogName, b->log, kLogMax);
        if (source != "*") {
          r->SourceGiven = 1;
          std::memcpy(r->SourceName, source.data(), source.size());
        }
        if (type > 0) {
          r->TypeGiven = 1;
          r->EventType = static_cast<uint16_t>(type);
        }
        *tail = r;
        tail = &r->Next;
      }
  }
  if (KorEventMonHold(head, 0)) {
    ShowInfoMessage(U("監視を抑止しました"));
  } else {
    ShowWarningMessage(U("監視抑止に失敗しました"));
  }
  // The request list belongs to this method and is freed whatever the outcome. The list of held
  // events is then reloaded, so it shows what is stored rather than what was requested.
  FreeAllMonHoldEventInfo(head);
  FillHeldEvents();
}

// Select-all applies to the list that has the focus. A hold or release that follows then takes the
// "all" path, because AllSelected is true. Other keys go on to QDialog, which handles Escape among
// others.
void TfmChange::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::SelectAll)) {
    for (QTreeWidget* t : {lvHoldFile, lvReleaseFile, lvHoldEvent})
      if (t->hasFocus()) {
        t->selectAll();
        if (t == lvHoldEvent)
          UpdateHeldEventControls();
        else
          UpdateFileControls();
        return;
      }
  }
  QDialog::keyPressEvent(event);
}

// Keeps a reference to the caller's event log data, which must outlive this dialog. SourceSelect
// ensures that by passing its own member and running the dialog modally.
TfmSourceList::TfmSourceList(QWidget* owner, std::string logName, TKorvEventLog& eventLog)
    : QDialog(owner), logName_(std::move(logName)), eventLog_(eventLog) {
  setObjectName("fmSourceList");
  setWindowTitle(U("イベントソース一覧"));
  auto* root = new QVBoxLayout(this);
  root->addWidget(new QLabel(U("イベントソース一覧:"), this));
  lvSourceList = NewList(this, "lvSourceList", {U("イベントソース名"), U("イベントログ種別")});
  lvSourceList->setColumnWidth(0, 220);
  root->addWidget(lvSourceList);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnOk = NewButton(this, "btnOk", "OK");
  // NewButton turns auto-default off, so OK has to be made the default explicitly for Enter to
  // press it.
  btnOk->setDefault(true);
  btnCancel = NewButton(this, "btnCancel", "キャンセル");
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  root->addLayout(buttons);
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(lvSourceList->header(), &QHeaderView::sectionClicked, this,
          [this](int column) { SortTreeByColumn(lvSourceList, column, sortColumn_, ascending_); });
}

void TfmSourceList::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The list is filled on each show, so the old rows must go first or the sources would appear
  // twice.
  lvSourceList->clear();
  // LogLabel would label an unknown log as System, so for any other name the list stays empty.
  if (logName_ != "Application" && logName_ != "Security" && logName_ != "System") return;
  const QString label = LogLabel(logName_.c_str());
  for (const auto& s : eventLog_.ListOf(logName_).Items()) {
    if (!s) continue;
    auto* row = new QTreeWidgetItem(lvSourceList);
    row->setText(0, Q(s->SourceName));
    row->setText(1, label);
  }
}

// Result is emptied first, so a second use of the dialog does not add to the earlier choice. It
// follows the order of the rows as currently sorted, and stays empty when none is selected.
void TfmSourceList::btnOkClick() {
  Result.clear();
  for (int i = 0; i < lvSourceList->topLevelItemCount(); ++i)
    if (lvSourceList->topLevelItem(i)->isSelected()) Result.push_back(lvSourceList->topLevelItem(i)->text(0).toStdString());
  accept();
}

void TfmSourceList::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::SelectAll) && lvSourceList->hasFocus()) {
    lvSourceList->selectAll();
    return;
  }
  QDialog::keyPressEvent(event);
}
