// The statistics report viewer's window.
#include "korv/reportview/fMain.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "korv/forms/dialogs.h"
#include "korv/forms/openwith.h"
#include "korv/mondlg/showprog.h"
#include "korvdat.h"

using namespace korv::reportview;
namespace fs = std::filesystem;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

constexpr char kCaption[] = "統計情報ビューア";

// Copies without replacing an existing file.
bool CopyNoReplace(const std::string& from, const std::string& to) {
  // The error_code overload reports failure through the result instead of throwing. With
  // copy_options::none an existing target counts as an error, so false can mean either that the
  // name is taken or that the copy failed. OpenReportFile tells the two apart with fs::exists.
  std::error_code ec;
  return fs::copy_file(from, to, fs::copy_options::none, ec) && !ec;
}

bool CopyReplace(const std::string& from, const std::string& to) {
  std::error_code ec;
  return fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec) && !ec;
}

// Reads the last modification time in whole seconds. On failure it returns false and leaves t
// untouched, so a caller must test the result before comparing times.
bool MTime(const std::string& p, time_t& t) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return false;
  t = st.st_mtime;
  return true;
}

}  // namespace

namespace {
// The panes' widths at the window's opening.
constexpr int kTreeWidth = 229;
// Together the panes fill the window's first width: 229 + 345 = 574. LoadReportTree also compares
// the tree's need with kTreeWidth, so the constants and the resize in the constructor have to
// change together.
constexpr int kFileListWidth = 345;
}  // namespace

// Builds the panes, status bar, save dialog and menus, then wires the signals, and loads the tree
// last. LoadReportTree needs the splitter as the central widget, and selecting a node runs
// tvReptDirChange, which uses the file list, the status bar and the delete actions. The window may
// already have ended when the constructor returns, so the caller has to ask Ended() before showing
// it.
TfMain::TfMain(QWidget* parent) : QMainWindow(parent) {
  setObjectName("fMain");
  resize(574, 464);
  QFont f(QStringLiteral("ＭＳ Ｐゴシック"));
  f.setPixelSize(12);
  setFont(f);
  auto* split = new QSplitter(this);
  split->setObjectName("Splitter1");
  split->setHandleWidth(3);
  tvReptDir = new QTreeWidget(split);
  tvReptDir->setObjectName("tvReptDir");
  tvReptDir->setHeaderHidden(true);
  tvReptDir->setIndentation(19);
  tvReptDir->setEditTriggers(QAbstractItemView::NoEditTriggers);
  vReptFile = new QTreeWidget(split);
  vReptFile->setObjectName("vReptFile");
  vReptFile->setColumnCount(3);
  vReptFile->setHeaderLabels({"ファイル名", "作成日時", "サイズ"});
  vReptFile->setColumnWidth(0, 124);
  vReptFile->setColumnWidth(1, 123);
  vReptFile->setColumnWidth(2, 70);
  vReptFile->setRootIsDecorated(false);
  vReptFile->setSelectionMode(QAbstractItemView::ExtendedSelection);
  vReptFile->setEditTriggers(QAbstractItemView::NoEditTriggers);
  vReptFile->header()->setSectionsClickable(true);
  split->addWidget(tvReptDir);
  split->addWidget(vReptFile);
  split->setSizes({kTreeWidth, kFileListWidth});
  setCentralWidget(split);
  stBar = new QStatusBar(this);
  stBar->setObjectName("stBar");
  stBar->setSizeGripEnabled(false);
  setStatusBar(stBar);
  SaveDialog = new QFileDialog(this);
  SaveDialog->setObjectName("SaveDialog");
  SaveDialog->setOption(QFileDialog::DontUseNativeDialog);
  SaveDialog->setAcceptMode(QFileDialog::AcceptSave);
  // A name typed without an extension gets this one, so "june" is saved as "june.csv".
  SaveDialog->setDefaultSuffix("csv");
  SaveDialog->setNameFilters({"*.csv (*.csv)", "*.txt (*.txt)"});
  BuildMenus();

  // The four hooks hold the desktop actions as replaceable functions. The commands call them
  // through the members, so a hook assigned after construction takes effect at the next command.
  OpenAssociated = [](const std::string& p) { return KorvOpenDocument(p); };
  OpenWithChooser = [this](const std::string& p) { return KorvOpenWith(this, p); };
  StartProgram = [](const std::vector<std::string>& argv) { return KorvStartDetached(argv); };
  // An empty string means that the dialog was cancelled or gave no file; SaveReportFileAs then
  // stops without a message.
  ChooseSavePath = [this](const std::string& name) -> std::string {
    SaveDialog->selectFile(Q(name));
    if (SaveDialog->exec() != QDialog::Accepted || SaveDialog->selectedFiles().isEmpty()) return {};
    return S(SaveDialog->selectedFiles().front());
  };

  connect(tvReptDir, &QTreeWidget::currentItemChanged, this, [this] { tvReptDirChange(); });
  connect(vReptFile, &QTreeWidget::itemSelectionChanged, this, [this] { vReptFileChange(); });
  connect(vReptFile->header(), &QHeaderView::sectionClicked, this, &TfMain::vReptFileColumnClick);
  connect(vReptFile, &QTreeWidget::itemDoubleClicked, this, [this] {
    if (SelectedCount() > 0) OpenReportFile(0, true);
  });
  // Both panes share one popup menu. Its open and save commands are enabled just before it
  // appears, because they depend on the selection at that moment.
  for (QWidget* v : {static_cast<QWidget*>(tvReptDir), static_cast<QWidget*>(vReptFile)}) {
    v->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(v, &QWidget::customContextMenuRequested, this, [this, v](const QPoint& p) {
      FillFileCommands(true);
      PopupMenu1->popup(v->mapToGlobal(p));
    });
    // The focused view gets key presses before the window does, so Ctrl+A, A and Delete have to be
    // caught here, ahead of the view's own handling.
    v->installEventFilter(this);
  }

  std::string product;
  const QString title = ReadProductName(product) && !product.empty()
                            ? Q(product) + " - " + kCaption
                            : QString(kCaption);
  KorvSetApplicationTitle(title);
  setWindowTitle(title);
  if (QScreen* s = QGuiApplication::primaryScreen())
    move((s->geometry().width() - width()) / 2, (s->geometry().height() - height()) / 2);
  LoadReportTree();
  DisableDeleteCommands();
}

