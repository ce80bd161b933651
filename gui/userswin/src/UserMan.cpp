/*
 * Shows the users of one group in a table and runs the user and group commands on them. FormShow
 * has to run first: it loads the registry data, takes the edit lock and sets current_, without
 * which the user commands return at once. The rows hold plain pointers to the users of current_,
 * so the grid is rebuilt after a deletion or a change of group. The window remembers its own
 * selection, which the mouse, keys and wheel switch between whole rows and single cells. Cell
 * edits are stored by CommitCell; the property dialog reports back through AddUserToView and
 * UpdateUserInView.
 */
#include "korv/userswin/UserMan.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCollator>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QTableWidget>
#include <QToolButton>
#include <QToolTip>
#include <QWheelEvent>
#include <QVBoxLayout>

#include <algorithm>

#include "korv/forms/dialogs.h"
#include "korv/gui/frame.h"
#include "korv/mondlg/qtext.h"
#include "korv/text.h"
#include "korv/userswin/GrpDlg.h"
#include "korv/forms/columns.h"
#include "korvuserops.h"

using korv::mondlg::Q;
using korv::mondlg::S;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

constexpr int kColumns = 7;
const char* const kHeaders[kColumns] = {"ユーザ名", "説明", "ﾒｰﾙｱﾄﾞﾚｽ1", "ﾒｰﾙｱﾄﾞﾚｽ2", "ﾒｰﾙｱﾄﾞﾚｽ3", "電話番号", ""};
// The user keys of the editable columns 1 to 5.
const char* const kColumnKeys[kColumns] = {"", "Comment", "MailAddress1", "MailAddress2", "MailAddress3",
                                           "Telephone1", ""};
// Item data role under which a cell keeps the address of its user.
constexpr int kUserRole = Qt::UserRole + 1;

// Shared by ReadPlacement and WritePlacement, so both use the same registry key.
std::string WindowKey() { return std::string(kKorvRootKey) + "\\Window\\userswin"; }

// Maps a grid column to the member it edits. The cases must stay in step with kColumnKeys and with
// the order of texts in WriteRow; otherwise an edit would be stored under another key. The name
// column 0 and the filler column 6 give null.
std::string* FieldOf(TKorvNetUser& u, int column) {
  switch (column) {
    case 1: return &u.Comment;
    case 2: return &u.MailAddress[0];
    case 3: return &u.MailAddress[1];
    case 4: return &u.MailAddress[2];
    case 5: return &u.Telephone[0];
    default: return nullptr;
  }
}

}  // namespace

korv::gui::ProgramInfo UsersWinProgram() {
  return {.name = "userswin", .title = "Korvane", .instanceName = "KorvaneUserManMutex", .needsAdmin = true};
}

// The user grid: the window decides on its keys and wheel first; a key it
// leaves to the grid's usual move is followed by the window's selection.
class TUserGrid : public QTableWidget {
 public:
  TUserGrid(TfmUserMan* form, QWidget* parent) : QTableWidget(parent), form_(form) {}

 protected:
  // GridMoved runs after the base class because it reads the current cell that the base class has
  // just moved to. Keys the window handled itself skip both steps.
  void keyPressEvent(QKeyEvent* event) override {
    if (form_->GridKeyPress(event)) return;
    QTableWidget::keyPressEvent(event);
    form_->GridMoved();
  }
  void wheelEvent(QWheelEvent* event) override {
    if (!form_->GridWheel(event)) QTableWidget::wheelEvent(event);
  }

 private:
  TfmUserMan* form_;
};

TfmUserMan::TfmUserMan() {
  setObjectName("fmUserMan");
  Build();
}

TfmUserMan::~TfmUserMan() = default;

