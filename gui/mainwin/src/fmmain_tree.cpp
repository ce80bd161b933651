// The function tree and the operations on notification groups.
#include <fnmatch.h>

#include <QAction>
#include <QMenu>
#include <QTreeWidget>

#include <filesystem>
#include <optional>

#include "cascdat.h"
#include "korv/filemode.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/mainsupport.h"
#include "korv/forms/servicenote.h"
#include "korv/mainwin/dialogs.h"
#include "korv/mainwin/fmmain.h"
#include "korv/sync.h"
#include "mainwin_util.h"
#include "netdat.h"

namespace fs = std::filesystem;
using namespace korv::mainwin;

namespace {

// A tree node that owns its node data.
class TFuncItem : public QTreeWidgetItem {
 public:
  // Passing the parent to QTreeWidgetItem already appends the item as its last child; the
  // constructor without a parent leaves that to AddNode.
  TFuncItem(QTreeWidgetItem* parent, std::unique_ptr<TKorvFuncNode> node)
      : QTreeWidgetItem(parent), Node(std::move(node)) {}
  explicit TFuncItem(std::unique_ptr<TKorvFuncNode> node) : Node(std::move(node)) {}
  // Freed together with the tree item, so a pointer obtained through NodeData must not be kept
  // beyond a rebuild of the tree.
  std::unique_ptr<TKorvFuncNode> Node;
};

// Extra is untyped and the cast is unchecked. RebuildGroupNodes stores a TKorvGroup there, so
// callers first make sure that the node is a group node, by its kind or by its parent being
// netRoot_.
TKorvGroup* GroupOf(const TKorvFuncNode* node) { return node ? static_cast<TKorvGroup*>(node->Extra) : nullptr; }

// The plain files of a folder whose names match the pattern.
std::vector<std::string> Matching(const std::string& folder, const std::string& pattern) {
  // The names are collected completely before the caller deletes anything, so the folder does not
  // change under the iterator. A folder that cannot be opened gives an empty list.
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    std::error_code fec;
    if (!e.is_regular_file(fec)) continue;
    const std::string name = e.path().filename().string();
    // Pattern *.001 takes 0001.001 and leaves 0001.002.
    if (::fnmatch(pattern.c_str(), name.c_str(), 0) == 0) out.push_back(name);
  }
  return out;
}

}  // namespace

// Returns null for a null item and for items that are not a TFuncItem. The tree item keeps
// ownership.
TKorvFuncNode* TfmMain::NodeData(QTreeWidgetItem* node) const {
  auto* item = dynamic_cast<TFuncItem*>(node);
  return item ? item->Node.get() : nullptr;
}

// Creates a node together with the pane and popup menu that the tree handlers look up later. An
// image index outside ImgSmall simply leaves the node without an icon.
QTreeWidgetItem* TfmMain::AddNode(QTreeWidgetItem* parent, const QString& caption, int kind, int image, QWidget* pane,
                                  QMenu* popup) {
  auto node = std::make_unique<TKorvFuncNode>(kind);
  node->ListView = pane;
  node->PopupMenu = popup;
  TFuncItem* item = parent ? new TFuncItem(parent, std::move(node)) : new TFuncItem(std::move(node));
  item->setText(0, caption);
  if (image >= 0 && image < static_cast<int>(ImgSmall.size())) item->setIcon(0, ImgSmall[static_cast<size_t>(image)]);
  if (!parent) tvFunction->addTopLevelItem(item);
  return item;
}

// Finds a monitor node by kind. The result is null before the monitor branch exists and for a kind
// that was left out, such as the camera node without an installed path.
QTreeWidgetItem* TfmMain::MonitorNode(int kind) const {
  if (!monRoot_) return nullptr;
  for (int i = 0; i < monRoot_->childCount(); ++i)
    if (TKorvFuncNode* n = NodeData(monRoot_->child(i)); n && n->Kind == kind) return monRoot_->child(i);
  return nullptr;
}

