// The net list of the current group, the preview of a net's items and the
// net commands (new, open, copy, delete) under the net editor's locks.
#include <QAction>
#include <QHeaderView>
#include <QTreeWidget>

#include "cascdat.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/hidewnd.h"
#include "korv/forms/servicenote.h"
#include "korv/mainwin/dialogs.h"
#include "korv/mainwin/fmmain.h"
#include "korvuser.h"
#include "mainwin_util.h"
#include "netdat.h"

using namespace korv::mainwin;

namespace {
// Builds the name that both ProbeLock and the IPC send in OnOpenNet use. It rests on the same
// NetRecordId that OnDeleteNet passes to InUse, so the open and delete paths must keep deriving
// the id the same way.
std::string NetLockName(const std::string& group, const std::string& net) {
  return std::string(kNetRecord.LockPrefix) + NetRecordId(group, net);
}

QTreeWidgetItem* Selected(QTreeWidget* v) {
  const auto s = v->selectedItems();
  return s.isEmpty() ? nullptr : s.first();
}
}  // namespace

// The third column holds a group name for plain user items only when more than one user group is
// allowed, so the caption follows the same Limits.UserGroupMax test as FillPreview.
void TfmMain::SetPreviewContentCaption() {
  lvPreview->headerItem()->setText(2, QString::fromUtf8(Limits.UserGroupMax > 1 ? "内容/ｸﾞﾙｰﾌﾟ名" : "内容"));
}

// Reloads CurrentGroup, rebuilds the rows and puts the selection back by net id. A failed load is
// reported, but the list is still rebuilt from what CurrentGroup holds.
void TfmMain::FillNetList() {
  TKorvWaitCursor wait;
  if (CurrentGroup == nullptr) return;
  try {
    CurrentGroup->Load(TKorvRegDat::GetGroupDir());
  } catch (const std::exception& e) {
    ShowInfoMessage(Q(e.what()));
  }
  // A copy of the id the rows were built from; preview, open, copy and delete use it rather than
  // asking the tree again.
  currentGroupId_ = CurrentGroup->GroupId;
  QTreeWidgetItem* sel = Selected(lvNetList);
  // The id is taken as text because clear() below destroys the row. It is matched by id alone:
  // with 0001 selected in one group, 0001 is selected again in the next group if it exists there.
  const QString remembered = sel ? sel->text(0) : QString();
  lvNetList->setUpdatesEnabled(false);
  {
    // Without the blocker, clearing and reselecting would emit selection signals for a half-built
    // list. The price is that lvNetListChange has to be called by hand once the rows stand.
    const QSignalBlocker block(lvNetList);
    lvNetList->clear();
    for (const auto& n : *CurrentGroup) {
      auto* row = new QTreeWidgetItem(QStringList{Q(n->NetId), Q(n->Comment)});
      row->setIcon(0, ImgSmall[0]);
      lvNetList->addTopLevelItem(row);
    }
    lvNetList->sortItems(0, Qt::AscendingOrder);
    if (!remembered.isEmpty()) {
      for (int i = 0; i < lvNetList->topLevelItemCount(); ++i) {
        if (lvNetList->topLevelItem(i)->text(0) != remembered) continue;
        lvNetList->setCurrentItem(lvNetList->topLevelItem(i));
        lvNetList->topLevelItem(i)->setSelected(true);
        break;
      }
    }
  }
  lvNetList->setUpdatesEnabled(true);
  lvNetListChange();
  const int w = lvNetList->columnWidth(0);
  // Setting a column to the width it already has does nothing, so it is moved by one pixel first;
  // the second call then counts as a real resize and ends at the old width.
  lvNetList->setColumnWidth(0, w - 1);
  lvNetList->setColumnWidth(0, w);
}

// Points the shared open, copy and delete commands at the net list, but only while it has the
// focus. Otherwise the handlers set by GroupNodeActivate stay in force, even when FillNetList runs
// because a group was selected.
void TfmMain::RouteNetCommands() {
  if (focusWidget() != lvNetList) return;
  SetEnabled({"mnuNewNet", "btnNewNet", "mnuViewPreview"}, true);
  const bool row = Selected(lvNetList) != nullptr;
  // With no row the old handlers remain assigned; disabling the commands below is what keeps them
  // from being reached from here.
  if (row) {
    FileOpenHandler = [this] { OnOpenNet(); };
    EditCopyHandler = [this] { OnCopyNet(); };
    EditDeleteHandler = [this] { OnDeleteNet(); };
  }
  SetEnabled({"pmnuChainedit", "pmnuNetCopy", "pmnuNetDelete", "mnuFileOpen", "btnProp", "mnuEditCopy",
              "mnuEditDelete"},
             row);
}

// Keeps the preview in step with the selection: one selected row fills it, none empties it. The
// commands are routed afterwards because they depend on the same row.
void TfmMain::lvNetListChange() {
  TKorvWaitCursor wait;
  if (QTreeWidgetItem* row = Selected(lvNetList))
    FillPreview(currentGroupId_, S(row->text(0)));
  else
    ClearPreview();
  RouteNetCommands();
}

void TfmMain::lvNetListEnter() { RouteNetCommands(); }

void TfmMain::lvPreviewEnter() { SetEnabled({"mnuNewNet", "btnNewNet", "mnuViewPreview"}, true); }