// Creates each command twice, once for the menu bar (mnuS...) and once for the popup (mnuP...).
// The pairs have separate enabled and checked states, so code that changes one has to keep its
// partner in step.
void TfMain::BuildMenus() {
  auto act = [this](const char* name, const char* text) {
    auto* a = new QAction(QString::fromUtf8(text), this);
    a->setObjectName(name);
    return a;
  };
  mnuSOpenF = act("mnuSOpenF", "ファイル名で開く(&O)");
  mnuSOpenAp = act("mnuSOpenAp", "指定のアプリケーションで開く(&H)");
  mnuSOpenE = act("mnuSOpenE", "標準のエディタで開く(&E)");
  mnuSSave = act("mnuSSave", "名前をつけて保存(&S)");
  mnuSEnd = act("mnuSEnd", "ウィンドウを閉じる(&X)");
  mnuSDelSelF = act("mnuSDelSelF", "選択された統計情報ファイルを削除する(&C)");
  mnuSDelAllF = act("mnuSDelAllF", "全て削除する(&D)");
  mnuSUpdate = act("mnuSUpdate", "最新の状態に更新");
  // Only the menu bar's action carries F5. Qt treats a shortcut shared by two active actions as
  // ambiguous and triggers neither.
  mnuSUpdate->setShortcut(QKeySequence(Qt::Key_F5));
  mnuSAllDisp = act("mnuSAllDisp", "統計情報フォルダ下の全てのファイルを表示");
  mnuSAllDisp->setCheckable(true);
  mnuSTopic = act("mnuSTopic", "トピックの検索(&S)");
  mnuPOpenF = act("mnuPOpenF", "ファイル名で開く(&O)");
  mnuPOpenAp = act("mnuPOpenAp", "指定のアプリケーションで開く(&H)");
  mnuPOpenE = act("mnuPOpenE", "標準のエディタで開く(&E)");
  mnuPSave = act("mnuPSave", "名前をつけて保存(&S)");
  mnuPUpdate = act("mnuPUpdate", "最新の状態に更新");
  mnuPAllDisp = act("mnuPAllDisp", "統計情報フォルダ下の全てのファイルを表示");
  mnuPAllDisp->setCheckable(true);
  mnuPDelSelF = act("mnuPDelSelF", "選択された統計情報ファイルを削除する(&C)");
  mnuPDelAllF = act("mnuPDelAllF", "全て削除する(&D)");
  mnuPEnd = act("mnuPEnd", "ウィンドウを閉じる(&X)");

  mnuMFile = menuBar()->addMenu("ファイル(&F)");
  mnuMFile->setObjectName("mnuMFile");
  mnuMFile->addActions({mnuSOpenF, mnuSOpenAp, mnuSOpenE});
  mnuMFile->addSeparator();
  mnuMFile->addAction(mnuSSave);
  mnuMFile->addSeparator();
  mnuMFile->addAction(mnuSEnd);
  // The menu bar's counterpart of the popup's refresh: the open and save commands are brought up
  // to date each time the File menu is about to show.
  connect(mnuMFile, &QMenu::aboutToShow, this, &TfMain::mnuMFileClick);
  QMenu* edit = menuBar()->addMenu("編集(&E)");
  edit->addActions({mnuSDelSelF, mnuSDelAllF});
  QMenu* view = menuBar()->addMenu("表示(&V)");
  view->addActions({mnuSUpdate, mnuSAllDisp});
  QMenu* help = menuBar()->addMenu("ヘルプ(&H)");
  help->addAction(mnuSTopic);
  help->menuAction()->setVisible(false);

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName("PopupMenu1");
  PopupMenu1->addActions({mnuPOpenF, mnuPOpenAp, mnuPOpenE, mnuPSave});
  PopupMenu1->addSeparator();
  PopupMenu1->addAction(mnuPUpdate);
  PopupMenu1->addSeparator();
  PopupMenu1->addAction(mnuPAllDisp);
  PopupMenu1->addSeparator();
  PopupMenu1->addActions({mnuPDelSelF, mnuPDelAllF});
  PopupMenu1->addSeparator();
  PopupMenu1->addAction(mnuPEnd);

  // Connects one handler to both actions of a pair, so the menu bar and the popup cannot drift
  // apart in what they do.
  auto both = [this](QAction* a, QAction* b, auto fn) {
    connect(a, &QAction::triggered, this, fn);
    connect(b, &QAction::triggered, this, fn);
  };
  both(mnuSOpenF, mnuPOpenF, [this] { OpenReportFile(0, true); });
  both(mnuSOpenAp, mnuPOpenAp, [this] { OpenReportFile(2, true); });
  both(mnuSOpenE, mnuPOpenE, [this] { OpenReportFile(1, true); });
  both(mnuSSave, mnuPSave, [this] { SaveReportFileAs(); });
  both(mnuSEnd, mnuPEnd, [this] { EndApplication(); });
  both(mnuSDelSelF, mnuPDelSelF, [this] { DeleteReportFiles(0); });
  both(mnuSDelAllF, mnuPDelAllF, [this] { DeleteReportFiles(1); });
  both(mnuSUpdate, mnuPUpdate, [this] { mnuSUpdateClick(); });
  both(mnuSAllDisp, mnuPAllDisp, [this] { mnuSAllDispClick(); });
}