// Builds the group branch, then the monitor branch. A failure to load the groups is reported and
// the monitors are still added.
void TfmMain::BuildFunctionTree() {
  TKorvWaitCursor wait;
  netRoot_ = AddNode(nullptr, QString::fromUtf8("連絡網"), fkNetRoot, 0, lvNone, nullptr);
  try {
    GroupList->LoadFromDir(TKorvRegDat::GetGroupDir());
    RebuildGroupNodes(true);
  } catch (const std::exception& e) {
    ShowInfoMessage(Q(e.what()));
  }
  monRoot_ = AddNode(nullptr, QString::fromUtf8("監視"), fkMonRoot, 3, lvNone, nullptr);
  auto* mail = NodeData(AddNode(monRoot_, QString::fromUtf8("メール監視"), fkMailMon, 4, lvMonMail, mnuCommon));
  mail->OnSelect = [this](TKorvFuncNode* n) { MailMonNodeSelect(n); };
  mail->OnActivate = [this](TKorvFuncNode* n) { MailMonNodeActivate(n); };
  auto* net = NodeData(AddNode(monRoot_, QString::fromUtf8("ネットワーク監視"), fkNetMon, 5, lvMonNetwork, mnuCommon));
  net->OnSelect = [this](TKorvFuncNode* n) { NetMonNodeSelect(n); };
  net->OnActivate = [this](TKorvFuncNode* n) { NetMonNodeActivate(n); };
  FillNetMonList();
  struct Kind {
    const char* caption;
    int kind;
    int image;
    void (TfmMain::*launcher)();
  } kinds[] = {
      {"接点入力監視", fkRlMon, 7, &TfmMain::mnuOptionRlMonClick},
      {"プロセス監視", fkProcMon, 8, &TfmMain::mnuOptionProcMonClick},
      {"ファイル監視", fkFileMon, 9, &TfmMain::mnuFileMonClick},
      {"メッセージ監視", fkMsgMon, 10, &TfmMain::mnuMsgMonClick},
      {"イベントログ監視", fkEventMon, 10, &TfmMain::mnuEventMonClick},
      {"ドライバ監視", fkDrvMon, 11, &TfmMain::mnuDrvMonClick},
      {"SNMPトラップ監視", fkSnmpMon, 15, &TfmMain::mnuSnmpMonClick},
      {"サービス監視", fkSrvMon, 14, &TfmMain::mnuSrvMonClick},
      {"ディスク容量監視", fkDiskMon, 16, &TfmMain::mnuDiskcapMonClick},
      {"稼動状況監視", fkPowerMon, 18, &TfmMain::mnuPowerMonClick},
      {"カメラ監視", fkCameraMon, 12, &TfmMain::mnuMdMonClick},
      {"機器稼動監視", fkDevMon, 13, &TfmMain::mnuDevMonClick},
  };
  // Stays empty when the path lookup throws, and the camera node is then skipped in the loop.
  std::string camera;
  try {
    camera = TKorvRegDat::GetKinewatchPath();
  } catch (const std::exception&) {
  }
  for (const Kind& k : kinds) {
    if (k.kind == fkCameraMon && camera.empty()) continue;
    auto* node = NodeData(AddNode(monRoot_, QString::fromUtf8(k.caption), k.kind, k.image, lvNone, mnuMon));
    // Copied into a local so that the handler holds its own value; kinds is gone when this
    // function returns, long before a node is selected.
    auto launcher = k.launcher;
    // Selecting such a node only prepares SetHandler. With no OnActivate, tvFunctionChange goes on
    // to clear the item commands.
    node->OnSelect = [this, launcher](TKorvFuncNode*) { SetHandler = [this, launcher] { (this->*launcher)(); }; };
  }
  // Assigned last: while PaneList is empty, tvFunctionChange does not switch panes, which matters
  // because RebuildGroupNodes calls it above.
  PaneList = {lvNone, pnlNet, pnlVMail, lvMonMail, lvMonNetwork, lvNone, lvNone, lvNone};
}

std::string TfmMain::ReadDefaultGroupId() { return TKorvGroupList::GetDefaultGroup(); }

// Replaces all group nodes with the groups found on disk. The selection is remembered by id, since
// both the nodes and the group objects may be replaced.
void TfmMain::RebuildGroupNodes(bool keepSelection) {
  TKorvWaitCursor wait;
  std::string remembered;
  QTreeWidgetItem* selected = tvFunction->currentItem();
  if (selected != nullptr && selected->parent() == netRoot_)
    if (TKorvGroup* g = GroupOf(NodeData(selected))) remembered = g->GroupId;
  // The selection is dropped before the nodes are deleted, and the explicit call below puts the
  // window into its empty state: neutral pane, no item commands.
  tvFunction->setCurrentItem(nullptr);
  tvFunctionChange(nullptr);
  while (netRoot_->childCount() > 0) delete netRoot_->takeChild(0);
  // Cleared before the reload because it may point at a group held by GroupList. If loading fails,
  // the tree stays without groups and CurrentGroup stays null.
  CurrentGroup = nullptr;
  try {
    GroupList->LoadFromDir(TKorvRegDat::GetGroupDir());
  } catch (const std::exception& e) {
    ShowInfoMessage(Q(e.what()));
    return;
  }
  for (const auto& g : *GroupList) {
    auto* node = NodeData(AddNode(netRoot_, Q(g->Title) + "(" + Q(g->GroupId) + ")", fkGroup, 1, pnlNet, pmnuGroup));
    // A borrowed pointer; GroupList owns the group. That is why the old nodes are removed before
    // the list is loaded again.
    node->Extra = g.get();
    node->OnSelect = [this](TKorvFuncNode* n) { GroupNodeSelect(n); };
    node->OnActivate = [this](TKorvFuncNode* n) { GroupNodeActivate(n); };
  }
  if (keepSelection && !remembered.empty()) SelectGroupById(remembered);
  if (GroupList->Count() > 0) netRoot_->setExpanded(true);
}

