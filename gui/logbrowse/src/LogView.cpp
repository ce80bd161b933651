// The log browser's window.
#include "korv/logbrowse/LogView.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScrollBar>
#include <QStatusBar>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <set>

#include "clibutil/qu.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/logdetail.h"
#include "korv/forms/columns.h"
#include "korv/viewdata/logtail.h"
#include "korvdat.h"

namespace fs = std::filesystem;
using namespace korv::logview;

namespace {
// Shows a log file as a two-column list that is reloaded by a timer and narrowed by a word search.
// Data runs from FStore, which holds the lines of the chosen file, through FFilter to lvModel,
// which knows just a row count and asks RowTexts for the text while drawing. After a change the
// handlers keep one order: LoadLogFile, ApplyFilter, InvalidateListView, ListViewScroll. Fatal
// errors go through EndProgram, which returns to its caller, so code that follows a call able to
// end the program tests ended_.
constexpr char kNoMemory[] = "メモリ不足が発生しました";
constexpr char kUnexpected[] = "予期せぬエラーが発生しました";

QString Q(const std::string& s) { return QString::fromStdString(s); }
// Log bytes as text: valid UTF-8 as it is, else CP932.
QString LogText(const std::string& bytes) { return QString::fromStdString(LogTextToUtf8(bytes)); }

bool FileExists(const std::string& p) {
  std::error_code ec;
  return !p.empty() && fs::exists(p, ec);
}

// A status text that names a path of any length: whole where the window
// has room, else shortened in its middle, and whole in its tip.
class PathLabel : public QLabel {
 public:
  // The full text lives in whole_, while the QLabel text is the shortened form, so the path can be
  // shown in full again when the window widens.
  explicit PathLabel(QWidget* parent) : QLabel(parent) {}
  void SetWhole(const QString& text) {
    whole_ = text;
    setToolTip(text);
    Fit();
    // The size hint depends on whole_, so the layout has to be told even when the shortened text
    // happens to stay the same.
    updateGeometry();
  }
  const QString& Whole() const { return whole_; }
  QSize sizeHint() const override {
    QSize s = QLabel::sizeHint();
    // Measured on whole_ and not on the shown text; otherwise a label once shortened would ask for
    // its short width and not grow back. The difference between width() and contentsRect() adds
    // the frame and margins.
    s.setWidth(std::max(s.width(), fontMetrics().horizontalAdvance(whole_) + width() - contentsRect().width() + 2));
    return s;
  }
  QSize minimumSizeHint() const override {
    // The width of one ellipsis is enough, so a long path does not force a minimum width on the
    // window.
    return {std::max(minimumWidth(), fontMetrics().horizontalAdvance(QStringLiteral("…"))),
            QLabel::minimumSizeHint().height()};
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QLabel::resizeEvent(e);
    Fit();
  }

 private:
  void Fit() {
    const QString shown = fontMetrics().elidedText(whole_, Qt::ElideMiddle, contentsRect().width());
    // setText() invalidates the layout, which can lead to another resize and back here; setting
    // the text just on a real change ends that cycle.
    if (shown != text()) setText(shown);
  }
  QString whole_;
};

// Valid for sbarText and sbarPanel1, which the constructor creates as PathLabel. sbarPanel0 is a
// plain QLabel and must not be passed, as the cast is unchecked.
PathLabel* Path(QLabel* l) { return static_cast<PathLabel*>(l); }
}  // namespace

// ---------------------------------------------------------------------------

TLogLineModel::TLogLineModel(TfmLogView* owner) : QAbstractTableModel(owner), owner_(owner) {}

// A valid parent means a row of the list, and rows have no children; this keeps the tree view
// flat.
int TLogLineModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }
int TLogLineModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant TLogLineModel::data(const QModelIndex& index, int role) const {
  // rows_ can be ahead of the filter between a load and the next SetRowCount; RowTexts checks the
  // filter's own count and leaves the texts empty for such rows.
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rows_) return {};
  QString date, content;
  owner_->RowTexts(index.row(), date, content);
  return index.column() == 0 ? date : content;
}

QVariant TLogLineModel::headerData(int section, Qt::Orientation o, int role) const {
  if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return section == 0 ? QStringLiteral("日時") : QStringLiteral("内容");
}