// Can run inside the constructor, before the event loop has started, when a direct quit() would
// have no effect. The zero timer delays the quit until a loop runs, and ended_ lets the caller see
// the end without starting one.
void TfMain::EndApplication() {
  ended_ = true;
  close();
  QTimer::singleShot(0, qApp, [] { QApplication::quit(); });
}

// Reads the paths and kinds afresh and appends their nodes to the tree. It does not clear the tree
// itself, so a reload has to empty tvReptDir first, as mnuSUpdateClick does. Replacing Tree also
// invalidates pointers obtained from EntryOf.
void TfMain::LoadReportTree() {
  Ascending = true;
  SortColumn = 0;
  SortedByProgram = false;
  Paths = ReadViewerPaths();
  const std::vector<TReptInfo> kinds = ReadReportKinds(Paths);
  if (kinds.empty()) {
    ShowErrorMessage("表示する統計情報がありません");
    EndApplication();
    return;
  }
  Tree = BuildReportTree(kinds, Paths);
  // Builds a node with its whole subtree before it is attached to the view. The lambda is held in
  // a std::function because it has to call itself by name.
  std::function<QTreeWidgetItem*(const ReptNode&)> make = [&](const ReptNode& n) {
    auto* item = new QTreeWidgetItem({Q(n.Text)});
    item->setData(0, Qt::UserRole, n.Entry);
    for (const ReptNode& c : n.Children) item->addChild(make(c));
    return item;
  };
  for (const ReptNode& r : Tree.Roots) {
    QTreeWidgetItem* root = make(r);
    tvReptDir->addTopLevelItem(root);
    root->setExpanded(true);
  }
  // The kinds' names whole: the tree's pane, and the window with it, as
  // wide as its longest entry.
  if (auto* split = qobject_cast<QSplitter*>(centralWidget())) {
    // Worked out from the entries, as the view counts only the rows it
    // shows, and it shows none before the window opens.
    const QFontMetrics fm(tvReptDir->font());
    int widest = 0;
    // Each level costs one indentation step, counting one for the roots. A child of a root has
    // depth 2, so with the indentation of 19 and a text 150 pixels wide it needs 2 * 19 + 150 + 12
    // = 200.
    for (QTreeWidgetItemIterator it(tvReptDir); *it; ++it) {
      int depth = 1;  // the roots' decoration
      for (QTreeWidgetItem* up = (*it)->parent(); up; up = up->parent()) ++depth;
      widest = std::max(widest, depth * tvReptDir->indentation() + fm.horizontalAdvance((*it)->text(0)) + 12);
    }
    // The text width alone is not enough: the frame takes space on both sides, and room is kept
    // for a vertical scroll bar even when none is showing.
    const int need = widest + 2 * tvReptDir->frameWidth() + tvReptDir->verticalScrollBar()->sizeHint().width();
    if (need > kTreeWidth) {
      resize(width() + need - kTreeWidth, height());
      split->setSizes({need, kFileListWidth});
    }
  }
  // Restores the selection kept by mnuSUpdateClick. The match is by text alone, and the first node
  // in tree order wins. Setting the current item fires currentItemChanged, which lists the node's
  // files again. If the node is gone, nothing is selected.
  if (!RememberedNode.empty()) {
    for (QTreeWidgetItemIterator it(tvReptDir); *it; ++it)
      if (S((*it)->text(0)) == RememberedNode) {
        tvReptDir->setCurrentItem(*it);
        break;
      }
  }
}

