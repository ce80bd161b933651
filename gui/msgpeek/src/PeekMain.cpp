/*
 * Shows mail boxes kept as folders of message files: picking a box in the tree fills the list, and
 * picking one row reads that file and shows its text. The constructor loads the boxes into root_
 * before any pane exists; tree and list items then carry raw pointers into root_. Whatever changes
 * a box's messages therefore empties the list first and refills it through FillList afterwards.
 * Deletions check the product service and ask the user before touching files. At start-up and on
 * refresh, CleanUpSendWaitData runs only while the service is known to be stopped.
 */
#include "korv/msgpeek/PeekMain.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeySequence>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QShortcut>
#include <QStatusBar>
#include <QMenu>
#include <QSplitter>
#include <QToolBar>
#include <QTreeWidget>

#include "korv/codec.h"
#include "korvmail/boxes.h"
#include "korvmail/msgfile.h"
#include "korv/path.h"
#include "msgtools/peeksched.h"
#include "msgtools/peektext.h"

namespace korv::msgpeek {

namespace {

// A text of the box tree or a message's header (UTF-8: the registry's, or
// as the header scan read it).
QString U(const std::string& text) { return QString::fromStdString(text); }

// Tree items keep a PeekBox pointer under this role and list items a PeekMessage pointer, both as
// quintptr, so the cast must match the widget the item came from.
constexpr int kMsgRole = Qt::UserRole + 1;

}  // namespace

PeekMain::PeekMain(const std::vector<std::string>& args, QWidget* parent) : QMainWindow(parent) {
  // Set first, so that later steps can already use it. A plain notice counts as agreed; only a
  // question can return false, on Cancel or when the box is closed.
  Ask = [this](const QString& t, bool question) {
    if (!question) {
      QMessageBox::information(this, QStringLiteral("msgpeek"), t);
      return true;
    }
    return QMessageBox::warning(this, QStringLiteral("msgpeek"), t, QMessageBox::Ok | QMessageBox::Cancel) ==
           QMessageBox::Ok;
  };
  const PeekOptions opt = ParseOptions(args);
  root_.showAllFiles = opt.showAllFiles;
  std::optional<std::string> given;
  if (opt.askRoot) {
    bool ok = false;
    const QString t = QInputDialog::getText(this, QStringLiteral("ﾒｯｾｰｼﾞﾎﾞｯｸｽﾃﾞｨﾚｸﾄﾘの参照位置変更"), QString(),
                                            QLineEdit::Normal, QString(), &ok);
    // A cancelled or empty entry leaves given unset, and LoadBoxTree then finds the root by
    // itself.
    if (ok && !t.isEmpty()) given = t.toStdString();
  }
  LoadBoxTree(root_, given);
  if (!root_.error.empty()) QMessageBox::critical(nullptr, QStringLiteral("ｴﾗｰ"), QString::fromStdString(root_.error));
  {
    // Every file of every box is read now: show how far it has got.
    QProgressDialog progress(QStringLiteral(".....ﾒｯｾｰｼﾞを解析中です。暫くお待ちください....."), QString(), 0,
                             static_cast<int>(root_.boxes.size()));
    progress.setWindowTitle(QStringLiteral("Korvaneからのお知らせ"));
    // The empty button text above leaves the dialog without a cancel button, and a duration of 0
    // shows it at once instead of after Qt's usual delay.
    progress.setMinimumDuration(0);
    progress.setValue(root_.boxes.empty() ? 0 : 1);
    int done = 0;
    for (auto& b : root_.boxes) {
      LoadBox(*b, root_.root, root_.showAllFiles);
      progress.setValue(++done);
    }
  }

  tree_ = new QTreeWidget;
  tree_->setHeaderHidden(true);
  list_ = new QTreeWidget;
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setHeaderLabels({QStringLiteral("ﾀｲﾄﾙ"), QStringLiteral("日付"), QStringLiteral("差出人"), QStringLiteral("宛先")});
  list_->setColumnWidth(0, 300);
  list_->setColumnWidth(1, 120);
  list_->setColumnWidth(2, 110);
  list_->setColumnWidth(3, 110);
  list_->header()->setSectionsClickable(true);
  text_ = new QPlainTextEdit;
  text_->setReadOnly(true);
  auto* right = new QSplitter(Qt::Vertical);
  right->addWidget(list_);
  right->addWidget(text_);
  right->setSizes({200, 300});
  auto* split = new QSplitter(Qt::Horizontal);
  split->addWidget(tree_);
  split->addWidget(right);
  split->setSizes({200, 600});
  setCentralWidget(split);

  headerDisplay_ = ReadHeaderDisplay();
  auto* file = menuBar()->addMenu(QStringLiteral("ﾌｧｲﾙ(&F)"));
  file->addAction(QStringLiteral("ｱﾌﾟﾘｹｰｼｮﾝの終了(&X)"), this, &QWidget::close);
  auto* edit = menuBar()->addMenu(QStringLiteral("編集(&E)"));
  QAction* del = edit->addAction(QStringLiteral("削除(&D)"));
  del->setShortcuts({QKeySequence(Qt::Key_Delete), QKeySequence(Qt::CTRL | Qt::Key_D)});
  del->setStatusTip(QStringLiteral("指定したﾌｧｲﾙを削除します"));
  connect(del, &QAction::triggered, this, [this] {
    // The focused pane decides what goes: the selected rows of the list, or the whole current box
    // from the tree. With focus in the text pane nothing is deleted.
    if (list_->hasFocus()) DeleteSelected();
    else if (tree_->hasFocus()) DeleteAllOfCurrent();
  });
  auto* view = menuBar()->addMenu(QStringLiteral("表示(&V)"));
  headerAct_ = view->addAction(QStringLiteral("ﾍｯﾀﾞ－の表示をする(&H)"));
  headerAct_->setCheckable(true);
  connect(view, &QMenu::aboutToShow, this, [this] { headerAct_->setChecked(ReadHeaderDisplay()); });
  connect(headerAct_, &QAction::triggered, this, [this] {
    WriteHeaderDisplay(!headerDisplay_);
    headerDisplay_ = !headerDisplay_;
    auto* it = list_->currentItem();
    ShowMessage(it ? reinterpret_cast<const PeekMessage*>(it->data(0, kMsgRole).value<quintptr>()) : nullptr);
  });
  view->addSeparator();
  QAction* refresh = view->addAction(QStringLiteral("最新の状態に更新 F5"));
  refresh->setShortcut(QKeySequence(Qt::Key_F5));
  refresh->setStatusTip(QStringLiteral("最新の状態に更新します"));
  connect(refresh, &QAction::triggered, this, &PeekMain::Refresh);
  QAction* about = menuBar()->addAction(QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報(&A)"));
  connect(about, &QAction::triggered, this, [this] {
    const auto ver = mail::RegString("ProductsInfo", "VersionNumber").value_or("");
    const auto copy = mail::RegString("ProductsInfo", "Copyright").value_or("");
    QMessageBox::about(this, QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報"), QStringLiteral("MessageViewer\n") + U(ver) + "\n" + U(copy));
  });
  auto* tb = addToolBar(QStringLiteral("tools"));
  tb->addAction(del);
  tb->addAction(refresh);
  statusBar();

  connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* now, QTreeWidgetItem*) {
    current_ = now ? reinterpret_cast<PeekBox*>(now->data(0, kMsgRole).value<quintptr>()) : nullptr;
    FillList();
  });
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
    const auto sel = list_->selectedItems();
    // With several rows or none selected, the text pane stays as it is.
    if (sel.size() != 1) return;
    const auto* m = reinterpret_cast<const PeekMessage*>(sel[0]->data(0, kMsgRole).value<quintptr>());
    ShowMessage(m);
  });
  connect(list_->header(), &QHeaderView::sectionClicked, this, &PeekMain::OnColumnClick);
  FillTree();
  CleanUpIfStopped();
  setWindowTitle(QStringLiteral("No Message - MessageViewer"));
}