// Only moves the current item. An id that is not in the tree, including an empty one, changes
// nothing.
void TfmMain::SelectGroupById(const std::string& groupId) {
  for (int i = 0; i < netRoot_->childCount(); ++i) {
    TKorvGroup* g = GroupOf(NodeData(netRoot_->child(i)));
    if (g != nullptr && g->GroupId == groupId) {
      tvFunction->setCurrentItem(netRoot_->child(i));
      return;
    }
  }
}

// Shows the node's pane, then runs OnSelect before OnActivate. The order counts for groups: the
// first sets CurrentGroup and fills the net list, the second binds the edit commands to the group.
void TfmMain::tvFunctionChange(QTreeWidgetItem* item) {
  TKorvWaitCursor wait;
  TKorvFuncNode* node = NodeData(item);
  QWidget* pane = node && node->ListView ? node->ListView : lvNone;
  if (!PaneList.empty()) ShowPane(pane);
  if (node && node->OnSelect) node->OnSelect(node);
  if (node && node->OnActivate)
    node->OnActivate(node);
  else
    ClearItemCommands();
}

// Coming back to the tree only rebinds the commands; OnSelect is not repeated, so nothing is
// reloaded.
void TfmMain::tvFunctionEnter() {
  TKorvFuncNode* node = NodeData(tvFunction->currentItem());
  if (node && node->OnActivate)
    node->OnActivate(node);
  else
    ClearItemCommands();
}

void TfmMain::tvFunctionExit() { ClearItemCommands(); }

void TfmMain::tvFunctionRightClick(const QPoint& pos) {
  QTreeWidgetItem* item = tvFunction->itemAt(pos);
  if (item == nullptr) return;
  // The clicked node becomes current before its menu opens, because copy and delete act on the
  // current item and not on the mouse position.
  tvFunction->setCurrentItem(item);
  TKorvFuncNode* node = NodeData(item);
  if (node && node->PopupMenu) node->PopupMenu->popup(tvFunction->viewport()->mapToGlobal(pos));
}

// Opens the properties or the settings program of the current node. Most kinds use the launcher
// from the table in BuildFunctionTree; the message and event log monitors go straight to
// StartMsgMonWindow with 0 or 1.
void TfmMain::tvFunctionDblClick() {
  TKorvFuncNode* node = NodeData(tvFunction->currentItem());
  if (node == nullptr) return;
  switch (node->Kind) {
    case fkGroup:
      CurrentGroup = GroupOf(node);
      OnGroupProp();
      break;
    case fkMailMon: ShowMailMonProperties(); break;
    case fkNetMon: ShowNetMonProperties(); break;
    case fkRlMon: mnuOptionRlMonClick(); break;
    case fkProcMon: mnuOptionProcMonClick(); break;
    case fkFileMon: mnuFileMonClick(); break;
    case fkMsgMon: StartMsgMonWindow(0); break;
    case fkEventMon: StartMsgMonWindow(1); break;
    case fkDrvMon: mnuDrvMonClick(); break;
    case fkCameraMon: mnuMdMonClick(); break;
    case fkDevMon: mnuDevMonClick(); break;
    case fkSrvMon: mnuSrvMonClick(); break;
    case fkSnmpMon: mnuSnmpMonClick(); break;
    case fkDiskMon: mnuDiskcapMonClick(); break;
    case fkPowerMon: mnuPowerMonClick(); break;
    default: break;
  }
}

// Makes the node's group current and fills the net list. If the group cannot be loaded, the list
// keeps its earlier rows.
void TfmMain::GroupNodeSelect(TKorvFuncNode* node) {
  if (node == nullptr) return;
  CurrentGroup = GroupOf(node);
  if (CurrentGroup == nullptr) return;
  try {
    CurrentGroup->Load(TKorvRegDat::GetGroupDir());
  } catch (const std::exception& e) {
    ShowInfoMessage(Q(e.what()));
    return;
  }
  FillNetList();
}

// Binds the shared commands to the group. RouteNetCommands takes them over once the net list has
// the focus and a selected row.
void TfmMain::GroupNodeActivate(TKorvFuncNode*) {
  FileOpenHandler = [this] { OnGroupProp(); };
  EditCopyHandler = [this] { OnGroupCopy(); };
  EditDeleteHandler = [this] { OnGroupDelete(); };
  SetEnabled({"mnuFileOpen", "btnProp", "mnuEditCopy", "mnuEditDelete", "mnuNewNet", "btnNewNet", "mnuViewPreview"},
             true);
}