void TLogLineModel::SetRowCount(int rows) {
  // Going from 10 rows to 4 removes rows 4 to 9, and from 4 to 10 inserts the same range. rows_
  // has to change between the begin and end calls, because the view reads rowCount() on both
  // sides.
  if (rows > rows_) {
    beginInsertRows({}, rows_, rows - 1);
    rows_ = rows;
    endInsertRows();
  } else if (rows < rows_) {
    beginRemoveRows({}, rows, rows_ - 1);
    rows_ = rows;
    endRemoveRows();
  }
  // A new search can put other lines into the same row numbers, which inserting or removing at the
  // end does not tell the view.
  if (rows_ > 0) emit dataChanged(index(0, 0), index(rows_ - 1, 1));
}

// ---------------------------------------------------------------------------

TfmLogView::TfmLogView() {
  setObjectName("fmLogView");
  resize(600, 595);
  QFont f(QStringLiteral("ＭＳ Ｐゴシック"));
  f.setPixelSize(12);
  setFont(f);

  auto* central = new QWidget(this);
  auto* v = new QVBoxLayout(central);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  pnlToolbar = new QWidget(central);
  pnlToolbar->setObjectName("pnlToolbar");
  pnlToolbar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* tv = new QVBoxLayout(pnlToolbar);
  auto* row1 = new QHBoxLayout;
  auto* row2 = new QHBoxLayout;
  tv->addLayout(row1);
  tv->addLayout(row2);
  auto* lblType = new QLabel("ﾛｸﾞの種類(&T):", pnlToolbar);
  cbxLogType = new QComboBox(pnlToolbar);
  cbxLogType->setObjectName("cbxLogType");
  cbxLogType->setFixedWidth(289);
  SetBuddy(lblType, cbxLogType);
  btnAutoScroll = new QToolButton(pnlToolbar);
  btnAutoScroll->setObjectName("btnAutoScroll");
  btnAutoScroll->setCheckable(true);
  btnAutoScroll->setText("↓");
  btnAutoScroll->setToolTip("最新のログに自動スクロールする");
  btnAutoUpdate = new QToolButton(pnlToolbar);
  btnAutoUpdate->setObjectName("btnAutoUpdate");
  btnAutoUpdate->setCheckable(true);
  btnAutoUpdate->setText("↻");
  btnAutoUpdate->setToolTip("自動的に最新の情報に更新");
  row1->addWidget(lblType);
  row1->addWidget(cbxLogType);
  row1->addWidget(btnAutoScroll);
  row1->addWidget(btnAutoUpdate);
  row1->addStretch();
  auto* lblFilter = new QLabel("検索ｷｰﾜｰﾄﾞ(&K):", pnlToolbar);
  edtFilter = new QLineEdit(pnlToolbar);
  edtFilter->setObjectName("edtFilter");
  SetBuddy(lblFilter, edtFilter);
  cbxOpe = new QComboBox(pnlToolbar);
  cbxOpe->setObjectName("cbxOpe");
  cbxOpe->addItems({"AND検索", "OR検索", "Not OR検索"});
  cbxOpe->setCurrentIndex(0);
  row2->addWidget(lblFilter);
  row2->addWidget(edtFilter, 1);
  row2->addWidget(cbxOpe);
  v->addWidget(pnlToolbar);

  lvLogView = new QTreeView(central);
  lvLogView->setObjectName("lvLogView");
  lvModel = new TLogLineModel(this);
  // setModel() gives the view a new selection model, so this has to come before the connect to
  // selectionModel() further down.
  lvLogView->setModel(lvModel);
  lvLogView->setRootIsDecorated(false);
  // Lets the view take one row's height for the whole list instead of asking the model for the
  // text of each row, which matters for long logs.
  lvLogView->setUniformRowHeights(true);
  lvLogView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvLogView->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvLogView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvLogView->header()->setSectionsClickable(false);
  lvLogView->header()->setStretchLastSection(false);
  lvLogView->setColumnWidth(0, 120);
  lvLogView->setColumnWidth(1, 800);
  lvLogView->setContextMenuPolicy(Qt::CustomContextMenu);
  // Wheel events arrive at the viewport and not at the tree view itself, so the filter is
  // installed there.
  lvLogView->viewport()->installEventFilter(this);
  v->addWidget(lvLogView, 1);
  setCentralWidget(central);

  sbarText = new PathLabel(this);
  sbarPanel0 = new QLabel(this);
  sbarPanel0->setMinimumWidth(150);
  sbarPanel1 = new PathLabel(this);
  sbarPanel1->setMinimumWidth(50);
  statusBar()->addWidget(sbarText, 1);
  statusBar()->addWidget(sbarPanel0);
  statusBar()->addWidget(sbarPanel1, 1);
  SetSingleText({});

  auto* mFile = menuBar()->addMenu("ファイル(&F)");
  mnuExit = mFile->addAction("終了(&X)");
  mnuExit->setShortcut(QKeySequence("Ctrl+W"));
  auto* mEdit = menuBar()->addMenu("編集(&E)");
  mnuCopy = mEdit->addAction("コピー(&C)");
  mnuCopy->setShortcut(QKeySequence("Ctrl+C"));
  mEdit->addSeparator();
  mnuDetail = mEdit->addAction("ログの詳細を表示(&D)...");
  mnuDetail->setEnabled(false);
  auto* mView = menuBar()->addMenu("表示(&V)");
  mnuReLoad = mView->addAction("最新の情報に更新(&R)");
  mnuReLoad->setShortcut(QKeySequence(Qt::Key_F5));
  auto* mInterval = mView->addMenu("更新間隔(&I)");
  mnuInterval1 = mInterval->addAction("1秒(&1)");
  mnuInterval5 = mInterval->addAction("5秒(&5)");
  mnuInterval10 = mInterval->addAction("10秒(&0)");
  mInterval->addSeparator();
  mnuIntervalNone = mInterval->addAction("自動更新しない(&N)");
  // These entries are in no action group; mnuLogIntervalClick sets the four checks itself so that
  // one stays on.
  for (QAction* a : {mnuInterval1, mnuInterval5, mnuInterval10, mnuIntervalNone}) a->setCheckable(true);
  mnuAutoScroll = mView->addAction("最新のログに自動スクロールする(&S)");
  mnuAutoScroll->setCheckable(true);
  mView->addSeparator();
  mnuDispOnlyExist = mView->addAction("出力内容の無いログの種類を除外する(&E)");
  mnuDispOnlyExist->setCheckable(true);
  auto* mSearch = menuBar()->addMenu("検索(&S)");
  mnuFind = mSearch->addAction("検索キーワードの入力(&F)");
  mnuFind->setShortcut(QKeySequence("Ctrl+F"));
  mSearch->addSeparator();
  mnuAnd = mSearch->addAction("すべての単語を含むログを検索する（AND検索）(&A)");
  mnuOr = mSearch->addAction("いずれかの単語を含むログを検索する（OR検索）(&O)");
  mnuNotOr = mSearch->addAction("いずれの単語も含まないログを検索する（Not OR検索）(&N)");
  for (QAction* a : {mnuAnd, mnuOr, mnuNotOr}) a->setCheckable(true);
  popMenu = new QMenu(this);
  popDetail = popMenu->addAction("ログの詳細を表示(&D)...");

  Timer1 = new QTimer(this);
  FilterTimer = new QTimer(this);
  // A single shot, so one pause in typing gives one search.
  FilterTimer->setSingleShot(true);

  connect(mnuExit, &QAction::triggered, this, &QWidget::close);
  connect(mnuCopy, &QAction::triggered, this, &TfmLogView::mnuCopyClick);
  connect(mnuDetail, &QAction::triggered, this, &TfmLogView::OnDetail);
  connect(popDetail, &QAction::triggered, this, &TfmLogView::OnDetail);
  connect(mnuReLoad, &QAction::triggered, this, &TfmLogView::OnReLoad);
  for (QAction* a : {mnuInterval1, mnuInterval5, mnuInterval10, mnuIntervalNone})
    connect(a, &QAction::triggered, this, [this, a] { mnuLogIntervalClick(a); });
  // Both entries have toggled their check when these run.
  connect(mnuAutoScroll, &QAction::triggered, this, [this] { OnAutoScroll(mnuAutoScroll); });
  connect(mnuDispOnlyExist, &QAction::triggered, this, &TfmLogView::mnuDispOnlyExistClick);
  connect(mnuFind, &QAction::triggered, this, &TfmLogView::mnuFindClick);
  for (QAction* a : {mnuAnd, mnuOr, mnuNotOr}) connect(a, &QAction::triggered, this, [this, a] { mnuOperation(a); });
  // activated comes from the user's choice and not from setCurrentIndex(), so ChooseItem loads
  // nothing and its callers do the loading themselves.
  connect(cbxLogType, &QComboBox::activated, this, [this] { OnLogSelect(); });
  connect(edtFilter, &QLineEdit::textChanged, this, [this] { edtFilterChange(); });
  connect(cbxOpe, &QComboBox::activated, this, [this] { cbxOpeChange(); });
  connect(btnAutoScroll, &QToolButton::clicked, this, [this] { OnAutoScroll(btnAutoScroll); });
  connect(btnAutoUpdate, &QToolButton::clicked, this, &TfmLogView::btnAutoUpdateClick);
  connect(lvLogView->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TfmLogView::lvLogViewChange);
  connect(lvLogView, &QTreeView::doubleClicked, this, &TfmLogView::OnDetail);
  connect(lvLogView, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { popMenu->popup(lvLogView->viewport()->mapToGlobal(p)); });
  connect(lvLogView->verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] { ScrollByUser(); });
  connect(Timer1, &QTimer::timeout, this, &TfmLogView::OnAutoUpdate);
  connect(FilterTimer, &QTimer::timeout, this, &TfmLogView::FilterTimerTimer);
}