// Finds the entry by the node's name and its parent's position among its siblings, so equal names
// under different roots stay apart. Returns null for no node, for a root and for a name without an
// entry. The pointer leads into Tree.Entries and is valid only until Tree is replaced.
const TReptFileInfo* TfMain::EntryOf(QTreeWidgetItem* node) const {
  if (!node || !node->parent()) return nullptr;
  QTreeWidgetItem* parent = node->parent();
  const int parentPos =
      parent->parent() ? parent->parent()->indexOfChild(parent) : tvReptDir->indexOfTopLevelItem(parent);
  for (const TReptFileInfo& e : Tree.Entries)
    if (e.ParentIndex == parentPos && e.Name == S(node->text(0))) return &e;
  return nullptr;
}

void TfMain::SetDeleteEnabled(bool selected, bool all) {
  mnuSDelSelF->setEnabled(selected);
  mnuPDelSelF->setEnabled(selected);
  mnuSDelAllF->setEnabled(all);
  mnuPDelAllF->setEnabled(all);
}

void TfMain::DisableDeleteCommands() { SetDeleteEnabled(false, false); }

int TfMain::SelectedCount() const { return static_cast<int>(vReptFile->selectedItems().size()); }

// Refills the file list for the current tree node and sets CurrentPattern, NewestFile and
// CurrentCycleType, on which opening, saving and deleting later depend. A root has no files of its
// own: it leaves the list empty, the status text blank and the delete commands off.
void TfMain::tvReptDirChange() {
  QTreeWidgetItem* node = tvReptDir->currentItem();
  stBar->hide();
  vReptFile->clear();
  if (!node) return;
  setWindowTitle(node->parent() ? QString(kCaption) + " - " + node->text(0) : QString(kCaption));
  if (!node->parent()) {
    DisableDeleteCommands();
    Summary.clear();
    stBar->show();
    stBar->showMessage(QString());
    return;
  }
  const TReptFileInfo* e = EntryOf(node);
  std::string pattern = e ? e->Pattern : std::string();
  std::string prefix = e ? e->Prefix : std::string();
  CurrentCycleType = e ? e->CycleType : 0;
  if (ShowAll) {
    // Keeps the folder but widens the file pattern, and drops the prefix, which would otherwise
    // still narrow the listing to this kind's files.
    pattern = PatternFolder(pattern) + "*.*";
    prefix.clear();
  }
  // A cycle type of 0, which is also the value when no entry was found, means there is nothing to
  // list.
  if (CurrentCycleType != 0) {
    CurrentPattern = pattern;
    const ReportListing l = ListReportFiles(CurrentPattern, prefix);
    NewestFile = l.Newest;
    // Keeps the list's own signals quiet while rows are added, so vReptFileChange does not run on
    // a half-filled list.
    vReptFile->blockSignals(true);
    for (const ReportFile& f : l.Files) {
      auto* it = new QTreeWidgetItem({Q(f.Name), Q(f.DateText), Q(f.SizeText)});
      it->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
      vReptFile->addTopLevelItem(it);
    }
    vReptFile->blockSignals(false);
    // Marks the next sort as the program's own, which makes it descending whatever was clicked
    // before: by the date column normally, by the file name when all files are shown.
    SortedByProgram = true;
    vReptFileColumnClick(ShowAll ? 0 : 1);
    const int n = static_cast<int>(l.Files.size());
    if (n > 0) {
      static const char* const kCycle[] = {"", "保存周期：日毎  ", "保存周期：月毎  ", "保存周期：年毎  "};
      // The buffer is counted in UTF-8 bytes: the 12 characters before the number take 36, the
      // space and the last character 4, and an int count at most 10, so 51 with the terminator
      // fits in 64. A longer text needs this sum again.
      char buf[64];
      std::snprintf(buf, sizeof buf, "全統計情報ファイル件数：%2d 件", n);
      // The range check guards the array index; a cycle type outside 1 to 3 gives the count
      // without a cycle text.
      Summary = std::string(CurrentCycleType >= 1 && CurrentCycleType <= 3 ? kCycle[CurrentCycleType] : "") + buf;
      if (ShowAll)
        DisableDeleteCommands();
      else
        SetDeleteEnabled(false, true);
    } else {
      Summary = "統計情報はありません";
      DisableDeleteCommands();
    }
    stBar->show();
  } else {
    NewestFile.clear();
    DisableDeleteCommands();
    stBar->show();
    Summary = "統計情報はありません";
  }
  stBar->showMessage(Q(Summary));
}