void PeekMain::AddBranch(QTreeWidgetItem* parent, PeekBox& box) {
  // An unread or hidden box ends the branch here, so its sub-boxes do not appear either, even when
  // they are marked as shown.
  if (!box.read || !box.shown) return;
  auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
  item->setText(0, U(box.displayName));
  item->setData(0, kMsgRole, QVariant::fromValue(reinterpret_cast<quintptr>(&box)));
  for (auto& sub : box.subBoxes) AddBranch(item, *sub);
}

void PeekMain::FillTree() {
  for (auto& b : root_.boxes) AddBranch(nullptr, *b);
  tree_->expandAll();
}

void PeekMain::FillList() {
  list_->clear();
  if (!current_) {
    ShowMessage(nullptr);
    return;
  }
  for (const PeekMessage& m : current_->messages) {
    auto* it = new QTreeWidgetItem;
    it->setText(0, U(m.subject));
    it->setText(1, QString::fromStdString(m.date));
    it->setText(2, U(m.sender));
    it->setText(3, U(m.recipient));
    // The item points into current_->messages and is valid only until that vector changes.
    it->setData(0, kMsgRole, QVariant::fromValue(reinterpret_cast<quintptr>(&m)));
    list_->insertTopLevelItem(0, it);
  }
  // Dates are compared as text, which works because they read like 2026/12/20 10:11:12 with the
  // year first; descending puts the newest on top.
  list_->sortItems(1, Qt::DescendingOrder);
  if (list_->topLevelItemCount() > 0) {
    // Selecting the row raises itemSelectionChanged, whose handler shows the message, so
    // ShowMessage is called directly only for an empty list.
    list_->setCurrentItem(list_->topLevelItem(0));
    list_->topLevelItem(0)->setSelected(true);
  } else {
    ShowMessage(nullptr);
  }
}