// Defined here because the header just forward-declares TKorvRegDat, and unique_ptr needs the
// complete type to delete it.
TfmLogView::~TfmLogView() = default;

void TfmLogView::EndProgram(int code) {
  ended_ = true;
  exitCode_ = code;
  Timer1->stop();
  FilterTimer->stop();
  // The close is queued, since this is reached from within showEvent and other handlers that still
  // use the window after the call returns.
  QTimer::singleShot(0, this, [this] { close(); });
}

void TfmLogView::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  // Show events also come when a minimized window is restored; the position and the start-up load
  // belong to the first one.
  if (shown_) return;
  shown_ = true;
  if (auto* s = QGuiApplication::primaryScreen()) {
    const QRect r = s->availableGeometry();
    // With an available area of 1920x1040 at the origin and a window of 600x595, the centers are
    // (959,519) and (299,297), so the window moves to (660,222).
    move(r.center() - rect().center());
  }
  FormShow();
}

// Start-up work, run once from the first showEvent. A failure while reading the installation's
// data shows a message and ends with exit code 1 before the timer starts.
void TfmLogView::FormShow() {
  try {
    regDat_ = std::make_unique<TKorvRegDat>();
    std::string product;
    ReadProductName(product);
    const QString title = Q(product) + " - ログビューア";
    setWindowTitle(title);
    KorvSetApplicationTitle(title);
  } catch (const std::exception& e) {
    const std::string what = e.what();
    ShowErrorMessage(what.empty() ? QString(kUnexpected) : Q(what));
    EndProgram(1);
    return;
  } catch (...) {
    ShowErrorMessage(kUnexpected);
    EndProgram(1);
    return;
  }
  // The filter reads its lines from FStore, so it is attached before the first ApplyFilter.
  FFilter.Attach(&FStore);
  setAcceptDrops(true);
  // BuildLogTypeList reads this check, so it is set before the list is built. setChecked() sends
  // neither triggered nor clicked, so no handler runs here and both the menu entries and the
  // buttons are set by hand.
  mnuDispOnlyExist->setChecked(true);
  mnuAnd->setChecked(true);
  mnuInterval1->setChecked(true);
  btnAutoUpdate->setChecked(true);
  // Matches the initial FUpdateInterval of 1 and the checked one-second entry; the three have to
  // agree.
  Timer1->start(1000);
  mnuAutoScroll->setChecked(true);
  btnAutoScroll->setChecked(true);
  BuildLogTypeList(false);
  if (ended_) return;
  if (FLogKinds.Count() > 0) ChooseItem(0);
  LoadLogFile(false);
  ApplyFilter();
  InvalidateListView();
  korv::forms::FitColumns(lvLogView);
  // Automatic scrolling is on by now, so the 0 is replaced and the list opens at its newest line.
  ListViewScroll(0);
}