// Creates the widgets and connects them to the commands; no user data is read here. The grid
// exists before the connections and before SetEditing, which use it.
void TfmUserMan::Build() {
  resize(640, 400);
  auto* central = new QWidget(this);
  auto* v = new QVBoxLayout(central);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  pnlToolbar = new QWidget(central);
  pnlToolbar->setObjectName("pnlToolbar");
  pnlToolbar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  lblGroup = new QLabel(U("ｸﾞﾙｰﾌﾟ"), pnlToolbar);
  lblGroup->setObjectName("lblGroup");
  cmbGrpList = new QComboBox(pnlToolbar);
  cmbGrpList->setObjectName("cmbGrpList");
  cmbGrpList->setMinimumWidth(220);
  auto tool = [&](const char* name, const char* hint, const char* text) {
    auto* b = new QToolButton(pnlToolbar);
    b->setObjectName(name);
    b->setToolTip(U(hint));
    b->setText(U(text));
    return b;
  };
  sbtnNew = tool("sbtnNew", "新しいユーザ", "新");
  sbtnCopy = tool("sbtnCopy", "コピー", "複");
  sbtnDelete = tool("sbtnDelete", "削除", "削");
  sbtnProp = tool("sbtnProp", "プロパティ", "詳");
  sbtnPass = tool("sbtnPass", "パスワード一覧", "鍵");
  sbtnPass->hide();
  // Hidden group controls leave no room: the buttons move to the left.
  auto* bar = new QHBoxLayout(pnlToolbar);
  bar->setContentsMargins(8, 2, 8, 2);
  bar->setSpacing(0);
  bar->addWidget(lblGroup);
  bar->addSpacing(4);
  bar->addWidget(cmbGrpList);
  bar->addSpacing(10);
  bar->addWidget(sbtnNew);
  bar->addWidget(sbtnCopy);
  bar->addWidget(sbtnDelete);
  bar->addSpacing(8);
  bar->addWidget(sbtnProp);
  bar->addSpacing(8);
  bar->addWidget(sbtnPass);
  bar->addStretch(1);
  v->addWidget(pnlToolbar);
  sgUserList = new TUserGrid(this, central);
  sgUserList->setObjectName("sgUserList");
  sgUserList->setColumnCount(kColumns);
  sgUserList->verticalHeader()->hide();
  sgUserList->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  sgUserList->setContextMenuPolicy(Qt::CustomContextMenu);
  sgUserList->setMouseTracking(true);
  // The filter sees a mouse press before the table does, so pressModifiers_ is already set when
  // cellPressed arrives.
  sgUserList->viewport()->installEventFilter(this);
  v->addWidget(sgUserList);
  setCentralWidget(central);
  statusBar()->setObjectName("stbStatus");

  mnuUser = menuBar()->addMenu(U("ユーザ(&U)"));
  mnuUser->setObjectName("mnuUser");
  popUser = new QMenu(this);
  popUser->setObjectName("popUser");
  // Adds a command to the menu bar and, when popText is given, to the context menu with the same
  // slot. The second action of the pair is null for a command without a context entry, such as
  // mnuNew.
  auto both = [&](const char* name, const char* menuText, const char* popText, auto slot) {
    QAction* a = mnuUser->addAction(U(menuText));
    a->setObjectName(name);
    connect(a, &QAction::triggered, this, slot);
    if (popText) {
      QAction* p = popUser->addAction(U(popText));
      p->setObjectName(QString(name) + "Pop");
      connect(p, &QAction::triggered, this, slot);
      return std::make_pair(a, p);
    }
    return std::make_pair(a, static_cast<QAction*>(nullptr));
  };
  both("mnuNew", "新しいユーザ(&N)...", nullptr, [this] { NewUser(); });
  both("mnuCopy", "コピー(&C)...", "コピー(&C)...", [this] { CopyUser(); });
  both("mnuDelete", "削除(&D)", "削除(&D)", [this] { DeleteUsers(); });
  both("mnuProp", "プロパティ(&P)...", "プロパティ(&P)...", [this] { ShowProperties(); });
  // The separators join the list too, so that hiding the group commands leaves no stray line in
  // either menu.
  groupActions_ << mnuUser->addSeparator() << popUser->addSeparator();
  auto g1 = both("mnuNewGroup", "新規ｸﾞﾙｰﾌﾟ作成(&G)", "新規ｸﾞﾙｰﾌﾟ作成(&N)", [this] { NewGroup(); });
  auto g2 = both("mnuDeleteGroup", "ｸﾞﾙｰﾌﾟの削除(&E)", "ｸﾞﾙｰﾌﾟの削除(&E)", [this] { DeleteGroup(); });
  auto g3 = both("mnuRenameGroup", "ｸﾞﾙｰﾌﾟ名の変更(&V)", "ｸﾞﾙｰﾌﾟ名の変更(&V)", [this] { RenameGroup(); });
  mnuNewGroup = g1.first;
  mnuDeleteGroup = g2.first;
  mnuRenameGroup = g3.first;
  groupActions_ << g1.first << g1.second << g2.first << g2.second << g3.first << g3.second;
  mnuUser->addSeparator();
  QAction* exit = mnuUser->addAction(U("ユーザ管理の終了(&X)"));
  exit->setObjectName("mnuExit");
  connect(exit, &QAction::triggered, this, &QWidget::close);
  QMenu* view = menuBar()->addMenu(U("表示(&V)"));
  view->addAction(U("パスワード一覧(&P)..."))->setEnabled(false);
  view->menuAction()->setVisible(false);
  QMenu* help = menuBar()->addMenu(U("ヘルプ(&H)"));
  help->addAction(U("トピックの検索(&T)..."));
  help->menuAction()->setVisible(false);

  connect(sbtnNew, &QToolButton::clicked, this, [this] { NewUser(); });
  connect(sbtnCopy, &QToolButton::clicked, this, [this] { CopyUser(); });
  connect(sbtnDelete, &QToolButton::clicked, this, [this] { DeleteUsers(); });
  connect(sbtnProp, &QToolButton::clicked, this, [this] { ShowProperties(); });
  // activated comes from a choice by the user and not from setCurrentIndex. Code that sets the
  // index itself therefore calls ChangeGroup as well.
  connect(cmbGrpList, &QComboBox::activated, this, [this](int i) { ChangeGroup(S(cmbGrpList->itemText(i))); });
  connect(sgUserList, &QTableWidget::cellPressed, this, [this](int r, int c) { OnCellPressed(r, c); });
  connect(sgUserList, &QTableWidget::cellDoubleClicked, this, [this](int, int c) {
    if (c == 0) ShowProperties();
  });
  // The order matters: CommitCell still needs editRow_ and editCol_ of the cell being left, and
  // the new position replaces them afterwards.
  connect(sgUserList, &QTableWidget::currentCellChanged, this, [this](int row, int col, int, int) {
    CommitCell();
    editRow_ = row;
    editCol_ = col;
  });
  connect(sgUserList, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { popUser->popup(sgUserList->viewport()->mapToGlobal(p)); });
  SetEditing(false);
}