// Chooses the direction, then sorts. After a listing sorted by column 1 descending, a click on
// column 1 turns it ascending and another turns it back, while a click on column 0 starts
// ascending. SortedByProgram is cleared at the end so that it covers a single sort.
void TfMain::vReptFileColumnClick(int column) {
  if (SortedByProgram)
    Ascending = false;
  else if (column == SortColumn)
    Ascending = !Ascending;
  else
    Ascending = true;
  SortColumn = column;
  SortFileList(-1);
  SortedByProgram = false;
}

// Sorts by the given column, or by the stored SortColumn when column is negative. The rows are
// taken out, sorted and put back, so the same items survive, with repainting and signals held off
// meanwhile.
void TfMain::SortFileList(int column) {
  if (column >= 0) SortColumn = column;
  vReptFile->setUpdatesEnabled(false);
  // The earlier state is kept and restored, so a caller that had already blocked the signals still
  // has them blocked afterwards.
  const bool blocked = vReptFile->blockSignals(true);
  std::vector<QTreeWidgetItem*> items;
  while (vReptFile->topLevelItemCount() > 0) items.push_back(vReptFile->takeTopLevelItem(0));
  const int c = SortColumn;
  const bool asc = Ascending;
  // Compares the displayed text of the column by the locale's rules. Equal texts give false in
  // both directions, as std::stable_sort requires, and so keep their previous order.
  std::stable_sort(items.begin(), items.end(), [c, asc](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    const int r = QString::localeAwareCompare(a->text(c), b->text(c));
    return asc ? r < 0 : r > 0;
  });
  for (QTreeWidgetItem* it : items) vReptFile->addTopLevelItem(it);
  vReptFile->blockSignals(blocked);
  vReptFile->setUpdatesEnabled(true);
}

// Shows the current row's full path and updates the delete commands: deleting the selection needs
// a selected row, deleting everything just a row. Both stay off while all files are shown, since
// the list may then hold files outside the chosen kind.
void TfMain::vReptFileChange() {
  const QList<QTreeWidgetItem*> sel = vReptFile->selectedItems();
  QTreeWidgetItem* item = vReptFile->currentItem();
  if (item) stBar->showMessage(Q(PatternFolder(CurrentPattern)) + item->text(0));
  if (ShowAll || vReptFile->topLevelItemCount() == 0)
    DisableDeleteCommands();
  else
    SetDeleteEnabled(!sel.isEmpty(), true);
}