// ---------------------------------------------------------------------------
// Kinds

const ::TKorvOptionLog* TfmLogView::Chosen() const {
  // The item data is the address of an entry of FLogKinds. It holds until the next
  // BuildLogTypeList, so callers that rebuild the list copy what they need first.
  const int i = cbxLogType->currentIndex();
  if (i < 0) return nullptr;
  return reinterpret_cast<const ::TKorvOptionLog*>(cbxLogType->itemData(i).value<quintptr>());
}

// An index past the end selects nothing, so ChooseItem(0) on an empty list gives -1 and
// LoadLogFile then clears the view. A -1 from findText passes through unchanged.
void TfmLogView::ChooseItem(int index) { cbxLogType->setCurrentIndex(index < cbxLogType->count() ? index : -1); }

// Gives " a.log" for "/tmp/a.log". The leading space is part of the item text, so OnDropFiles has
// to look the item up with this same function.
QString TfmLogView::GetDispName(const std::string& path) {
  return " " + Q(fs::path(path).filename().string());
}

// Rebuilds FLogKinds and the combo box from it, leaving the choice of an item to the caller. On an
// exception both are left empty and the program ends.
void TfmLogView::BuildLogTypeList(bool kindsOnly) {
  // Cleared first, so that no item still points to an entry while the entries are replaced.
  cbxLogType->clear();
  try {
    if (kindsOnly)
      FLogKinds.LoadEntries();
    else
      FLogKinds.Load();
    PrepareForViewer(FLogKinds, mnuDispOnlyExist->isChecked());
  } catch (const std::exception& e) {
    FLogKinds.FreeAll();
    ShowErrorMessage(Q(e.what()));
    EndProgram(1);
    return;
  }
  if (!FDropFile.empty()) {
    // While empty kinds are left out, a dropped file that has gone is forgotten for good;
    // OnDropFiles sees this by the empty FDropFile.
    if (!mnuDispOnlyExist->isChecked() || FileExists(FDropFile)) {
      auto dropped = std::make_unique<::TKorvOptionLog>("");
      dropped->FileName = FDropFile;
      dropped->DispName = GetDispName(FDropFile).toStdString();
      // The largest int, so no other entry can have a higher index in the sort below.
      dropped->Index = INT_MAX;
      FLogKinds.Add(std::move(dropped));
    } else {
      FDropFile.clear();
    }
  }
  FLogKinds.SortByIndex();
  for (int i = 0; i < FLogKinds.Count(); ++i) {
    const ::TKorvOptionLog* e = FLogKinds.Get(i);
    // Entries not meant for the viewer are skipped, so an item's position can differ from its
    // position in FLogKinds; that is why the item carries the entry's address.
    if (e->ShowLogViewer == 1) cbxLogType->addItem(Q(e->DispName), QVariant::fromValue(reinterpret_cast<quintptr>(e)));
  }
}

