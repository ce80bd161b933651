/*
 * Edits one notification net of a group in a window with the possible destinations on the left and
 * the net's ordered items on the right. OnFormCreate reads the settings, takes the net's lock,
 * loads the net and fills both views, and has to run before the handlers are used. Tree nodes and
 * list rows hold raw pointers to items owned by treeItems_, the template lists and Net, so nodes
 * and rows must go before their items do. A row's index is also the item's index in Net, and
 * adding, deleting and moving change both together. WriteNet saves the result, and closeEvent asks
 * about unsaved changes through Modified.
 */
#include "korv/chainedit/defNet.h"
#include "korv/filemode.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>
#include <typeinfo>

#include "envdata/mailconf.h"
#include "korv/chainedit/NetProp.h"
#include "korv/chainedit/SaveNet.h"
#include "korv/chainedit/ceutil.h"
#include "korv/chainedit/itemdlg.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/servicenote.h"
#include "korv/forms/hidewnd.h"
#include "korv/gui/frame.h"
#include "korv/path.h"
#include "korv/sync.h"
#include "monhelper.h"

namespace fs = std::filesystem;
using namespace korv::chainedit;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

// The pointer travels as an integer in the node's data; kIsItemRole tells whether it is there,
// since headings and user nodes carry none.
constexpr int kItemRole = Qt::UserRole;        // the net item (quintptr)
constexpr int kImageRole = Qt::UserRole + 1;   // the image index
constexpr int kIsItemRole = Qt::UserRole + 2;  // the node's data is a net item
constexpr char kGroupProperty[] = "CurrentGroup_chainedit";
// Image numbers of items are the kind + 1, because 0 is the user picture; a row with image 3
// therefore has kind 2.
constexpr int kMailConfirmImage = 11;
constexpr int kMailImage = 3;

// Compares the exact type: the command, mail group and other special items derive from
// TKorvNetItem and must not count as user items. The null test comes first because typeid on a
// null pointer's target throws.
bool IsUserItem(const TKorvNetItem* item) { return item != nullptr && typeid(*item) == typeid(TKorvNetItem); }

TKorvNetItem* NodeItem(const QTreeWidgetItem* node) {
  if (node == nullptr || !node->data(0, kIsItemRole).toBool()) return nullptr;
  return reinterpret_cast<TKorvNetItem*>(node->data(0, kItemRole).value<quintptr>());
}

// The number is stored beside the icon because CheckMailConfirmSetting and CollectMailDestinations
// recognise their rows by it.
void SetImage(QTreeWidgetItem* node, int image) {
  node->setIcon(0, KindIcon(image));
  node->setData(0, kImageRole, image);
}

}  // namespace

// ---------------------------------------------------------------------------
// The item list's drops

TKorvNetListView::TKorvNetListView(TfmDefNet* form, QWidget* parent) : QTreeWidget(parent), form_(form) {}