// Enables the open and save commands of one menu, the popup's or the menu bar's. They work on a
// single file, so exactly one row must be selected; the editor command also needs a configured
// program.
void TfMain::FillFileCommands(bool popup) {
  const bool one = SelectedCount() == 1;
  QAction* f = popup ? mnuPOpenF : mnuSOpenF;
  QAction* a = popup ? mnuPOpenAp : mnuSOpenAp;
  QAction* s = popup ? mnuPSave : mnuSSave;
  QAction* e = popup ? mnuPOpenE : mnuSOpenE;
  f->setEnabled(one);
  a->setEnabled(one);
  s->setEnabled(one);
  e->setEnabled(one && !Paths.EditorProgram.empty());
}

void TfMain::mnuMFileClick() { FillFileCommands(false); }

// Opens the first selected file, directly or through a copy in the temporary folder. The steps
// record a failure number, and the switch at the end turns it into one message, so a failed copy
// never reaches the opening step.
void TfMain::OpenReportFile(int mode, bool notice) {
  const QList<QTreeWidgetItem*> sel = vReptFile->selectedItems();
  if (sel.isEmpty()) return;
  const std::string name = S(sel.front()->text(0));
  const std::string file = PatternFolder(CurrentPattern) + name;
  std::string path = file;
  int failure = 0;
  // The services may be writing the newest file: it is opened as a copy.
  if (ShowAll || name == NewestFile || NewestFile.empty()) {
    const std::string copy = Paths.TempDir + "/" + name;
    if (notice) {
      const QTreeWidgetItem* node = tvReptDir->currentItem();
      ShowInfoMessage(QString("%1（%2）\nは、最新のファイルなのでコピーして開きます")
                          .arg(node ? node->text(0) : QString(), Q(name)));
    }
    // Has to come before the copy: with an empty folder, the path built above would be "/" plus
    // the name, in the root directory.
    if (Paths.TempDir.empty()) {
      failure = 4;
    } else if (CopyNoReplace(file, copy)) {
      path = copy;
    } else {
      std::error_code ec;
      // The copy failed. If no file of that name is there, the name was not the obstacle and the
      // copy is given up.
      if (!fs::exists(copy, ec)) {
        failure = 1;
      } else {
        time_t a = 0, b = 0;
        // An existing copy with the same modification time is opened as it is. Otherwise the file
        // is copied under a stamped name, which leaves the earlier copy alone, as it may still be
        // open in another program.
        if (MTime(file, a) && MTime(copy, b) && a == b) {
          path = copy;
        } else {
          const std::string stamped = MakeStampedCopyName(copy, time(nullptr));
          if (CopyReplace(file, stamped))
            path = stamped;
          else
            failure = 3;
        }
      }
    }
    if (failure == 0) stBar->showMessage(Q(ShortenForDisplay(path)) + " にコピーして開きます");
  }
  if (failure == 0) {
    switch (mode) {
      case 0:
        if (!OpenAssociated(path)) {
          // Without an associated program the user gets to choose one. Passing false keeps the
          // notice from appearing twice, and returning leaves any error message to the inner call.
          // Mode 2 does not call back, so this goes one level deep at most.
          OpenReportFile(2, false);
          return;
        }
        break;
      case 1:
        // The stored default "notepad.exe" means the desktop's opener, as elsewhere.
        if (!OpenWithShowProgram(Paths.EditorProgram, path, StartProgram, OpenAssociated)) failure = 5;
        break;
      case 2:
        if (!OpenWithChooser(path)) failure = 5;
        break;
      default:
        failure = 5;
    }
  }
  switch (failure) {
    case 1: ShowErrorMessage("ファイルオープンに失敗しました"); break;
    case 3: ShowErrorMessage("ファイルオープン失敗"); break;
    case 4: ShowErrorMessage("ファイルオープンできませんでした"); break;
    case 5: ShowErrorMessage("ファイルオープンできません"); break;
    default: break;
  }
}