// Falls back to 300 users per group while no registry data is there. For the total below, 0 means
// no limit.
int TfmUserMan::UserMax() const { return regDat_ && regDat_->Max() ? regDat_->Max()->UserMax : 300; }
int TfmUserMan::UserTotalMax() const { return regDat_ && regDat_->Max() ? regDat_->Max()->UserTotalMax : 0; }

void TfmUserMan::ShowGroupControls(bool visible) {
  lblGroup->setVisible(visible);
  cmbGrpList->setVisible(visible);
  for (QAction* a : groupActions_)
    if (a) a->setVisible(visible);
  // The buttons take the room at once, not at the next layout pass.
  if (QLayout* bar = pnlToolbar->layout()) bar->activate();
}

// Runs in two guarded steps. A failed read of the sort setting leaves sorting on. A failure while
// loading clears current_ and loaded_, shows the error and still draws the window with an empty
// grid.
bool TfmUserMan::FormShow() {
  TKorvWaitCursor wait;
  try {
    TRegistryEx r;
    if (r.OpenKeyReadOnly(std::string(kKorvRootKey) + "\\Setting\\userswin") && r.ValueExists("SortNone"))
      sort_ = !r.ReadBool("SortNone");
  } catch (const std::exception&) {
    sort_ = true;
  }
  try {
    regDat_ = std::make_unique<TKorvRegDat>();
    regDat_->Load();
    const int groupMax = regDat_->Max()->UserGroupMax;
    ShowGroupControls(groupMax > 1);
    // The lock is taken before the groups are loaded, so what is read cannot be changed by another
    // holder of that lock in between. A refusal goes to the catch below.
    if (!editLock_.Lock()) throw TKorvException(KorvRecordInUseText(kUserRecord, ""));
    groups_.Load(0);
    cmbGrpList->clear();
    for (const auto& g : groups_)
      if (g) cmbGrpList->addItem(Q(g->GroupName));
    // CurrentGroup is the mark that ChangeGroup writes. Without a marked group the first one is
    // opened.
    current_ = groups_.FindByProperty("CurrentGroup");
    if (!current_ && groups_.Count() > 0) current_ = groups_.GetItem(0);
    if (current_) {
      current_->LoadForKind(1);
      cmbGrpList->setCurrentIndex(groups_.IndexOf(current_));
    }
    loaded_ = true;
  } catch (const std::exception& e) {
    // The window stays, without a current group: it offers nothing to change.
    current_ = nullptr;
    loaded_ = false;
    ShowErrorMessage(QString::fromUtf8(e.what()));
  }
  const std::string product = TKorvRegDat::IsLoaded() ? TKorvRegDat::GetProductName() : std::string();
  KorvSetApplicationTitle(Q(product));
  setWindowTitle(Q(product) + U(" - ユーザ管理"));
  RefreshGrid();
  ReadPlacement();
  return loaded_;
}

// ---------------------------------------------------------------------------
// Grid

void TfmUserMan::WriteRow(int row, TKorvNetUser* u) {
  // The values follow the column order of kHeaders; the last, empty one belongs to the filler
  // column.
  const std::string texts[kColumns] = {u->Name,           u->Comment,      u->MailAddress[0], u->MailAddress[1],
                                       u->MailAddress[2], u->Telephone[0], ""};
  for (int c = 0; c < kColumns; ++c) {
    auto* item = new QTableWidgetItem(Q(texts[c]));
    // The pointer does not own the user. It must not be used once the user has left the list,
    // which is why a deletion ends with RefreshGrid.
    item->setData(kUserRole, QVariant::fromValue(reinterpret_cast<quintptr>(u)));
    // The name and the filler column stay read-only even while in-place editing is on.
    if (c == 0 || c == kColumns - 1) item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    // Rows are counted from 1 in this class and from 0 in the table, so data row 1 goes to table
    // row 0. setItem takes ownership of the item and deletes the one it replaces.
    sgUserList->setItem(row - 1, c, item);
  }
}

// Gives null for the blank row of an empty group and for rows outside the table, since neither has
// an item.
TKorvNetUser* TfmUserMan::UserOfRow(int row) const {
  QTableWidgetItem* item = sgUserList->item(row - 1, 0);
  if (!item) return nullptr;
  return reinterpret_cast<TKorvNetUser*>(item->data(kUserRole).value<quintptr>());
}