void TfmLogView::RefreshLogTypes() {
  // The choice is remembered by its text, because the entries are rebuilt below and the old
  // address means nothing afterwards.
  const QString name = cbxLogType->currentIndex() >= 0 ? cbxLogType->currentText() : QString();
  BuildLogTypeList(true);
  if (ended_) return;
  const int i = name.isEmpty() ? -1 : cbxLogType->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (i >= 0) {
    ChooseItem(i);
    // The kind is still there, so an update is enough; the other branch shows a different kind and
    // opens its file anew.
    LoadLogFile(true);
  } else {
    ChooseItem(0);
    LoadLogFile(false);
  }
}

void TfmLogView::mnuDispOnlyExistClick() {
  const ::TKorvOptionLog* was = Chosen();
  const bool any = was != nullptr;
  // Index and generation are copied out here, as was is not to be used after the rebuild.
  const int index = any ? was->Index : 0;
  const bool old = any && was->PreviousGeneration;
  BuildLogTypeList(true);
  if (ended_) return;
  auto find = [&](bool flag) {
    for (int i = 0; i < cbxLogType->count(); ++i) {
      auto* e = reinterpret_cast<const ::TKorvOptionLog*>(cbxLogType->itemData(i).value<quintptr>());
      if (e->Index == index && e->PreviousGeneration == flag) return i;
    }
    return -1;
  };
  if (any) {
    const int same = find(old);
    if (same >= 0) {
      // The same log stays chosen, so the loaded lines, the search and the scroll position are
      // kept.
      ChooseItem(same);
      return;
    }
  }
  // With the same generation gone, the other generation of that kind is tried, and then the first
  // item.
  const int other = any ? find(!old) : -1;
  ChooseItem(other >= 0 ? other : 0);
  LoadLogFile(false);
  ApplyFilter();
  InvalidateListView();
  ListViewScroll(0);
}