// Deletes the selected rows' files in mode 0 and those of all rows otherwise, after a
// confirmation. The newest file is refused with a message and the loop goes on with the rest;
// without a known newest file nothing is deleted.
void TfMain::DeleteReportFiles(int mode) {
  if (NewestFile.empty()) {
    ShowErrorMessage("ファイルを削除できません");
    return;
  }
  if (!ShowConfirmMessage(mode == 0 ? "選択されたファイルを削除してもよろしいですか？"
                                    : "表示されている全ての統計情報ファイルを削除してもよろしいですか？",
                          false))
    return;
  const std::string folder = PatternFolder(CurrentPattern);
  // Runs from the last row upwards because removing a row shifts those below it. Taking row 3 of 0
  // to 4 moves row 4 to 3, which has already been handled.
  for (int i = vReptFile->topLevelItemCount() - 1; i >= 0; --i) {
    QTreeWidgetItem* it = vReptFile->topLevelItem(i);
    if (mode == 0 && !it->isSelected()) continue;
    const std::string name = S(it->text(0));
    if (name == NewestFile) {
      ShowErrorMessage(Q(name) + " は最新であるため削除できません");
      continue;
    }
    std::error_code ec;
    // fs::remove returns false without an error when the file does not exist, so that case is
    // reported as well. A row leaves the list only once its file is really gone.
    if (fs::remove(folder + name, ec) && !ec)
      delete vReptFile->takeTopLevelItem(i);
    else
      ShowErrorMessage(Q(name) + " の削除に失敗しました");
  }
}

// Copies the first selected file to the chosen path. CopyNoReplace does the work, so a target that
// already exists is kept and the error message appears.
void TfMain::SaveReportFileAs() {
  const QList<QTreeWidgetItem*> sel = vReptFile->selectedItems();
  if (sel.isEmpty()) return;
  const std::string name = S(sel.front()->text(0));
  const std::string to = ChooseSavePath(name);
  if (to.empty()) return;
  if (!CopyNoReplace(PatternFolder(CurrentPattern) + name, to)) ShowErrorMessage("ファイルを保存できません");
}

void TfMain::mnuSAllDispClick() {
  const int sel = SelectedCount();
  // ShowAll decides, and both check marks follow it, since a click has toggled just one of the two
  // actions. setChecked does not emit triggered, so this handler is not entered again.
  ShowAll = !ShowAll;
  mnuSAllDisp->setChecked(ShowAll);
  mnuPAllDisp->setChecked(ShowAll);
  if (ShowAll)
    DisableDeleteCommands();
  else
    SetDeleteEnabled(sel > 0, true);
  // Lists the current node again under the new setting, which also sets the delete commands anew
  // from the files found.
  if (tvReptDir->currentItem()) tvReptDirChange();
}

// Remembers the selected node by its text, because the items themselves are destroyed, and
// rebuilds the tree. LoadReportTree then selects the node again.
void TfMain::mnuSUpdateClick() {
  QTreeWidgetItem* node = tvReptDir->currentItem();
  RememberedNode = node ? S(node->text(0)) : std::string();
  // Clearing would otherwise report a changed current item and run tvReptDirChange in the middle
  // of the teardown.
  tvReptDir->blockSignals(true);
  tvReptDir->clear();
  tvReptDir->blockSignals(false);
  // Needed for the case where the remembered node no longer exists: no selection change follows
  // then, and the old rows would stay.
  vReptFile->clear();
  LoadReportTree();
}

void TfMain::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_F5) {
    mnuSUpdateClick();
    return;
  }
  QMainWindow::keyPressEvent(e);
}

// Handles keys before the two views see them; returning true swallows the key. Other events and
// keys pass on to the base class.
bool TfMain::eventFilter(QObject* o, QEvent* e) {
  if (e->type() != QEvent::KeyPress) return QMainWindow::eventFilter(o, e);
  auto* k = static_cast<QKeyEvent*>(e);
  const bool ctrlA = k->key() == Qt::Key_A && (k->modifiers() & Qt::ControlModifier);
  if (o == vReptFile) {
    if (ctrlA) {
      vReptFile->selectAll();
      return true;
    }
    if (k->key() == Qt::Key_A) return true;  // A alone selects nothing
    if (k->key() == Qt::Key_Delete) {
      // The key bypasses the disabled menu commands, so their conditions are checked again here: a
      // selection, and not all files shown.
      if (SelectedCount() > 0 && !ShowAll) DeleteReportFiles(0);
      return true;
    }
  } else if (o == tvReptDir && ctrlA) {
    // Ctrl+A in the tree selects the rows of the file list, since the tree's own nodes are not
    // what the commands work on.
    if (vReptFile->topLevelItemCount() > 0) vReptFile->selectAll();
    return true;
  }
  return QMainWindow::eventFilter(o, e);
}