// Rebuilds the table from current_ and forgets the selection and the cell last entered. Callers
// that want a row selected afterwards have to select it again.
void TfmUserMan::RefreshGrid() {
  // With the table's signals blocked, clearing it does not reach CommitCell through
  // currentCellChanged.
  const QSignalBlocker block(sgUserList);
  sgUserList->clearContents();
  sgUserList->setRowCount(0);
  QStringList headers;
  for (const char* h : kHeaders) headers << U(h);
  sgUserList->setHorizontalHeaderLabels(headers);
  const int count = current_ ? current_->Count() : 0;
  // An empty group still shows one row without items. UserOfRow returns null for it.
  sgUserList->setRowCount(count == 0 ? 1 : count);
  if (current_ && sort_) {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Sorts the list itself and not just the view, so data row 1 is GetUser(0). Being stable, the
    // sort leaves names that compare equal in their earlier order.
    std::stable_sort(current_->Items().begin(), current_->Items().end(), [&](const auto& a, const auto& b) {
      return collator.compare(Q(a->Name), Q(b->Name)) < 0;
    });
  }
  for (int i = 0; i < count; ++i) WriteRow(i + 1, current_->GetUser(i));
  sgUserList->setShowGrid(count > 0);
  WidenLastColumn();
  const int groupMax = regDat_ && regDat_->Max() ? regDat_->Max()->UserGroupMax : 0;
  if (groupMax < 2)
    statusBar()->showMessage(U("ﾕｰｻﾞ数:") + QString::number(count));
  else
    statusBar()->showMessage(U("ｸﾞﾙｰﾌﾟ内のﾕｰｻﾞ数:") + QString::number(count) + U(", 総ﾕｰｻﾞ数:") +
                             QString::number(CountAllUsers(groups_)));
  // With selLeft_ at -1, IsRowSelection is false, so Delete and the row commands do nothing until
  // a row is selected.
  selLeft_ = selRight_ = -1;
  editRow_ = editCol_ = -1;
  sgUserList->setCurrentCell(-1, -1);
  sgUserList->setFocus();
}

// Gives the last column the width the others leave over. With a viewport of 640 and six columns of
// 100 it gets 40; when the six take more than the viewport, max keeps it at 0 instead of going
// negative.
void TfmUserMan::WidenLastColumn() {
  int used = 0;
  for (int c = 0; c < kColumns - 1; ++c) used += sgUserList->columnWidth(c);
  sgUserList->setColumnWidth(kColumns - 1, std::max(0, sgUserList->viewport()->width() - used));
  // No column narrower than its title and the users' texts.
  korv::forms::FitColumns(sgUserList);
}

void TfmUserMan::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  WidenLastColumn();
}

// The table's edit triggers are themselves the state; IsEditing reads them back, so there is no
// separate flag to keep in step.
void TfmUserMan::SetEditing(bool on) {
  sgUserList->setEditTriggers(on ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                       QAbstractItemView::AnyKeyPressed
                                 : QAbstractItemView::NoEditTriggers);
}

// Switches to row mode and selects the rows in either order of the arguments. SelectRows(5, 2)
// remembers rows 2 to 5 and marks table rows 1 to 4.
void TfmUserMan::SelectRows(int top, int bottom) {
  const int last = kColumns - 1;
  selLeft_ = 0;
  // One row is remembered up to the filler column 6, several rows up to column 5. Either value is
  // non-zero, which is what IsRowSelection asks for beside column 0 on the left.
  selRight_ = top == bottom ? last : last - 1;
  selTop_ = std::min(top, bottom);
  selBottom_ = std::max(top, bottom);
  // Has to come before the signals are blocked and the current cell moves: the currentCellChanged
  // handler will not run, so a pending edit would be lost. For the same reason editRow_ and
  // editCol_ are set by hand below.
  CommitCell();
  const QSignalBlocker block(sgUserList);
  sgUserList->setCurrentCell(selTop_ - 1, 0, QItemSelectionModel::NoUpdate);
  editRow_ = selTop_ - 1;
  editCol_ = 0;
  sgUserList->clearSelection();
  sgUserList->setRangeSelected(QTableWidgetSelectionRange(selTop_ - 1, 0, selBottom_ - 1, selRight_), true);
  SetEditing(false);
}

// The remembered right edge is set again because SelectRows picks column 6 when the group has a
// single user.
void TfmUserMan::SelectAllRows() {
  if (!current_ || current_->Count() == 0) return;
  SelectRows(1, current_->Count());
  selRight_ = kColumns - 2;
}

// A press in column 0 selects whole rows, a press elsewhere a single cell.
void TfmUserMan::OnCellPressed(int row, int column) {
  const int dataRow = row + 1;
  if (column == 0) {
    // Shift extends from the top row of the present row selection: with row 2 selected, Shift and
    // a press on row 5 give rows 2 to 5. Without a selection that starts in column 0 it acts as a
    // plain press.
    if ((pressModifiers_ & Qt::ShiftModifier) && selLeft_ == 0) {
      const int anchor = selTop_;
      SelectRows(anchor, dataRow);
      selRight_ = kColumns - 2;
    } else {
      SelectRows(dataRow, dataRow);
    }
    return;
  }
  selLeft_ = selRight_ = column;
  selTop_ = selBottom_ = dataRow;
  // Column 0 has returned above, so this turns editing off just for the filler column.
  SetEditing(column >= 1 && column <= 5);
}