void PeekMain::OnColumnClick(int column) {
  // The count is shared by all columns and survives a refill: click 1 on column 0 sorts ascending,
  // click 2 on column 2 descending, click 3 on column 0 ascending again.
  list_->sortItems(column, clickCount_ % 2 == 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
  ++clickCount_;
}

void PeekMain::ShowMessage(const PeekMessage* m) {
  if (!current_ || !m) {
    text_->clear();
    setWindowTitle(QStringLiteral("No Message - MessageViewer"));
    return;
  }
  setWindowTitle(U(m->subject) + QStringLiteral(" - MessageViewer"));
  auto bytes = mail::ReadWholeFile(path::Join(BoxPath(root_.root, *current_), m->fileName));
  if (!bytes) {
    text_->clear();
    Ask(QStringLiteral("Korvaneが使用中のためメッセージファイルが開けません"), false);
    return;
  }
  text_->setPlainText(QString::fromStdString(BuildMessageText(m->fileName, *bytes, headerDisplay_)));
}

// Uses current_ unchecked, so callers test it first. While the service runs, only boxes that
// DeletableWhileRunning accepts by key name may lose files. "Not running" counts only when err
// stayed 0, because a nonzero code means the state is unknown.
bool PeekMain::ServiceAllows() {
  uint32_t err = 0;
  if (IsProductServiceRunning(err)) {
    if (DeletableWhileRunning(current_->keyName)) return true;
    Ask(QStringLiteral("ｻｰﾋﾞｽ実行中のため削除できません"), false);
    return false;
  }
  if (err != 0) {
    Ask(QStringLiteral("ｻｰﾋﾞｽ実行確認に失敗 Code=%1").arg(err), false);
    return false;
  }
  return true;
}

void PeekMain::DeleteSelected() {
  const auto sel = list_->selectedItems();
  if (sel.isEmpty() || !current_) return;
  if (!ServiceAllows()) return;
  if (!Ask(QStringLiteral("これら%1個のﾌｧｲﾙを削除してよろしいですか").arg(sel.size()), true)) return;
  std::vector<std::string> names;
  // File names are copied out first, since the items go with list_->clear and the PeekMessage
  // objects with erase_if.
  for (auto* it : sel) names.push_back(reinterpret_cast<const PeekMessage*>(it->data(0, kMsgRole).value<quintptr>())->fileName);
  list_->clear();
  const std::string folder = BoxPath(root_.root, *current_);
  DeleteMessagesAndCleanUp(folder, names);
  for (const std::string& n : names)
    std::erase_if(current_->messages, [&](const PeekMessage& m) { return m.fileName == n; });
  FillList();
}

void PeekMain::DeleteAllOfCurrent() {
  if (!current_) return;
  if (!ServiceAllows()) return;
  if (!Ask(QStringLiteral("%1中の全ﾌｧｲﾙを削除してよろしいですか").arg(U(current_->displayName)), true)) return;
  list_->clear();
  const std::string folder = BoxPath(root_.root, *current_);
  std::vector<std::string> names;
  for (const PeekMessage& m : current_->messages) names.push_back(m.fileName);
  DeleteMessagesAndCleanUp(folder, names);
  current_->messages.clear();
  FillList();
}

void PeekMain::CleanUpIfStopped() {
  uint32_t err = 0;
  // The call fills err before it is compared. A failed query also returns false, and then nothing
  // is cleaned up.
  if (!IsProductServiceRunning(err) && err == 0) CleanUpSendWaitData();
}

void PeekMain::Refresh() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Rows go before the messages they point to. The tree and current_ are kept, so this relies on
  // the PeekBox objects staying in place while they are cleared and rescanned.
  list_->clear();
  for (auto& b : root_.boxes) ClearBoxMessages(*b, true);
  for (auto& b : root_.boxes) RescanBox(*b, root_.root, root_.showAllFiles);
  FillList();
  CleanUpIfStopped();
  QApplication::restoreOverrideCursor();
}

}  // namespace korv::msgpeek