void TfmMain::OnNewGroup() {
  // A limit below 1 means unlimited. With a limit of 10, the tenth group can still be created and
  // the eleventh is refused.
  if (Limits.NetGroupMax >= 1 && netRoot_->childCount() >= Limits.NetGroupMax) {
    ShowWarningMessage(QString::fromUtf8("これ以上連絡網グループを作成することは出来ません"));
    return;
  }
  std::string id;
  {
    TfmGroupProp dlg(this);
    if (dlg.exec() != QDialog::Accepted) return;
    // The id is copied out while the dialog still exists; the rebuild below then runs after the
    // dialog is gone.
    if (dlg.Group() != nullptr) id = dlg.Group()->GroupId;
  }
  // The old selection is not restored, since the new group is selected next.
  RebuildGroupNodes(false);
  SelectGroupById(id);
}

void TfmMain::OnGroupProp() {
  if (CurrentGroup == nullptr) return;
  TfmGroupProp dlg(this, CurrentGroup);
  if (dlg.exec() == QDialog::Accepted) RebuildGroupNodes(true);
}

// Copies the group at the tree's current item, not CurrentGroup. After success the source group
// stays selected.
void TfmMain::OnGroupCopy() {
  if (Limits.NetGroupMax >= 1 && netRoot_->childCount() >= Limits.NetGroupMax) {
    ShowWarningMessage(QString::fromUtf8("これ以上連絡網グループを作成することは出来ません"));
    return;
  }
  QTreeWidgetItem* item = tvFunction->currentItem();
  if (item == nullptr || item->parent() != netRoot_) return;
  TKorvGroup* g = GroupOf(NodeData(item));
  if (g == nullptr) return;
  TfmGroupCopy dlg(this, g->GroupId);
  if (dlg.exec() == QDialog::Accepted) RebuildGroupNodes(true);
}

// Refuses the default group and groups with open nets, asks, claims the records, then deletes the
// group file before its dependent files.
void TfmMain::OnGroupDelete() {
  QTreeWidgetItem* item = tvFunction->currentItem();
  if (item == nullptr || item->parent() != netRoot_) return;
  TKorvGroup* g = GroupOf(NodeData(item));
  if (g == nullptr) return;
  // A copy, because the id is needed for file names and messages after the group file is gone.
  const std::string id = g->GroupId;
  if (id == ReadDefaultGroupId()) {
    ShowWarningMessage(QString::fromUtf8("標準のグループは削除できません。\n他のグループを標準に設定してから削除して下さい。"));
    return;
  }
  // The net editor holds a share of this while one of the group's nets is open.
  if (TKorvStoreTurn::InUse(kNetGroupNetsRecord, id)) {
    ShowWarningMessage(QString::fromUtf8("編集中の連絡網があるため，削除できません"));
    return;
  }
  if (!ShowConfirmMessage(Format("グループ%sを削除します。\nよろしいですか?", id.c_str()), false)) return;
  // The group and every net in it go in one turn, claimed first.
  std::optional<TKorvStoreTurn> turn;
  // Claiming follows the question because an editor may have opened one of the nets while it was
  // on screen; a claim that throws ends the deletion with nothing removed.
  try {
    turn.emplace(kNetGroupRecord);
    turn->Claim(id);
    TKorvStoreTurn nets(kNetGroupNetsRecord);
    nets.Claim(id);
  } catch (const std::exception& e) {
    ShowWarningMessage(Q(e.what()));
    return;
  }
  // A nonzero result means failure. Returning here leaves the calendar and schedule files in place
  // for the group that still exists.
  if (korv::files::Remove(fs::path(TKorvRegDat::GetGroupDir()) / ("group." + id)) != 0) {
    ShowWarningMessage(QString::fromUtf8("グループの削除に失敗しました"));
    return;
  }
  DeleteGroupItemFiles(this, id);
  const std::string cal = TKorvRegDat::GetCalenderDir(), sch = TKorvRegDat::GetScheduleDir();
  // Files are named net.group, so the pattern gathers those of every net in the group.
  for (const std::string& name : Matching(cal, "*." + id))
    DeleteCalenderFile(name, cal, TKorvRegDat::GetServiceCalenderDir());
  for (const std::string& name : Matching(sch, "*." + id))
    DeleteScheduleFile(name, sch, TKorvRegDat::GetServiceScheduleDir());
  korv::forms::TellServiceWaits(QString::fromUtf8("グループを削除しました。"), QueryService);
  RebuildGroupNodes(false);
}

bool TfmMain::ProbeLock(const std::string& name) const {
  // Whether some program holds the lock, without taking it: an editor that
  // starts at this moment never finds its own lock held by this window.
  return korv::NamedMutex::Exists(name);
}