// Returns 0 for a cell selection, for several rows and for the blank row of an empty group.
// Properties and Copy take 0 as nothing to do.
int TfmUserMan::SelectedDataRow() const {
  if (!IsRowSelection() || selTop_ != selBottom_) return 0;
  return UserOfRow(selTop_) ? selTop_ : 0;
}

bool TfmUserMan::IsEditing() const { return sgUserList->editTriggers() != QAbstractItemView::NoEditTriggers; }

void TfmUserMan::MoveRowSelection(int row) {
  SelectRows(row, row);
  if (QTableWidgetItem* item = sgUserList->item(row - 1, 0)) sgUserList->scrollToItem(item);
}

// Returns true when the key is finished here. On false the table makes its own move and GridMoved
// then brings the remembered selection after it, in the way follow_ says.
bool TfmUserMan::GridKeyPress(QKeyEvent* key) {
  const int last = kColumns - 1;
  const int count = current_ ? current_->Count() : 0;
  // Noted before the move, because the selection mode can no longer be told from the current cell
  // afterwards.
  follow_ = IsRowSelection() ? Follow::Row : Follow::Cell;
  switch (key->key()) {
    case Qt::Key_A:
      if (!(key->modifiers() & Qt::ControlModifier)) return false;
      SelectAllRows();
      return true;
    case Qt::Key_Delete:
      if (!IsRowSelection()) return false;
      DeleteUsers();
      return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
      // In cell mode the table moves the current cell itself.
      if (!IsRowSelection()) return false;
      // From the top (Up) or bottom (Down) row of the selection, one row on.
      if (count > 0)
        MoveRowSelection(key->key() == Qt::Key_Up ? std::max(1, selTop_ - 1) : std::min(count, selBottom_ + 1));
      return true;
    case Qt::Key_Left:
      // Prepares editing for the column about to be entered: from column 1 the move leads to the
      // read-only name, so editing goes off; from the filler column 6 it leads to column 5, so it
      // goes on.
      if (selLeft_ == 1)
        SetEditing(false);
      else if (selLeft_ == last)
        SetEditing(true);
      follow_ = Follow::Cell;
      return false;
    case Qt::Key_Right:
      // From column 4 the move enters column 5, which is editable (4 < 5). From column 5 it enters
      // the filler column, so editing goes off.
      SetEditing(selRight_ < last - 1);
      follow_ = Follow::Cell;
      return false;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      if (IsRowSelection()) {
        // The page move starts from column 0, so row mode goes on.
        const QSignalBlocker block(sgUserList);
        sgUserList->setCurrentCell(std::max(0, sgUserList->currentRow()), 0, QItemSelectionModel::NoUpdate);
      }
      return false;
    default:
      return false;
  }
}

// Takes over the cell the table has moved to. follow_ is cleared first, so one key's setting
// serves one move.
void TfmUserMan::GridMoved() {
  const Follow follow = follow_;
  follow_ = Follow::None;
  const int row = sgUserList->currentRow(), col = sgUserList->currentColumn();
  if (row < 0 || col < 0) return;
  if (follow == Follow::Row) {
    // After a page move in row mode the row landed on becomes the selection: table row 12 gives
    // data row 13.
    SelectRows(row + 1, row + 1);
  } else if (follow == Follow::Cell) {
    // Column 0 reached this way is a single cell and not a row, because selRight_ becomes 0 too
    // and IsRowSelection needs it to differ from 0.
    selLeft_ = selRight_ = col;
    selTop_ = selBottom_ = row + 1;
  }
}

// In row mode one wheel event moves the selection by one row, held between 1 and the number of
// users. In cell mode, in an empty group or without vertical movement it returns false and the
// table scrolls as usual.
bool TfmUserMan::GridWheel(QWheelEvent* wheel) {
  const int count = current_ ? current_->Count() : 0;
  const int dy = wheel->angleDelta().y();
  if (!IsRowSelection() || count == 0 || dy == 0) return false;
  // As Up and Down: from the bottom (down) or top (up) row of the selection.
  MoveRowSelection(dy < 0 ? std::min(count, selBottom_ + 1) : std::max(1, selTop_ - 1));
  wheel->accept();
  return true;
}

bool TfmUserMan::eventFilter(QObject* watched, QEvent* event) {
  // The click's own modifiers decide between a new and an extended selection.
  if (watched == sgUserList->viewport() && event->type() == QEvent::MouseButtonPress)
    pressModifiers_ = static_cast<QMouseEvent*>(event)->modifiers();
  if (watched == sgUserList->viewport() && event->type() == QEvent::MouseMove) {
    // Shows the full text of the cell under the mouse as a tool tip. Move events arrive without a
    // pressed button because Build turns mouse tracking on.
    QTableWidgetItem* item = sgUserList->itemAt(static_cast<QMouseEvent*>(event)->position().toPoint());
    sgUserList->setToolTip(item ? item->text() : QString());
  }
  return QMainWindow::eventFilter(watched, event);
}