// ---------------------------------------------------------------------------
// Loading

void TfmLogView::SetSingleText(const QString& text) {
  sbarPanel0->hide();
  sbarPanel1->hide();
  Path(sbarText)->SetWhole(text);
  sbarText->show();
}

void TfmLogView::SetPanels() {
  sbarText->hide();
  sbarPanel0->show();
  sbarPanel1->show();
}

bool TfmLogView::StatusIsSingleText() const { return !sbarText->isHidden(); }
QString TfmLogView::StatusText() const { return Path(sbarText)->Whole(); }
QString TfmLogView::PanelText(int panel) const { return panel == 0 ? sbarPanel0->text() : Path(sbarPanel1)->Whole(); }

// Loads the chosen log into FStore and sets the status bar. It leaves the row count alone, so
// ApplyFilter has to follow. With nothing chosen or on an error, store and filter are emptied and
// the list becomes blank.
void TfmLogView::LoadLogFile(bool update) {
  const ::TKorvOptionLog* e = Chosen();
  if (!e) {
    SetSingleText({});
    FStore.Clear();
    FFilter.Reset();
    return;
  }
  const std::string path = GetLogFilePath(FLogKinds, e->FileName);
  // Update() is used just when the store already holds this path; a changed choice opens the file
  // anew even if the caller asked for an update.
  const int rc = update && FStore.Path() == path ? FStore.Update() : FStore.Open(path);
  if (rc != kLogOk) {
    if (rc == kLogNoMemory) {
      ShowErrorMessage(kNoMemory);
      EndProgram(1);
    } else if (rc == kLogNotFound) {
      SetSingleText(Q(path) + " - 現在ファイルはありません");
    } else {
      SetSingleText(QString("予期せぬエラーが発生しました(code:%1, file:%2)").arg(rc).arg(Q(path)));
    }
    FStore.Clear();
    FFilter.Reset();
    return;
  }
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // Rounds up to whole kB: 1 and 1024 bytes both give 1, 1025 gives 2, and an empty file 0. If the
  // size can't be read, 0 is shown, as the returned size has no meaning then.
  const long long kb = ec ? 0 : static_cast<long long>((size + 1023) / 1024);
  QFont f = lvLogView->font();
  f.setFamily(Q(e->LogFontName));
  lvLogView->setFont(f);
  SetPanels();
  Path(sbarPanel1)->SetWhole(QString("%1, %2kB").arg(Q(path)).arg(kb));
}

void TfmLogView::OnLogSelect() {
  LoadLogFile(false);
  ApplyFilter();
  InvalidateListView();
  ListViewScroll(0);
}

void TfmLogView::OnAutoUpdate() {
  // Returns before the timer is stopped, so the ticks go on and updating resumes once a kind is
  // chosen.
  if (!Chosen()) return;
  // No tick can arrive while this one works, even if a message box keeps events running. The timer
  // starts again at the end with its last interval, unless the program is ending or updating was
  // switched off.
  Timer1->stop();
  // Taken before the load, since a changed row count can move the list.
  const int top = TopRow();
  LoadLogFile(true);
  ApplyFilter();
  InvalidateListView();
  korv::forms::FitColumns(lvLogView);
  ListViewScroll(top);
  if (!ended_ && FUpdateInterval > 0 && btnAutoUpdate->isChecked()) Timer1->start();
}

void TfmLogView::OnReLoad() {
  const int top = TopRow();
  RefreshLogTypes();
  ApplyFilter();
  InvalidateListView();
  ListViewScroll(top);
}

// ---------------------------------------------------------------------------
// Filter and list

void TfmLogView::ApplyFilter() {
  // Runs on the whole search text with the current operation; the model gets its new row count
  // just after success, so the view and the filter agree again.
  if (FFilter.Apply(edtFilter->text().toStdString(), FSearchOperation) != kLogOk) {
    ShowErrorMessage(kNoMemory);
    EndProgram(1);
    return;
  }
  lvModel->SetRowCount(FFilter.GetCount());
}

void TfmLogView::RowTexts(int row, QString& date, QString& content) const {
  date.clear();
  content.clear();
  if (row < 0 || row >= FFilter.GetCount()) return;
  std::string d, c;
  TryParseLogLine(FFilter.GetLine(row), d, c);
  date = LogText(d);
  content = LogText(c);
}