// Reads the net afresh from its group file, for example group.001, rather than from CurrentGroup.
// When loading fails the preview stays empty.
void TfmMain::FillPreview(const std::string& groupId, const std::string& netId) {
  lvPreview->setUpdatesEnabled(false);
  lvPreview->clear();
  TKorvNet net(groupId);
  try {
    net.Load(KorvJoinPath(TKorvRegDat::GetGroupDir(), "group." + groupId), netId);
  } catch (const std::exception& e) {
    // Painting is switched back on before the message, since this path returns early and the list
    // would otherwise stay frozen.
    lvPreview->setUpdatesEnabled(true);
    ShowInfoMessage(Q(e.what()));
    return;
  }
  for (const auto& item : net) {
    // Empty entries are skipped before typeid dereferences the item.
    if (!item) continue;
    QString third;
    // A plain user destination is an item of the base class itself.
    if (Limits.UserGroupMax > 1 && typeid(*item) == typeid(TKorvNetItem)) {
      TKorvNetUserList* g = UserGroups ? UserGroups->Find(item->GetName()) : nullptr;
      third = g ? Q(g->GroupName) : QString();
    } else {
      third = Q(item->GetSummary());
    }
    auto* row = new QTreeWidgetItem(QStringList{Q(item->GetName()), Q(item->GetKindName()), third});
    // Kinds start at -1, which maps to icon 0. Anything lower wraps to a huge size_t, so the
    // single upper bound check covers both ends.
    const size_t icon = static_cast<size_t>(item->GetKind() + 1);
    if (icon < imgNetItem.size()) row->setIcon(0, imgNetItem[icon]);
    lvPreview->addTopLevelItem(row);
  }
  lvPreview->setUpdatesEnabled(true);
}

void TfmMain::ClearPreview() {
  lvPreview->setUpdatesEnabled(false);
  lvPreview->clear();
  lvPreview->setUpdatesEnabled(true);
}

// A limit of zero or less means no limit. With NetIDMax at 50, a list of 49 rows still allows a
// new net and one of 50 refuses it.
void TfmMain::OnNewNetItem() {
  if (Limits.NetIDMax > 0 && lvNetList->topLevelItemCount() >= Limits.NetIDMax) {
    ShowWarningMessage(QString::fromUtf8("これ以上連絡網を作成することは出来ません"));
    return;
  }
  if (CurrentGroup == nullptr) return;
  // Only the group is passed here; OnOpenNet adds the net id as a second argument.
  StartProgram("chainedit", {CurrentGroup->GroupId});
}

void TfmMain::OnOpenNet() {
  QTreeWidgetItem* row = Selected(lvNetList);
  if (row == nullptr) return;
  const std::string net = S(row->text(0));
  const std::string lock = NetLockName(currentGroupId_, net);
  if (!ProbeLock(lock)) {
    StartProgram("chainedit", {currentGroupId_, net});
    return;
  }
  // The editor holding the net comes to the front.
  TKorvCliIpc::Send(lock, KORV_IPC_TO_FRONT, 0);
}

void TfmMain::OnCopyNet() {
  QTreeWidgetItem* row = Selected(lvNetList);
  if (row == nullptr) return;
  TfmCopyNet dlg(this, S(row->text(0)), currentGroupId_);
  if (dlg.exec() == QDialog::Accepted) FillNetList();
}

// Checks for an editor, asks, deletes the net, then removes its calendar and schedule files and
// its row. Each failure returns before the later steps, so those files and the row go only after
// the net itself has been deleted.
void TfmMain::OnDeleteNet() {
  QTreeWidgetItem* row = Selected(lvNetList);
  if (row == nullptr || CurrentGroup == nullptr) return;
  const std::string net = S(row->text(0));
  const std::string group = currentGroupId_;
  // Asked before the confirmation; the deletion claims the net itself.
  if (TKorvStoreTurn::InUse(kNetRecord, NetRecordId(group, net))) {
    ShowWarningMessage(Format("連絡網%sは編集中のため，削除することができません", net.c_str()));
    return;
  }
  if (!ShowConfirmMessage(Format("連絡網%sを削除します。\nよろしいですか?", net.c_str()), false)) return;
  try {
    CurrentGroup->DeleteNet(TKorvRegDat::GetGroupDir(), net);
  } catch (const EKorvRecordInUse& e) {
    ShowWarningMessage(Q(e.what()));
    return;
  } catch (const std::exception& e) {
    ShowErrorMessage(Q(e.what()));
    return;
  }
  // Calendar and schedule files are named net first, then group: net 0001 of group 001 gives
  // 0001.001.
  const std::string file = net + "." + group;
  DeleteCalenderFile(file, TKorvRegDat::GetCalenderDir(), TKorvRegDat::GetServiceCalenderDir());
  DeleteScheduleFile(file, TKorvRegDat::GetScheduleDir(), TKorvRegDat::GetServiceScheduleDir());
  // The running service keeps the net until its next start.
  korv::forms::TellServiceWaits(QString::fromUtf8("連絡網を削除しました。"), QueryService);
  const int index = lvNetList->indexOfTopLevelItem(row);
  delete lvNetList->takeTopLevelItem(index);
  const int count = lvNetList->topLevelItemCount();
  if (count > 0) {
    // The row that moved up into the gap is selected, or the new last one. Deleting index 2 of
    // three rows leaves count 2, so row 1 is taken; deleting index 0 takes row 0.
    QTreeWidgetItem* next = lvNetList->topLevelItem(index < count ? index : count - 1);
    lvNetList->setCurrentItem(next);
    next->setSelected(true);
    lvNetList->setFocus(Qt::OtherFocusReason);
  } else {
    ClearPreview();
  }
}