// Stores the cell at editRow_ and editCol_ if its text differs from the user's field. It may be
// called at any time: without a group, outside columns 1 to 5 or with unchanged text it returns
// without writing.
void TfmUserMan::CommitCell() {
  if (!current_ || editCol_ < 1 || editCol_ > 5) return;
  TKorvNetUser* u = UserOfRow(editRow_ + 1);
  QTableWidgetItem* item = sgUserList->item(editRow_, editCol_);
  if (!u || !item) return;
  std::string* field = FieldOf(*u, editCol_);
  const std::string text = S(item->text());
  if (!field || *field == text) return;
  try {
    // One key of the user, within its size, in the users' turn.
    const std::string stored = korv::mondlg::TrimBlanks(text);
    // Checked before the turn is taken and before the field changes, so a refused value leaves the
    // user as it was.
    KorvCheckFits(kUserKeyTable, u->Name, kColumnKeys[editCol_], stored);
    TKorvSaveTurn turn(kUserRecord, "", &current_->Stamp);
    *field = text;
    {
      // The inner block ends the life of f before the service is synchronised, while turn lasts
      // until the end of the try block.
      TKorvMemIniFile f(current_->FilePath);
      f.WriteString(u->Name, kColumnKeys[editCol_], stored);
    }
    SyncUserToService(*current_, *u);
  } catch (const EKorvServiceCopy& e) {
    // The text stays in the cell here, unlike after other errors, because the file already has it.
    ShowServiceCopyFailure(e);
  } catch (const std::exception& e) {
    // The cell shows what is stored.
    const QSignalBlocker block(sgUserList);
    item->setText(Q(*field));
    ShowErrorMessage(QString::fromUtf8(e.what()));
  }
}

// The change is in the user files; the running service's copy did not take
// it: it is used from the service's next start.
void TfmUserMan::ShowServiceCopyFailure(const EKorvServiceCopy& e) {
  ShowWarningMessage(QString::fromUtf8(e.what()) + U("\n") + Q(kServiceRestartNote));
}

// ---------------------------------------------------------------------------
// User commands

bool TfmUserMan::IsUserLimitReached() const {
  // The total over the groups is tested first, then the current group. Reaching a limit counts:
  // with UserMax at 300 a group of 299 still takes one user, a group of 300 takes none.
  const int total = CountAllUsers(groups_);
  if (UserTotalMax() > 0 && total >= UserTotalMax()) return true;
  return current_ && current_->Count() >= UserMax();
}

void TfmUserMan::OpenProp(TKorvNetUser* existing, std::unique_ptr<TKorvNetUser> fresh) {
  TfmUserProp dlg(*this, this, existing, std::move(fresh));
  // A set RunPropDialog replaces exec, so a caller can work the dialog without its modal loop. In
  // both cases the dialog is gone when OpenProp returns.
  if (RunPropDialog)
    RunPropDialog(dlg);
  else
    dlg.exec();
}

void TfmUserMan::NewUser() {
  if (!current_) return;
  if (IsUserLimitReached()) {
    ShowWarningMessage(Q(kUserLimitText));
    return;
  }
  // A user with an empty name is what the dialog takes as new.
  OpenProp(nullptr, std::make_unique<TKorvNetUser>());
}

void TfmUserMan::ShowProperties() {
  if (!current_) return;
  const int row = SelectedDataRow();
  if (row == 0) return;
  TKorvNetUser* u = UserOfRow(row);
  try {
    // Reads the stored values again, so the dialog does not start from what memory happened to
    // hold. On a read error it is not opened at all.
    ReadUserFromFile(*u, current_->FilePath);
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
    return;
  }
  OpenProp(u, nullptr);
  RefreshGrid();
  // A changed name may have moved the user in the sorted list, and RefreshGrid has dropped the
  // selection. The row is therefore found again by the user's address.
  for (int r = 1; r <= sgUserList->rowCount(); ++r)
    if (UserOfRow(r) == u) SelectRows(r, r);
}

// Opens the property dialog on a copy that has no name yet. With several groups the user first
// picks the target; cancelling there ends the command before a copy is made.
void TfmUserMan::CopyUser() {
  if (!current_) return;
  const int row = SelectedDataRow();
  if (row == 0) return;
  if (IsUserLimitReached()) {
    ShowWarningMessage(Q(kUserLimitText));
    return;
  }
  TKorvNetUser* source = UserOfRow(row);
  try {
    ReadUserFromFile(*source, current_->FilePath);
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
    return;
  }
  // Tells AddUserToView where the user goes while the dialog is open. It is cleared after the
  // dialog and when the group choice is cancelled; left set, it would divert the next new user.
  addTo_ = current_;
  bool switchGroup = false;
  if (groups_.Count() > 1) {
    TfmDestGrp dest(this, groups_, current_->GroupName);
    if (dest.exec() != QDialog::Accepted) {
      addTo_ = nullptr;
      return;
    }
    const std::string chosen = dest.Chosen();
    if (!korv::text::EqualNoCase(chosen, current_->GroupName)) {
      if (TKorvNetUserList* g = groups_.FindByName(chosen)) {
        addTo_ = g;
        switchGroup = true;
      }
    }
  }
  auto copy = std::make_unique<TKorvNetUser>();
  copy->Assign(*source);
  // The empty name makes the dialog treat the copy as new, and clearing IsAdmin keeps it from
  // becoming a second administrator.
  copy->Name.clear();
  copy->IsAdmin = false;
  OpenProp(nullptr, std::move(copy));
  // Kept in a local, since addTo_ is cleared before the window changes to the target group.
  TKorvNetUserList* target = addTo_;
  addTo_ = nullptr;
  if (switchGroup) {
    cmbGrpList->setCurrentIndex(groups_.IndexOf(target));
    ChangeGroup(target->GroupName);
    if (current_ && current_->Count() > 0) SelectRows(current_->Count(), current_->Count());
  }
}