void TfmLogView::InvalidateListView() { lvLogView->viewport()->update(); }

int TfmLogView::VisibleRows() const {
  // The view gives -1 for the row height when the list is empty; the font height plus 4 pixels
  // then stands in.
  const int h = lvLogView->sizeHintForRow(0) > 0 ? lvLogView->sizeHintForRow(0) : lvLogView->fontMetrics().height() + 4;
  // A viewport of 400 pixels with rows of 16 gives 25. The lower bound of 1 covers a viewport
  // lower than one row.
  return std::max(1, lvLogView->viewport()->height() / h);
}

int TfmLogView::TopRow() const {
  const QModelIndex i = lvLogView->indexAt(QPoint(1, 1));
  // An empty list has no item at that point and counts as row 0.
  return i.isValid() ? i.row() : 0;
}

void TfmLogView::ListViewScroll(int row) {
  const int n = FFilter.GetCount();
  // While following the newest line the requested row is ignored. If 25 rows fit, 10 lines give
  // row 0 and 100 lines give row 99.
  if (btnAutoScroll->isChecked()) row = n < VisibleRows() ? 0 : n - 1;
  // An empty list or a row that the file or search no longer has scrolls nothing, but the counts
  // below are still refreshed.
  if (row >= 0 && row < n) lvLogView->scrollTo(lvModel->index(row, 0), QAbstractItemView::EnsureVisible);
  UpdateSbarItemCount();
}

void TfmLogView::UpdateSbarItemCount() {
  sbarPanel0->setText(QString("%1行（%2行中）").arg(FFilter.GetCount()).arg(FStore.GetCount()));
}

// Each change of the text starts the 500 ms again, so the search runs half a second after the last
// one.
void TfmLogView::edtFilterChange() { FilterTimer->start(500); }

void TfmLogView::FilterTimerTimer() {
  // mnuOperation calls this directly; stopping the timer drops a waiting search that would just
  // repeat this one.
  FilterTimer->stop();
  ApplyFilter();
  InvalidateListView();
  ListViewScroll(0);
}

void TfmLogView::mnuFindClick() {
  edtFilter->selectAll();
  edtFilter->setFocus();
}

void TfmLogView::mnuOperation(QAction* sender) {
  int op;
  if (sender == mnuAnd)
    op = 0;
  else if (sender == mnuOr)
    op = 1;
  else if (sender == mnuNotOr)
    op = 2;
  else
    return;
  // The number is both the operation given to the filter and the item position in cbxOpe, so the
  // items' order there has to stay AND, OR, Not OR.
  FSearchOperation = op;
  cbxOpe->setCurrentIndex(op);
  // A click on the entry already checked has switched its check off; setting the three checks
  // again restores it.
  mnuAnd->setChecked(op == 0);
  mnuOr->setChecked(op == 1);
  mnuNotOr->setChecked(op == 2);
  FilterTimerTimer();
}

void TfmLogView::cbxOpeChange() {
  const int i = cbxOpe->currentIndex();
  if (i == 0) mnuOperation(mnuAnd);
  if (i == 1) mnuOperation(mnuOr);
  if (i == 2) mnuOperation(mnuNotOr);
}

// ---------------------------------------------------------------------------
// Scrolling and updates

void TfmLogView::OnAutoScroll(QObject* sender) {
  if (sender == mnuAutoScroll)
    btnAutoScroll->setChecked(mnuAutoScroll->isChecked());
  else if (sender == btnAutoScroll)
    mnuAutoScroll->setChecked(btnAutoScroll->isChecked());
  else
    return;
  // Switching on jumps to the newest line at once, as ListViewScroll replaces the 0; switching off
  // leaves the list where it is.
  if (btnAutoScroll->isChecked()) ListViewScroll(0);
}

// Before the list moves: a scroll away from anywhere but the end stops
// following the newest line.
void TfmLogView::ScrollByUser() {
  if (!btnAutoScroll->isChecked()) return;
  const QScrollBar* sb = lvLogView->verticalScrollBar();
  if (sb->value() < sb->maximum()) {
    // The button is changed first, because OnAutoScroll copies the sender's state to the menu
    // entry.
    btnAutoScroll->setChecked(false);
    OnAutoScroll(btnAutoScroll);
  }
}