void TKorvNetListView::dragEnterEvent(QDragEnterEvent* event) {
  if (form_->lvNetDragOver(qobject_cast<QWidget*>(event->source()))) {
    // The copy action is forced even for moves inside the list: after a move action Qt would
    // remove the dragged row itself, while MoveItem already does the moving.
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void TKorvNetListView::dragMoveEvent(QDragMoveEvent* event) {
  if (!form_->lvNetDragOver(qobject_cast<QWidget*>(event->source()))) {
    event->ignore();
    return;
  }
  // The row nearest to the cursor is the drop target.
  QTreeWidgetItem* row = itemAt(event->position().toPoint());
  // NoUpdate moves the current row without changing the selection. The selection must stay on the
  // dragged row, since lvNetDragDrop reads it to learn what is being moved.
  if (row != nullptr) setCurrentItem(row, 0, QItemSelectionModel::NoUpdate);
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

// The base class handler is not called, so Qt inserts no rows of its own; the form changes list
// and net together. A drop below the last row gives target -1.
void TKorvNetListView::dropEvent(QDropEvent* event) {
  QWidget* source = qobject_cast<QWidget*>(event->source());
  if (!form_->lvNetDragOver(source)) {
    event->ignore();
    return;
  }
  QTreeWidgetItem* row = itemAt(event->position().toPoint());
  const int target = row ? indexOfTopLevelItem(row) : -1;
  event->setDropAction(Qt::CopyAction);
  event->accept();
  form_->lvNetDragDrop(source == viewport() ? this : source, target);
}

// ---------------------------------------------------------------------------
// TfmDefNet

TfmDefNet::TfmDefNet(QWidget* parent) : QMainWindow(parent) {
  setObjectName("fmDefNet");
  setWindowTitle(U("連絡網"));
  BuildUi();
}

// The receiver goes first, so that no request reaches a window being torn down, and then the lock.
// The views are emptied while the members that own the items still exist, as those are destroyed
// after this body.
TfmDefNet::~TfmDefNet() {
  delete IpcReceiver;
  IpcReceiver = nullptr;
  NetLock.reset();
  GroupEditingMutex.reset();
  tvDest->clear();
  lvNet->clear();
}

void TfmDefNet::BuildUi() {
  auto* fileMenu = menuBar()->addMenu(U("ファイル(&F)"));
  mnSave = fileMenu->addAction(U("保存(&S)"));
  mnSave->setObjectName("mnSave");
  mnSaveClose = fileMenu->addAction(U("保存して閉じる(&L)"));
  mnSaveClose->setObjectName("mnSaveClose");
  mnProp = fileMenu->addAction(U("プロパティ(&P)..."));
  mnProp->setObjectName("mnProp");
  fileMenu->addSeparator();
  mnClose = fileMenu->addAction(U("閉じる(&C)"));
  mnClose->setObjectName("mnClose");
  auto* editMenu = menuBar()->addMenu(U("編集(&E)"));
  mnAdd = editMenu->addAction(U("追加(&A)"));
  mnAdd->setObjectName("mnAdd");
  mnDelete = editMenu->addAction(U("削除(&D)"));
  mnDelete->setObjectName("mnDelete");
  mnDelete->setShortcut(QKeySequence(Qt::Key_Delete));
  auto* viewMenu = menuBar()->addMenu(U("表示(&V)"));
  mnReloadUser = viewMenu->addAction(U("ユーザの再読み込み(&U)"));
  mnReloadUser->setObjectName("mnReloadUser");
  mnAllOpen = viewMenu->addAction(U("すべて開く(&A)"));
  mnAllOpen->setObjectName("mnAllOpen");

  auto* bar = addToolBar(U("ツールバー"));
  bar->setObjectName("tbMain");
  bar->setMovable(false);
  lbGrpList = new QLabel(U("ｸﾞﾙｰﾌﾟ"), bar);
  lbGrpList->setObjectName("lbGrpList");
  cmbGrpList = new QComboBox(bar);
  cmbGrpList->setObjectName("cmbGrpList");
  cmbGrpList->setMinimumWidth(160);
  // A widget in a toolbar is shown and hidden through the action addWidget returns, so
  // ArrangeToolbar needs both actions.
  lbGrpListAction_ = bar->addWidget(lbGrpList);
  cmbGrpListAction_ = bar->addWidget(cmbGrpList);
  btnSave = new QToolButton(bar);
  btnSave->setObjectName("btnSave");
  btnSave->setText(U("保存"));
  btnSave->setToolTip(U("保存"));
  btnProp = new QToolButton(bar);
  btnProp->setObjectName("btnProp");
  btnProp->setText(U("プロパティ"));
  btnProp->setToolTip(U("プロパティ"));
  bar->addWidget(btnSave);
  bar->addWidget(btnProp);

  auto* central = new QWidget(this);
  auto* box = new QHBoxLayout(central);
  tvDest = new QTreeWidget(central);
  tvDest->setObjectName("tvDest");
  tvDest->setHeaderHidden(true);
  tvDest->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tvDest->setDragEnabled(true);
  tvDest->setDragDropMode(QAbstractItemView::DragOnly);
  tvDest->setDefaultDropAction(Qt::CopyAction);
  tvDest->setMinimumWidth(200);
  auto* buttons = new QVBoxLayout;
  auto button = [&](const char* text, const char* name) {
    auto* b = new QPushButton(U(text), central);
    b->setObjectName(name);
    b->setFixedWidth(40);
    buttons->addWidget(b);
    return b;
  };
  buttons->addStretch(1);
  btnAdd = button("→", "btnAdd");
  btnDelete = button("←", "btnDelete");
  buttons->addSpacing(16);
  btnUp = button("↑", "btnUp");
  btnDown = button("↓", "btnDown");
  buttons->addStretch(1);
  lvNet = new TKorvNetListView(this, central);
  lvNet->setObjectName("lvNet");
  lvNet->setRootIsDecorated(false);
  lvNet->setHeaderLabels({U("発信先"), U("種類"), U("内容")});
  lvNet->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvNet->setSelectionMode(QAbstractItemView::SingleSelection);
  lvNet->setDragEnabled(true);
  lvNet->setAcceptDrops(true);
  lvNet->setDragDropMode(QAbstractItemView::DragDrop);
  lvNet->setDefaultDropAction(Qt::CopyAction);
  lvNet->setContextMenuPolicy(Qt::CustomContextMenu);
  lvNet->setColumnWidth(0, 160);
  lvNet->setColumnWidth(1, 100);
  lvNet->setMinimumWidth(420);
  box->addWidget(tvDest, 2);
  box->addLayout(buttons);
  box->addWidget(lvNet, 4);
  setCentralWidget(central);
  resize(760, 480);

  popmNetItem = new QMenu(this);
  popmNetItem->setObjectName("popmNetItem");
  pmDelete = popmNetItem->addAction(U("削除(&D)"));
  pmDelete->setObjectName("pmDelete");
  pmDelete->setShortcut(QKeySequence(Qt::Key_Delete));
  // mnDelete has the Delete key as well. Limiting this one to its own widget keeps the two
  // shortcuts from being ambiguous, in which case Qt would trigger neither action.
  pmDelete->setShortcutContext(Qt::WidgetShortcut);
  pmProp = popmNetItem->addAction(U("プロパティ(&P)..."));
  pmProp->setObjectName("pmProp");

  connect(mnSave, &QAction::triggered, this, [this] { OnSaveItem(); });
  connect(btnSave, &QToolButton::clicked, this, [this] { OnSaveItem(); });
  connect(mnSaveClose, &QAction::triggered, this, [this] { OnSeveCloseItem(); });
  connect(mnProp, &QAction::triggered, this, [this] { OnPropItem(); });
  connect(btnProp, &QToolButton::clicked, this, [this] { OnPropItem(); });
  connect(mnClose, &QAction::triggered, this, [this] { OnCloseItem(); });
  connect(mnAdd, &QAction::triggered, this, [this] { OnAddItem(); });
  connect(btnAdd, &QPushButton::clicked, this, [this] { OnAddItem(); });
  connect(mnDelete, &QAction::triggered, this, [this] { OnDeleteItem(); });
  connect(pmDelete, &QAction::triggered, this, [this] { OnDeleteItem(); });
  connect(btnDelete, &QPushButton::clicked, this, [this] { OnDeleteItem(); });
  connect(btnUp, &QPushButton::clicked, this, [this] { OnUpItem(); });
  connect(btnDown, &QPushButton::clicked, this, [this] { OnDownItem(); });
  connect(pmProp, &QAction::triggered, this, [this] { OnNetItemProp(); });
  connect(lvNet, &QTreeWidget::itemDoubleClicked, this, [this] { OnNetItemProp(); });
  connect(lvNet, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    popmNetItemPopup();
    popmNetItem->popup(lvNet->viewport()->mapToGlobal(at));
  });
  connect(mnReloadUser, &QAction::triggered, this, [this] { OnReLoadUser(); });
  connect(mnAllOpen, &QAction::triggered, this, [this] { OnAllOpen(); });
  // activated follows the user's choice but not setCurrentIndex, so filling the combo does not
  // reload the users.
  connect(cmbGrpList, &QComboBox::activated, this, [this](int i) { cmbGrpListChange(i); });
  connect(tvDest, &QTreeWidget::itemSelectionChanged, this, [this] { tvDestChange(); });
  connect(lvNet, &QTreeWidget::itemSelectionChanged, this, [this] { lvNetChange(); });
}

void TfmDefNet::ReportLog(const std::string& line) const {
  // Log is optional; calling an empty std::function would throw.
  if (Log) Log(line);
}

// Returns false when the window should not run. exitCode_ then tells why: 1 for an error the user
// has been shown, 0 when another editor already has the net and was asked to come forward.
bool TfmDefNet::OnFormCreate(const std::vector<std::string>& args) {
  Modified = false;
  try {
    TKorvRegDat install;
    install.Load();
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
    exitCode_ = 1;
    return false;
  }
  // The IDs become file and section names: anything else is no argument.
  const bool haveGroup = !args.empty() && IsValidGroupId(args[0]);
  const bool haveNet = args.size() >= 2;
  // A group alone, such as {"001"}, starts a new net. An invalid second argument ends the start
  // instead of being taken as a new net, and args[1] is read only after the size test.
  if (!haveGroup || (haveNet && !IsValidNetId(args[1]))) {
    ShowErrorMessage(U(kNoArgumentsText));
    exitCode_ = 1;
    return false;
  }
  GroupId = args[0];

  Templates.FreeAll();
  Templates.Add(std::make_unique<TKorvNetItemCmd>());
  Templates.Add(std::make_unique<TKorvNetItemPLanp>());
  try {
    Templates.Add(std::make_unique<TKorvNetItemBoard>());
  } catch (const std::exception& e) {
    // Without the board's settings the board cannot be offered.
    ReportLog(std::string("display board not offered: ") + e.what());
  }
  if (TKorvRegDat::GetConsolierUsed() == 1) Templates.Add(std::make_unique<TKorvNetItemDesktop>());
  Templates.Add(std::make_unique<TKorvNetItemMailGroup>());

  ConfirmTemplates.FreeAll();
  try {
    TKorvMailConfirmList settings;
    settings.Load();
    // A mail confirmation is offered if there is at least one setting or a web domain name;
    // otherwise ConfirmTemplates stays empty and BuildDestinationTree leaves out its heading.
    if (settings.Count() > 0 || !settings.WebDomainName.empty())
      ConfirmTemplates.Add(std::make_unique<TKorvNetItemMailConfirm>());
  } catch (const std::exception& e) {
    ReportLog(std::string("mail confirmation settings not read: ") + e.what());
  }

  UserGroups = std::make_unique<TKorvUserGroupList>();
  try {
    UserGroups->Load(0);
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
  }
  FillUserGroupCombo();
  lvNet->setSelectionBehavior(QAbstractItemView::SelectRows);

  Net = std::make_unique<TKorvNet>(GroupId);
  if (haveNet) {
    // The net's lock first, then the net: what is loaded is what no other
    // writer changes until this window closes.
    Net->NetId = args[1];
    // LockOpenNet also returns false when the lock was taken but the message receiver could not be
    // created. NetLock is set in that case, and editing goes on without the receiver.
    if (!LockOpenNet() && !NetLock) {
      // Another editor holds this net: it comes to the front, this one ends.
      const std::string name = std::string(kNetRecord.LockPrefix) + NetRecordId(GroupId, args[1]);
      TKorvCliIpc::Send(name, KORV_IPC_TO_FRONT, 0);
      ReportLog("net " + GroupId + "/" + args[1] + " is being edited: its editor was brought to the front");
      exitCode_ = 0;
      return false;
    }
    try {
      LoadNet(args[1]);
    } catch (const std::exception& e) {
      ShowErrorMessage(QString::fromUtf8(e.what()));
      startFailed_ = true;
    }
  }
  UpdateCaption();
  bool existed = false;
  GroupEditingMutex = korv::NamedMutex::Create("KorvanechaineditGroupEditing" + GroupId, false, &existed);
  ArrangeToolbar();
  BuildDestinationTree(false);
  UpdateButtons();
  PendingCalenders.clear();
  PendingSchedules.clear();
  PendingDetailFiles.clear();
  if (startFailed_) {
    exitCode_ = 1;
    return false;
  }
  ReportLog("editing " + (Net->IsNew ? std::string("a new net") : "net " + Net->NetId) + " of group " + GroupId);
  return true;
}

bool TfmDefNet::UserGroupsInUse() const {
  TKorvRegDat install;
  return install.Max() != nullptr && install.Max()->UserGroupMax > 1;
}

void TfmDefNet::FillUserGroupCombo() {
  const QSignalBlocker block(cmbGrpList);
  cmbGrpList->clear();
  // CurrentUserGroup points into UserGroups, so it is dropped before the list is read and looked
  // up anew below.
  CurrentUserGroup = nullptr;
  if (!UserGroups) return;
  // Null entries get no line, so a combo index is not an index into UserGroups; lookups go by the
  // group name.
  for (const auto& g : *UserGroups)
    if (g) cmbGrpList->addItem(Q(g->GroupName));
  TKorvNetUserList* chosen = nullptr;
  try {
    chosen = UserGroups->FindByProperty(kGroupProperty);
  } catch (const std::exception&) {
    chosen = nullptr;
  }
  // The group remembered by cmbGrpListChange comes first; if none is found or the lookup throws,
  // the first entry is used.
  if (chosen != nullptr) {
    cmbGrpList->setCurrentIndex(cmbGrpList->findText(Q(chosen->GroupName)));
    CurrentUserGroup = chosen;
  } else if (cmbGrpList->count() > 0) {
    cmbGrpList->setCurrentIndex(0);
    CurrentUserGroup = UserGroups->FindByName(S(cmbGrpList->itemText(0)));
  }
}

void TfmDefNet::ArrangeToolbar() {
  const bool groups = UserGroupsInUse();
  lbGrpListAction_->setVisible(groups);
  cmbGrpListAction_->setVisible(groups);
  lvNet->headerItem()->setText(2, groups ? U("内容/ｸﾞﾙｰﾌﾟ名") : U("内容"));
}

// Rebuilds the tree from the current user group and the template lists. reload also reads the
// groups again and refills the combo, which renews CurrentUserGroup. If the users cannot be
// loaded, the tree stays empty.
void TfmDefNet::BuildDestinationTree(bool reload) {
  TKorvWaitCursor wait;
  {
    const QSignalBlocker block(tvDest);
    tvDest->clear();
  }
  // The user media items are freed here, after the nodes that point to them have gone.
  treeItems_.clear();
  if (reload) {
    try {
      UserGroups->Load(0);
    } catch (const std::exception& e) {
      ShowErrorMessage(QString::fromUtf8(e.what()));
    }
    FillUserGroupCombo();
  }
  if (CurrentUserGroup != nullptr) {
    try {
      CurrentUserGroup->FreeAll();
      CurrentUserGroup->Load();
    } catch (const std::exception& e) {
      ShowErrorMessage(QString::fromUtf8(e.what()));
      return;
    }
  }
  auto* root = new QTreeWidgetItem(QStringList{U("通知先")});
  SetImage(root, 13);
  tvDest->addTopLevelItem(root);
  if (CurrentUserGroup != nullptr) {
    for (const auto& u : *CurrentUserGroup) {
      if (!u) continue;
      auto* node = new QTreeWidgetItem(QStringList{Q(u->Name)});
      SetImage(node, 0);
      root->addChild(node);
    }
    // Sorting breaks the match between node order and list order, so the loop below finds each
    // user again by name.
    root->sortChildren(0, Qt::AscendingOrder);
    for (int i = 0; i < root->childCount(); ++i) {
      QTreeWidgetItem* node = root->child(i);
      auto* user = static_cast<TKorvNetUser*>(CurrentUserGroup->FindByName(S(node->text(0))));
      if (user == nullptr) continue;
      // One child per medium the user has. The user node itself carries no item and cannot be
      // added. Code 2, for example, gives image 3, the mail picture.
      for (int code = 0; code <= 5; ++code) {
        if (!user->HasMedium(code)) continue;
        auto item = std::make_unique<TKorvNetItem>();
        item->Name = user->Name;
        item->KindCode = code;
        auto* child = new QTreeWidgetItem(QStringList{Q(item->GetKindName())});
        SetImage(child, code + 1);
        child->setData(0, kItemRole, QVariant::fromValue(reinterpret_cast<quintptr>(item.get())));
        child->setData(0, kIsItemRole, true);
        node->addChild(child);
        // Moving the unique_ptr leaves the item at its address, so the pointer stored in the node
        // stays valid.
        treeItems_.push_back(std::move(item));
      }
    }
  }
  // These nodes point at the templates themselves, which serve to pick a kind: AddItemAt reads the
  // KindCode and creates a new item.
  auto addTemplates = [](QTreeWidgetItem* parent, TKorvList<TKorvNetItem>& list) {
    for (const auto& t : list) {
      if (!t) continue;
      auto* node = new QTreeWidgetItem(QStringList{Q(t->GetKindName())});
      SetImage(node, t->GetKind() + 1);
      node->setData(0, kItemRole, QVariant::fromValue(reinterpret_cast<quintptr>(t.get())));
      node->setData(0, kIsItemRole, true);
      parent->addChild(node);
    }
  };
  addTemplates(root, Templates);
  root->setExpanded(true);
  if (ConfirmTemplates.Count() > 0) {
    auto* confirm = new QTreeWidgetItem(QStringList{U("確認")});
    SetImage(confirm, 14);
    tvDest->addTopLevelItem(confirm);
    addTemplates(confirm, ConfirmTemplates);
    confirm->setExpanded(true);
  }
}

// An empty child asks for the first-level node itself. If a node matches but lacks the child, the
// search goes on, since another node may have the same caption.
QTreeWidgetItem* TfmDefNet::FindDestination(const QString& caption, const QString& child) const {
  for (int r = 0; r < tvDest->topLevelItemCount(); ++r) {
    QTreeWidgetItem* root = tvDest->topLevelItem(r);
    for (int i = 0; i < root->childCount(); ++i) {
      QTreeWidgetItem* node = root->child(i);
      if (node->text(0) != caption) continue;
      if (child.isEmpty()) return node;
      for (int j = 0; j < node->childCount(); ++j)
        if (node->child(j)->text(0) == child) return node->child(j);
    }
  }
  return nullptr;
}

void TfmDefNet::LoadNet(const std::string& netId) {
  TKorvWaitCursor wait;
  // Group 001 is read from group.001. Net is loaded before the list is cleared; an exception
  // leaves the rows as they were and goes to the caller.
  Net->Load(KorvJoinPath(TKorvRegDat::GetGroupDir(), "group." + GroupId), netId);
  const QSignalBlocker block(lvNet);
  lvNet->clear();
  const bool groups = UserGroupsInUse();
  for (const auto& item : *Net) {
    if (!item) continue;
    QTreeWidgetItem* row = NewRow(item.get());
    if (groups && IsUserItem(item.get())) {
      TKorvNetUserList* g = UserGroups ? UserGroups->Find(item->GetName()) : nullptr;
      row->setText(2, g ? Q(g->GroupName) : QString());
    }
    lvNet->addTopLevelItem(row);
  }
  UpdateButtons();
}

// Builds a row but does not insert it, so the caller owns it until then. The item must live as
// long as the row.
QTreeWidgetItem* TfmDefNet::NewRow(TKorvNetItem* item) const {
  auto* row = new QTreeWidgetItem(QStringList{Q(item->GetName()), Q(item->GetKindName()), Q(item->GetSummary())});
  SetImage(row, item->GetKind() + 1);
  row->setData(0, kItemRole, QVariant::fromValue(reinterpret_cast<quintptr>(item)));
  row->setData(0, kIsItemRole, true);
  return row;
}

// Accepts an index out of range, so the -1 from SelectedRow can be passed on without a test.
TKorvNetItem* TfmDefNet::RowItem(int row) const {
  if (row < 0 || row >= lvNet->topLevelItemCount()) return nullptr;
  return NodeItem(lvNet->topLevelItem(row));
}

int TfmDefNet::SelectedRow() const {
  const auto selected = lvNet->selectedItems();
  return selected.isEmpty() ? -1 : lvNet->indexOfTopLevelItem(selected.first());
}

// The current node can be unselected, so both are checked. A destination the net already has is
// refused, which prevents duplicates.
bool TfmDefNet::CanAddSelected() const {
  QTreeWidgetItem* node = tvDest->currentItem();
  if (node == nullptr || !node->isSelected()) return false;
  TKorvNetItem* item = NodeItem(node);
  return item != nullptr && Net && !Net->HasDestination(*item);
}

void TfmDefNet::EnableAdd(bool enable) {
  btnAdd->setEnabled(enable);
  mnAdd->setEnabled(enable);
}

// In a list of three rows, row 0 can only move down and row 2 only up; with nothing selected,
// delete and both arrows are off.
void TfmDefNet::UpdateButtons() {
  EnableAdd(CanAddSelected());
  const int row = SelectedRow();
  const bool selected = row >= 0;
  btnDelete->setEnabled(selected);
  mnDelete->setEnabled(selected);
  btnUp->setEnabled(selected && row > 0);
  btnDown->setEnabled(selected && row < lvNet->topLevelItemCount() - 1);
}

void TfmDefNet::tvDestChange() { UpdateButtons(); }
void TfmDefNet::lvNetChange() { UpdateButtons(); }

void TfmDefNet::OnAddItem() {
  if (CanAddSelected()) AddItemAt(lvNet->topLevelItemCount());
}

// position matters for mail confirmations alone, which get the mail rows above them. An exception
// is shown by Guarded and leaves ok false, so callers treat it like a cancelled dialog.
bool TfmDefNet::EditItem(TKorvNetItem* item, int position) {
  TKorvItemDialogContext context;
  context.NetId = Net->NetId;
  context.GroupId = GroupId;
  context.UserGroups = UserGroups.get();
  if (typeid(*item) == typeid(TKorvNetItemMailConfirm)) CollectMailDestinations(position, context.MailDestinations);
  bool ok = false;
  Guarded([&] { ok = OpenItemDialog(this, item, context); });
  return ok;
}

// Shows the new row first, then runs the item's dialog if it has one, and gives the item to Net
// after that is accepted. Until then the unique_ptr owns it, so a cancelled dialog leaves Net and
// Modified unchanged.
void TfmDefNet::AddItemAt(int position) {
  TKorvNetItem* source = NodeItem(tvDest->currentItem());
  if (source == nullptr) return;
  std::unique_ptr<TKorvNetItem> item;
  Guarded([&] {
    if (IsUserItem(source)) {
      // A user item is copied, because the source belongs to treeItems_ and disappears at the next
      // rebuild.
      item = std::make_unique<TKorvNetItem>();
      item->Assign(*source);
    } else {
      item = TKorvNet::CreateItem(source->KindCode);
    }
  });
  if (!item) return;
  // With three rows, a position of 7 becomes 3, which appends.
  position = std::clamp(position, 0, lvNet->topLevelItemCount());
  QTreeWidgetItem* row = NewRow(item.get());
  if (IsUserItem(item.get()) && UserGroupsInUse()) row->setText(2, cmbGrpList->currentText());
  lvNet->insertTopLevelItem(position, row);
  lvNet->setCurrentItem(row);
  if (HasItemDialog(*item)) {
    if (!EditItem(item.get(), position)) {
      // The row goes before the item it points to is freed on return.
      delete lvNet->takeTopLevelItem(lvNet->indexOfTopLevelItem(row));
      UpdateButtons();
      return;
    }
    row->setText(0, Q(item->GetName()));
    row->setText(2, Q(item->GetSummary()));
  }
  Net->Insert(position, std::move(item));
  Modified = true;
  UpdateButtons();
}

void TfmDefNet::OnNetItemProp() {
  const int index = SelectedRow();
  TKorvNetItem* item = RowItem(index);
  // A double click can arrive here for any row, so user items and kinds without a dialog are
  // turned away.
  if (item == nullptr || IsUserItem(item) || !HasItemDialog(*item)) return;
  if (!EditItem(item, index)) return;
  QTreeWidgetItem* row = lvNet->topLevelItem(index);
  row->setText(0, Q(item->GetName()));
  row->setText(2, Q(item->GetSummary()));
  Modified = true;
}

void TfmDefNet::popmNetItemPopup() {
  const int index = SelectedRow();
  pmDelete->setEnabled(index >= 0);
  pmProp->setEnabled(index >= 0 && !IsUserItem(RowItem(index)));
}

// Notes the item's files, removes the row and then the item, and selects a neighbour. The files
// stay on disk until DeletePending runs after a successful save, so closing without saving loses
// none of them.
void TfmDefNet::OnDeleteItem() {
  const int index = SelectedRow();
  TKorvNetItem* item = RowItem(index);
  if (item == nullptr) return;
  auto note = [](std::vector<std::string>& list, const std::string& name) {
    if (!TrimBlanks(name).empty()) list.push_back(name);
  };
  // The names have to be read before Net->Delete destroys the item.
  if (auto* l = dynamic_cast<TKorvNetItemPLanp*>(item)) {
    note(PendingCalenders, l->CalenderFile);
    note(PendingSchedules, l->ScheduleFile);
  } else if (auto* w = dynamic_cast<TKorvNetItemWeb*>(item)) {
    note(PendingCalenders, w->CalenderFile);
    note(PendingSchedules, w->ScheduleFile);
  } else if (auto* b = dynamic_cast<TKorvNetItemBoard*>(item)) {
    note(PendingCalenders, b->CalenderFile);
    note(PendingSchedules, b->ScheduleFile);
  } else if (auto* d = dynamic_cast<TKorvNetItemDesktop*>(item)) {
    note(PendingCalenders, d->CalenderFile);
    note(PendingSchedules, d->ScheduleFile);
    note(PendingDetailFiles, d->DetailFile);
  } else if (auto* m = dynamic_cast<TKorvNetItemMailGroup*>(item)) {
    note(PendingCalenders, m->CalenderFile);
    note(PendingSchedules, m->ScheduleFile);
    note(PendingDetailFiles, m->DetailFile);
  } else if (auto* s = dynamic_cast<TKorvNetItemSipImGroup*>(item)) {
    note(PendingCalenders, s->CalenderFile);
    note(PendingSchedules, s->ScheduleFile);
    note(PendingDetailFiles, s->DetailFile);
  } else if (auto* c = dynamic_cast<TKorvNetItemCmd*>(item)) {
    note(PendingDetailFiles, c->CommandFile);
  }
  {
    // The selection signal is held back while the row goes, since Net still has the item at this
    // point.
    const QSignalBlocker block(lvNet);
    delete lvNet->takeTopLevelItem(index);
  }
  Net->Delete(index);
  const int count = lvNet->topLevelItemCount();
  // Rows below have moved up by one. Deleting row 1 of 4 selects the new row 1, deleting row 3
  // selects row 2, and deleting the sole remaining row gives -1, which selects nothing.
  const int next = index < count ? index : count - 1;
  lvNet->clearSelection();
  if (next >= 0) {
    lvNet->setCurrentItem(lvNet->topLevelItem(next));
    lvNet->topLevelItem(next)->setSelected(true);
  }
  Modified = true;
  UpdateButtons();
}

// to is the index after the row has been taken out: moving 1 to 3 in a list of five puts the row
// at 3 and shifts the old rows 2 and 3 up. The same numbers go to Net->Move, which has to use them
// in the same sense.
void TfmDefNet::MoveItem(int from, int to) {
  const int count = lvNet->topLevelItemCount();
  if (from == to || from < 0 || to < 0 || from >= count || to >= count) return;
  QTreeWidgetItem* row;
  {
    const QSignalBlocker block(lvNet);
    row = lvNet->takeTopLevelItem(from);
    lvNet->insertTopLevelItem(to, row);
  }
  Net->Move(from, to);
  lvNet->clearSelection();
  lvNet->setCurrentItem(row);
  row->setSelected(true);
  lvNet->setFocus(Qt::OtherFocusReason);
  Modified = true;
  UpdateButtons();
}

void TfmDefNet::OnUpItem() {
  const int index = SelectedRow();
  if (index > 0) MoveItem(index, index - 1);
}

void TfmDefNet::OnDownItem() {
  const int index = SelectedRow();
  if (index >= 0 && index < lvNet->topLevelItemCount() - 1) MoveItem(index, index + 1);
}

// Rows of the list itself may be dropped at any time; a tree node must pass CanAddSelected. A drag
// from another program has no source widget and is refused.
bool TfmDefNet::lvNetDragOver(QWidget* source) {
  if (source == lvNet || source == lvNet->viewport()) return true;
  return (source == tvDest || source == tvDest->viewport()) && CanAddSelected();
}

// targetRow -1 stands for the space below the rows. In a list of four it moves a row to 3, the
// last index, but inserts a new item at 4.
void TfmDefNet::lvNetDragDrop(QWidget* source, int targetRow) {
  if (source == lvNet || source == lvNet->viewport()) {
    const int selected = SelectedRow();
    if (selected < 0 || selected == targetRow) return;
    MoveItem(selected, targetRow < 0 ? lvNet->topLevelItemCount() - 1 : targetRow);
    return;
  }
  if ((source == tvDest || source == tvDest->viewport()) && CanAddSelected())
    AddItemAt(targetRow < 0 ? lvNet->topLevelItemCount() : targetRow);
}

void TfmDefNet::cmbGrpListChange(int index) {
  TKorvWaitCursor wait;
  TKorvNetUserList* group = UserGroups ? UserGroups->FindByName(S(cmbGrpList->itemText(index))) : nullptr;
  if (group == nullptr) return;
  CurrentUserGroup = group;
  // The choice is stored so that FillUserGroupCombo finds it again next time. If loading throws,
  // the property is not written, and the tree is rebuilt in either case.
  Guarded([&] {
    CurrentUserGroup->Load();
    UserGroups->WriteProperty(*CurrentUserGroup, kGroupProperty);
  });
  BuildDestinationTree(false);
}

void TfmDefNet::OnReLoadUser() {
  BuildDestinationTree(true);
  RefreshGroupColumn();
}

// A reload may have put users into other groups. Rows other than user items keep their summary.
void TfmDefNet::RefreshGroupColumn() {
  if (!UserGroupsInUse()) return;
  TKorvWaitCursor wait;
  for (int i = 0; i < lvNet->topLevelItemCount(); ++i) {
    TKorvNetItem* item = RowItem(i);
    if (!IsUserItem(item)) continue;
    TKorvNetUserList* g = UserGroups ? UserGroups->Find(S(lvNet->topLevelItem(i)->text(0))) : nullptr;
    lvNet->topLevelItem(i)->setText(2, g ? Q(g->GroupName) : QString());
  }
}

void TfmDefNet::OnAllOpen() { tvDest->expandAll(); }

void TfmDefNet::OnPropItem() {
  TfmNetProp dlg(this, Net.get());
  if (dlg.exec() == QDialog::Accepted) Modified = true;
}

// Walks upwards from the row before position, so the nearest mail destination comes first: with
// mail rows A and B at 0 and 1, position 2 gives B, A.
void TfmDefNet::CollectMailDestinations(int position, std::vector<std::string>& list) const {
  list.clear();
  for (int i = position - 1; i >= 0; --i) {
    if (i >= lvNet->topLevelItemCount()) continue;
    QTreeWidgetItem* row = lvNet->topLevelItem(i);
    if (row->data(0, kImageRole).toInt() == kMailImage) list.push_back(S(row->text(0)));
  }
}

// The setting belongs to the whole net, so the first confirmation row decides. False stops
// WriteNet before anything is written.
bool TfmDefNet::CheckMailConfirmSetting() {
  for (int i = 0; i < lvNet->topLevelItemCount(); ++i) {
    if (lvNet->topLevelItem(i)->data(0, kImageRole).toInt() != kMailConfirmImage) continue;
    if (Net->UseMailConfirm) break;
    ShowWarningMessage(U("連絡網の設定ダイアログボックスでメール開封確認の設定を行ってください"));
    return false;
  }
  return true;
}

// Runs after the net has been saved without these items. Each list is emptied even if a deletion
// fails; the user is told the name, and it is not tried again.
void TfmDefNet::DeletePending() {
  const std::string cal = TKorvRegDat::GetCalenderDir();
  const std::string sch = TKorvRegDat::GetScheduleDir();
  const std::string grp = TKorvRegDat::GetGroupDir();
  auto failed = [](const std::string& name) {
    ShowErrorMessage(QString::fromUtf8("ファイルの削除に失敗しました.\nファイル名: ") + Q(name));
  };
  // Only plain names inside their folder are deleted.
  auto safe = [this](const std::string& name) {
    if (korv::path::IsSafeFileName(name)) return true;
    ReportLog("not deleted (not a plain file name): " + name);
    return false;
  };
  for (const std::string& name : PendingCalenders)
    if (safe(name) && !DeleteCalenderFile(name, cal, TKorvRegDat::GetServiceCalenderDir())) failed(name);
  PendingCalenders.clear();
  for (const std::string& name : PendingSchedules)
    if (safe(name) && !DeleteScheduleFile(name, sch, TKorvRegDat::GetServiceScheduleDir())) failed(name);
  PendingSchedules.clear();
  for (const std::string& name : PendingDetailFiles) {
    if (!safe(name)) continue;
    const std::string path = KorvJoinPath(grp, name);
    if (korv::files::Remove(path) != 0) failed(path);
  }
  PendingDetailFiles.clear();
}

// Returns true once everything has been saved, which OnSeveCloseItem and closeEvent take as leave
// to close. A new net goes through TfmSaveNet, an existing one is saved here, followed by its
// calendar and schedule. An error returns false with Modified unchanged.
bool TfmDefNet::WriteNet() {
  if (!CheckMailConfirmSetting()) return false;
  if (Net->IsNew) {
    TfmSaveNet dlg(this, GroupId, Net.get());
    if (dlg.exec() != QDialog::Accepted) return false;
    UpdateCaption();
    Modified = false;
    NotifyMainWindow();
    // A new net has no ID before the dialog is accepted, so the lock and the receiver, which are
    // named after it, can be set up from here on.
    LockOpenNet();
    ReportLog("saved new net " + Net->NetId);
    TellRunningService();
    return true;
  }
  try {
    Net->Save();
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
    return false;
  }
  // The pattern OwnSource looks for: net 12 of group 001 uses 12.001 for both calendar and
  // schedule.
  const std::string own = Net->NetId + "." + GroupId;
  try {
    if (Net->Calender)
      SaveCalenderFile(*Net->Calender, own, TKorvRegDat::GetCalenderDir(), TKorvRegDat::GetServiceCalenderDir());
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
    return false;
  }
  try {
    if (Net->Schedule)
      SaveScheduleFile(*Net->Schedule, own, TKorvRegDat::GetScheduleDir(), TKorvRegDat::GetServiceScheduleDir());
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
    return false;
  }
  // Deleting waits until here because, had the save failed, the stored net would still refer to
  // the files.
  DeletePending();
  UpdateCaption();
  Modified = false;
  NotifyMainWindow();
  ReportLog("saved net " + Net->NetId);
  TellRunningService();
  return true;
}

// The service copies the nets into its own folder when it starts and reads
// only that copy: a net saved while it runs reaches it at its next start.
void TfmDefNet::TellRunningService() { korv::forms::TellServiceWaits(U("連絡網を保存しました。"), QueryService); }

void TfmDefNet::OnSaveItem() { WriteNet(); }

void TfmDefNet::OnSeveCloseItem() {
  // WriteNet has reset Modified, so closeEvent asks no question.
  if (WriteNet()) close();
}

void TfmDefNet::OnCloseItem() { close(); }

void TfmDefNet::closeEvent(QCloseEvent* event) {
  if (Modified) {
    const int answer = AskYesNoCancel(U("変更されています保存しますか？"));
    // -1 keeps the window open, and so does 1 if saving fails; 0 goes on and drops the changes.
    if (answer < 0 || (answer == 1 && !WriteNet())) {
      event->ignore();
      return;
    }
  }
  event->accept();
  tvDest->clear();
  lvNet->clear();
}

void TfmDefNet::UpdateCaption() {
  const QString caption = Net->IsNew ? U("連絡網 - 新規") : U("連絡網 - ") + Q(Net->NetId);
  setWindowTitle(caption);
  KorvSetApplicationTitle(caption);
}

void TfmDefNet::NotifyMainWindow() { TKorvCliIpc::Send(kMainWindowReceiver, KORV_IPC_RELOAD, 0); }

// Drops the current lock, then locks the net named by Net->NetId. True means lock and receiver are
// both there. False with NetLock null means no lock; false with NetLock set means the lock is held
// but messages to this window will not arrive.
bool TfmDefNet::LockOpenNet() {
  delete IpcReceiver;
  IpcReceiver = nullptr;
  NetLock.reset();
  if (Net->NetId.empty()) return false;
  auto lock = std::make_unique<TKorvEditLock>(kNetRecord, NetRecordId(GroupId, Net->NetId));
  if (!lock->Lock()) return false;
  const std::string name = lock->Name();
  // Stored before the receiver is created, so the lock survives a failure there.
  NetLock = std::move(lock);
  auto* receiver = new TKorvSrvIpc(this);
  if (!receiver->CreateHandle(name)) {
    delete receiver;
    return false;
  }
  receiver->OnReceive = [this](TKorvSrvIpc*, uintptr_t wParam, intptr_t lParam) { OnActivateRequest(wParam, lParam); };
  IpcReceiver = receiver;
  return true;
}

void TfmDefNet::OnActivateRequest(uintptr_t wParam, intptr_t lParam) {
  ReportLog("message 1124 wParam=" + std::to_string(wParam) + " lParam=" + std::to_string(lParam));
  if (wParam == KORV_IPC_TO_FRONT) korv::gui::KorvApplication::BringToFront(this);
}

// An exception while opening the key or reading the value counts as 0, so the result is then
// false.
bool TfmDefNet::UseOldPatrolLampDialog() {
  try {
    TKorvRegistry reg;
    reg.OpenKey(std::string(kKorvRootKey) + "\\Setting", false);
    return reg.Registry->ReadInteger("UseOldPLampDlg") != 0;
  } catch (const std::exception&) {
    return false;
  }
}