void TfmUserMan::DeleteUsers() {
  if (!current_ || !IsRowSelection()) return;
  // Copied so that the loop bounds stay fixed. Rows 2 to 4 make 4 - 2 + 1 = 3 users in the
  // question.
  const int top = selTop_, bottom = selBottom_;
  if (!ShowConfirmMessage(U("選択された ") + QString::number(bottom - top + 1) +
                          U(" 人のユーザを削除してよろしいですか？\nユーザを削除したときは、連絡網から削除して下さい")))
    return;
  TKorvWaitCursor wait;
  try {
    // The grid is not rebuilt inside the loop, so the row numbers keep pointing at the same cells
    // while users leave the list. RefreshGrid follows once at the end.
    for (int row = bottom; row >= top; --row) {
      TKorvNetUser* u = UserOfRow(row);
      if (!u) continue;
      // The administrator is passed over with a warning and the loop goes on with the rest of the
      // selection.
      if (u->IsAdmin) {
        ShowWarningMessage(U("ユーザ ") + Q(u->Name) +
                           U(" はシステム管理者です。\n別のユーザをシステム管理者にしてから削除して下さい"));
        continue;
      }
      // Comes before DeleteUser because it still needs the user object.
      DeleteUserFiles(*u);
      DeleteUser(*current_, u);
    }
  } catch (const EKorvServiceCopy& e) {
    ShowServiceCopyFailure(e);
  } catch (const std::exception& e) {
    // The grid must still drop the users deleted so far; the rest stay.
    ShowErrorMessage(QString::fromUtf8(e.what()));
  }
  RefreshGrid();
}

void TfmUserMan::AddUserToView(std::unique_ptr<TKorvNetUser>&& user) {
  // A copy goes to the group chosen in CopyUser, a new user to the current one.
  TKorvNetUserList* target = addTo_ ? addTo_ : current_;
  if (!target) throw TKorvException(std::string(kUserWriteErrorPrefix) + "no user group");
  TKorvNetUser* added = nullptr;
  try {
    added = AddUser(*target, std::move(user));
  } catch (const EKorvServiceCopy& e) {
    // Added to its user file all the same: shown like any other.
    ShowServiceCopyFailure(e);
    // AddUser raised and returned nothing, so the new user is fetched as the last entry of the
    // target list.
    added = static_cast<TKorvNetUser*>(target->Get(target->Count() - 1));
  }
  // A user added to another group has no row here; CopyUser changes to that group afterwards.
  if (target != current_) return;
  int row = current_->Count();
  // Sorting may put the new user in the middle, and the first user replaces the blank row, so both
  // cases rebuild the grid and look the row up. Unsorted, one row at the end is enough.
  if (sort_ || current_->Count() == 1) {
    RefreshGrid();
    for (int r = 1; r <= sgUserList->rowCount(); ++r)
      if (UserOfRow(r) == added) row = r;
  } else {
    sgUserList->setRowCount(current_->Count());
    WriteRow(row, added);
    sgUserList->setShowGrid(true);
  }
  SelectRows(row, row);
  selRight_ = kColumns - 2;
}

// Errors other than a failed service copy go on to the caller. The row is rewritten where it
// stands; sorting waits for the RefreshGrid in ShowProperties.
void TfmUserMan::UpdateUserInView(TKorvNetUser& user) {
  try {
    UpdateUser(*current_, user);
  } catch (const EKorvServiceCopy& e) {
    ShowServiceCopyFailure(e);
  }
  for (int r = 1; r <= sgUserList->rowCount(); ++r)
    if (UserOfRow(r) == &user) WriteRow(r, &user);
}

// ---------------------------------------------------------------------------
// Groups

void TfmUserMan::ChangeGroup(const std::string& name) {
  TKorvNetUserList* g = groups_.FindByName(name);
  if (!g) return;
  TKorvWaitCursor wait;
  // Must run before current_ changes, because CommitCell writes to the file of current_ and a
  // pending edit would otherwise go to the new group's file.
  CommitCell();
  try {
    current_ = g;
    current_->LoadForKind(1);
    // The mark FormShow looks for to reopen this group at the next start.
    groups_.WriteProperty(*current_, "CurrentGroup");
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
  }
  RefreshGrid();
}