bool TfmLogView::eventFilter(QObject* watched, QEvent* e) {
  // The filter runs before the viewport handles the wheel, so the scroll bar still has its old
  // value here. The event is passed on and the list scrolls as usual.
  if (watched == lvLogView->viewport() && e->type() == QEvent::Wheel) ScrollByUser();
  return QMainWindow::eventFilter(watched, e);
}

void TfmLogView::mnuLogIntervalClick(QAction* sender) {
  int secs;
  if (sender == mnuInterval1)
    secs = 1;
  else if (sender == mnuInterval5)
    secs = 5;
  else if (sender == mnuInterval10)
    secs = 10;
  else if (sender == mnuIntervalNone)
    secs = 0;
  else
    return;
  if (secs > 0) {
    Timer1->start(secs * 1000);
    FUpdateInterval = secs;
    btnAutoUpdate->setChecked(true);
  } else {
    // FUpdateInterval keeps the last interval when updating is switched off, so that
    // btnAutoUpdateClick can bring it back: after 5 seconds and off, the button returns to 5
    // seconds.
    Timer1->stop();
    Timer1->setInterval(0);
    btnAutoUpdate->setChecked(false);
  }
  for (QAction* a : {mnuInterval1, mnuInterval5, mnuInterval10, mnuIntervalNone}) a->setChecked(a == sender);
}

void TfmLogView::btnAutoUpdateClick() {
  if (!btnAutoUpdate->isChecked()) {
    mnuLogIntervalClick(mnuIntervalNone);
    return;
  }
  if (FUpdateInterval == 1) mnuLogIntervalClick(mnuInterval1);
  if (FUpdateInterval == 5) mnuLogIntervalClick(mnuInterval5);
  if (FUpdateInterval == 10) mnuLogIntervalClick(mnuInterval10);
}

// ---------------------------------------------------------------------------
// Copy, details, drops

void TfmLogView::mnuCopyClick() {
  // The set puts the rows in list order, whatever order they were selected in.
  std::set<int> rows;
  for (const QModelIndex& i : lvLogView->selectionModel()->selectedRows()) rows.insert(i.row());
  QString text;
  for (int r : rows)
    if (r < FFilter.GetCount()) text += LogText(FFilter.GetLine(r)) + "\r\n";
  // With nothing selected the clipboard keeps its content.
  if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

void TfmLogView::OnDetail() {
  const QModelIndexList sel = lvLogView->selectionModel()->selectedRows();
  // The popup entry is not disabled with the menu entry, so an empty selection can get here.
  if (sel.isEmpty()) return;
  int row = sel.front().row();
  // With several rows selected, the topmost is shown.
  for (const QModelIndex& i : sel) row = std::min(row, i.row());
  QString date, content;
  RowTexts(row, date, content);
  TfmLogDetail detail(this, lvLogView->font().family());
  detail.setWindowTitle("ログの詳細");
  detail.FDateText = date;
  detail.FDetailText = content;
  detail.exec();
}

void TfmLogView::lvLogViewChange() { mnuDetail->setEnabled(lvLogView->selectionModel()->hasSelection()); }

void TfmLogView::dragEnterEvent(QDragEnterEvent* e) {
  if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void TfmLogView::dropEvent(QDropEvent* e) {
  QStringList paths;
  // An address that is no local file becomes an empty string and still counts, so one file dropped
  // together with a web address is refused as two items.
  for (const QUrl& u : e->mimeData()->urls()) paths << (u.isLocalFile() ? u.toLocalFile() : QString());
  e->acceptProposedAction();
  OnDropFiles(paths);
}

void TfmLogView::OnDropFiles(const QStringList& paths) {
  // Takes exactly one local file; several at once are ignored without a message.
  if (paths.size() != 1 || paths.front().isEmpty()) return;
  const std::string path = paths.front().toStdString();
  const std::string ext = fs::path(path).extension().string();
  bool known = false;
  for (const char* k : {".log", ".old", ".txt", ".nlg"}) known = known || QU_Mb_StrICmpSjis(ext.c_str(), k) == 0;
  if (!known) return;
  FDropFile = path;
  BuildLogTypeList(true);
  // The rebuild clears FDropFile if the file is gone and empty kinds are left out; there is then
  // no item to choose.
  if (ended_ || FDropFile.empty()) return;
  ChooseItem(cbxLogType->findText(GetDispName(path), Qt::MatchExactly | Qt::MatchCaseSensitive));
  OnLogSelect();
}