void TfmUserMan::NewGroup() {
  // The limit is read through regDat_->Max() without a null check, which holds once FormShow has
  // loaded the data.
  if (!loaded_) return;
  const int groupMax = regDat_->Max()->UserGroupMax;
  // A limit of 0 or less means that groups are not counted.
  if (groupMax >= 1 && groups_.Count() >= groupMax) {
    ShowWarningMessage(U("これ以上グループを作成することはできません"));
    return;
  }
  TfmNewGrp dlg(this, groups_);
  if (dlg.exec() != QDialog::Accepted) return;
  try {
    CreateUserGroup(groups_, dlg.GroupName);
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
    return;
  }
  cmbGrpList->addItem(Q(dlg.GroupName));
  cmbGrpList->setCurrentIndex(cmbGrpList->count() - 1);
  ChangeGroup(dlg.GroupName);
}

void TfmUserMan::DeleteGroup() {
  if (!current_) return;
  if (IsAdminGroup(groups_, current_->GroupName)) {
    ShowWarningMessage(U("管理者グループは削除できません"));
    return;
  }
  if (!ShowConfirmMessage(U("グループ") + Q(current_->GroupName) + U(" \nを削除してもよいですか？"), false)) return;
  // Looked up before the deletion, while the name can still be read from current_. The match is
  // exact, including case.
  const int index = cmbGrpList->findText(Q(current_->GroupName), Qt::MatchFixedString | Qt::MatchCaseSensitive);
  try {
    DeleteUserGroup(groups_, current_);
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
  }
  // Cleared before ChangeGroup, so that its CommitCell returns at once instead of using the
  // deleted group.
  current_ = nullptr;
  if (index >= 0) cmbGrpList->removeItem(index);
  // Moves to the entry above: after removing index 2 it is 1. After removing index 0 it stays 0,
  // the entry that has moved up.
  const int next = index > 0 ? index - 1 : 0;
  if (cmbGrpList->count() == 0) {
    RefreshGrid();
    return;
  }
  cmbGrpList->setCurrentIndex(next);
  ChangeGroup(S(cmbGrpList->itemText(next)));
}

void TfmUserMan::RenameGroup() {
  if (!current_) return;
  const int currentIndex = cmbGrpList->currentIndex();
  TfmGrpNameChange dlg(this, groups_, current_);
  int result = QDialog::Rejected;
  try {
    result = dlg.exec();
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
  }
  if (result != QDialog::Accepted) return;
  int index = currentIndex;
  // Finds the entry of an overwritten group, ignoring case as the dialog does when it compares
  // names.
  const int other = cmbGrpList->findText(Q(dlg.NewName), Qt::MatchFixedString);
  if (other >= 0 && other != currentIndex) {
    // Two entries become one. The higher index is removed so the lower stays valid: with the
    // current group at 3 and the overwritten one at 1, entry 3 goes and entry 1 takes the new
    // name.
    cmbGrpList->removeItem(std::max(other, currentIndex));
    index = std::min(other, currentIndex);
  }
  cmbGrpList->setItemText(index, Q(dlg.NewName));
  cmbGrpList->setCurrentIndex(index);
  try {
    groups_.WriteProperty(*current_, "CurrentGroup");
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
  }
}

// ---------------------------------------------------------------------------
// Placement

void TfmUserMan::ReadPlacement() {
  // Centres the window first; this position stays when no placement is stored.
  if (const QScreen* s = QApplication::primaryScreen())
    move((s->geometry().width() - width()) / 2, (s->geometry().height() - height()) / 2);
  try {
    TRegistryEx r;
    if (!r.OpenKeyReadOnly(WindowKey())) return;
    // The four numbers are read before the window is touched, so an exception from one of them
    // leaves position and size as they were.
    const int left = r.ReadInteger("WindowLeft"), w = r.ReadInteger("WindowWidth");
    const int top = r.ReadInteger("WindowTop"), h = r.ReadInteger("WindowHeight");
    move(left, top);
    resize(w, h);
    // Runs after the resize. If a read raises, the columns already set keep their stored width and
    // the rest their present one.
    for (int c = 0; c < kColumns; ++c) sgUserList->setColumnWidth(c, r.ReadInteger("ColEntry" + std::to_string(c)));
  } catch (const std::exception&) {
  }
  WidenLastColumn();
}

void TfmUserMan::WritePlacement() {
  try {
    TRegistryEx r;
    if (!r.OpenKey(WindowKey(), true)) return;
    // x and y are what move takes, width and height what resize takes, so ReadPlacement can hand
    // the numbers back unchanged.
    r.WriteInteger("WindowLeft", x());
    r.WriteInteger("WindowWidth", width());
    r.WriteInteger("WindowTop", y());
    r.WriteInteger("WindowHeight", height());
    for (int c = 0; c < kColumns; ++c) r.WriteInteger("ColEntry" + std::to_string(c), sgUserList->columnWidth(c));
  } catch (const std::exception&) {
  }
}

void TfmUserMan::closeEvent(QCloseEvent* event) {
  sgUserList->setCurrentCell(-1, -1);  // closes an open editor into its cell
  // Returns at once when the line above has already committed the cell through currentCellChanged,
  // because editCol_ is -1 by then.
  CommitCell();
  WritePlacement();
  QMainWindow::closeEvent(event);
}
