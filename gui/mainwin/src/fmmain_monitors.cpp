// The network-monitor and mail-monitor lists: fill, route, open, new, copy
// and delete under the settings programs' edit locks, and the properties
// dialogs of both kinds.
#include <QAction>
#include <QTreeWidget>

#include "MailMonDat.h"
#include "NetMonDat.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/hidewnd.h"
#include "korv/mainwin/dialogs.h"
#include "korv/mainwin/fmmain.h"
#include "mainwin_util.h"

using namespace korv::mainwin;

namespace {

// Rows keep their own copies of the texts they need, so nothing of them
// points into a list that a failed reload has emptied.
enum Role { kSection = Qt::UserRole, kFileKey, kMonitorType, kAddress };

QTreeWidgetItem* Selected(QTreeWidget* v) {
  const auto s = v->selectedItems();
  return s.isEmpty() ? nullptr : s.first();
}

void Refill(QTreeWidget* v, const std::vector<QTreeWidgetItem*>& rows) {
  const QString remembered = Selected(v) ? Selected(v)->text(0) : QString();
  v->setUpdatesEnabled(false);
  {
    const QSignalBlocker block(v);
    v->clear();
    for (QTreeWidgetItem* r : rows) v->addTopLevelItem(r);
    v->sortItems(0, Qt::AscendingOrder);
    if (!remembered.isEmpty()) {
      for (int i = 0; i < v->topLevelItemCount(); ++i) {
        if (v->topLevelItem(i)->text(0) != remembered) continue;
        v->setCurrentItem(v->topLevelItem(i));
        v->topLevelItem(i)->setSelected(true);
        break;
      }
    }
  }
  v->setUpdatesEnabled(true);
}

}  // namespace

std::string TfmMain::NetMonLockName(const std::string& section) const {
  return std::string(kNetMonRecord.LockPrefix) + NMonRecordId(NetMonList->NetMonType == 0, section);
}

void TfmMain::FillNetMonList() {
  TKorvWaitCursor wait;
  try {
    NetMonList->LoadSettings();
  } catch (const std::exception& e) {
    // The entries may be gone already: no row may outlive them.
    lvMonNetwork->clear();
    ShowWarningMessage(Q(e.what()));
    return;
  }
  std::vector<QTreeWidgetItem*> rows;
  for (const auto& g : *NetMonList) {
    auto* r = new QTreeWidgetItem(QStringList{Q(g->Name), Q(g->Comment)});
    r->setIcon(0, ImgSmall[5]);
    r->setData(0, kSection, Q(g->Section));
    rows.push_back(r);
  }
  Refill(lvMonNetwork, rows);
  RouteNetMonCommands();
  const int w = lvMonNetwork->columnWidth(0);
  lvMonNetwork->setColumnWidth(0, w - 1);
  lvMonNetwork->setColumnWidth(0, w);
}

void TfmMain::FillMailMonList() {
  TKorvWaitCursor wait;
  try {
    MailMonList->Load();
  } catch (const std::exception& e) {
    lvMonMail->clear();
    ShowWarningMessage(Q(e.what()));
    return;
  }
  std::vector<QTreeWidgetItem*> rows;
  for (const auto& m : *MailMonList) {
    auto* r = new QTreeWidgetItem(QStringList{Q(m->Account), Q(m->Comment)});
    r->setIcon(0, ImgSmall[4]);
    r->setData(0, kFileKey, Q(m->FileKey));
    r->setData(0, kMonitorType, m->MonitorType);
    r->setData(0, kAddress, Q(m->MailAddress));
    rows.push_back(r);
  }
  Refill(lvMonMail, rows);
  RouteMailMonCommands();
  const int w = lvMonMail->columnWidth(0);
  lvMonMail->setColumnWidth(0, w - 1);
  lvMonMail->setColumnWidth(0, w);
}

void TfmMain::NetMonNodeSelect(TKorvFuncNode*) { FillNetMonList(); }
void TfmMain::MailMonNodeSelect(TKorvFuncNode*) { FillMailMonList(); }

void TfmMain::NetMonNodeActivate(TKorvFuncNode*) {
  FileOpenHandler = [this] { ShowNetMonProperties(); };
  EditCopyHandler = nullptr;
  EditDeleteHandler = nullptr;
  SetEnabled({"mnuFileOpen", "btnProp"}, true);
  SetEnabled({"mnuEditCopy", "mnuEditDelete"}, false);
}

void TfmMain::MailMonNodeActivate(TKorvFuncNode*) {
  FileOpenHandler = [this] { ShowMailMonProperties(); };
  EditCopyHandler = nullptr;
  EditDeleteHandler = nullptr;
  SetEnabled({"mnuFileOpen", "btnProp"}, true);
  SetEnabled({"mnuEditCopy", "mnuEditDelete"}, false);
}

void TfmMain::RouteNetMonCommands() {
  if (focusWidget() != lvMonNetwork) return;
  const bool row = Selected(lvMonNetwork) != nullptr;
  if (row) {
    FileOpenHandler = [this] { OnOpenNwMon(); };
    EditCopyHandler = [this] { OnCopyNwMonItem(); };
    EditDeleteHandler = [this] { OnDelNwMonItem(); };
  }
  SetEnabled({"mnuFileOpen", "mnuEditCopy", "mnuEditDelete", "btnProp"}, row);
}

void TfmMain::RouteMailMonCommands() {
  if (focusWidget() != lvMonMail) return;
  const bool row = Selected(lvMonMail) != nullptr;
  if (row) {
    FileOpenHandler = [this] { OnOpenMonMail(); };
    EditCopyHandler = [this] { OnCopyMonMail(); };
    EditDeleteHandler = [this] { OnDeleteMonMail(); };
  }
  SetEnabled({"mnuFileOpen", "mnuEditCopy", "mnuEditDelete", "btnProp"}, row);
}

void TfmMain::mnuNetMonPopup() {
  const bool row = Selected(lvMonNetwork) != nullptr;
  SetEnabled({"mnuNetMonEdit", "mnuNetMonCopy", "mnuNetMonDelete"}, row);
  SetEnabled({"mnuNetMonNew"}, true);
}

void TfmMain::OnpmnuMonMailPopup() {
  const bool row = Selected(lvMonMail) != nullptr;
  SetEnabled({"pmnuMonMailEdit", "pmnuMonMailCopy", "pmnuMonMailDelete"}, row);
  SetEnabled({"pmnuMonMailNew"}, true);
}

void TfmMain::StartNetMonSettings(const std::string& section) {
  std::vector<std::string> args;
  if (NetMonList->NetMonType != 0)
    args.push_back("/p");
  else if (NetMonList->NetMonAction != 0)
    args.push_back("/oa");
  else
    args.push_back("/op");
  if (!section.empty()) args.push_back(section);
  StartProgram("netmonset", args);
}

void TfmMain::StartMailMonSettings(const std::string& fileKey) {
  std::vector<std::string> args;
  if (!fileKey.empty()) args.push_back(fileKey);
  StartProgram("mailmongui", args);
}

void TfmMain::OnOpenNwMon() {
  QTreeWidgetItem* row = Selected(lvMonNetwork);
  if (row == nullptr) return;
  const std::string section = S(row->data(0, kSection).toString());
  const std::string lock = NetMonLockName(section);
  if (!ProbeLock(lock))
    StartNetMonSettings(section);
  else
    TKorvCliIpc::Send(lock, KORV_IPC_TO_FRONT, 0);
}

void TfmMain::OnOpenMonMail() {
  QTreeWidgetItem* row = Selected(lvMonMail);
  if (row == nullptr) return;
  const std::string key = S(row->data(0, kFileKey).toString());
  const std::string lock = std::string(kMailMonRecord.LockPrefix) + key;
  if (!ProbeLock(lock))
    StartMailMonSettings(key);
  else
    TKorvCliIpc::Send(lock, KORV_IPC_TO_FRONT, 0);
}

void TfmMain::OnNewNwMon() { StartNetMonSettings(""); }
void TfmMain::OnNewMonMail() { StartMailMonSettings(""); }

void TfmMain::OnCopyNwMonItem() {
  QTreeWidgetItem* row = Selected(lvMonNetwork);
  if (row == nullptr) return;
  TfmCopyNMon dlg(this);
  dlg.SourceName = S(row->text(0));
  if (dlg.exec() == QDialog::Accepted) FillNetMonList();
}

void TfmMain::OnCopyMonMail() {
  QTreeWidgetItem* row = Selected(lvMonMail);
  if (row == nullptr) return;
  const int type = row->data(0, kMonitorType).toInt();
  if (type == 1) {
    int pop3 = 0;
    for (int i = 0; i < lvMonMail->topLevelItemCount(); ++i)
      if (lvMonMail->topLevelItem(i)->data(0, kMonitorType).toInt() == 1) ++pop3;
    if (pop3 >= Limits.POP3MonGroupMax) {
      ShowWarningMessage(QString::fromUtf8("これ以上POP3監視グループを作成することはできません"));
      return;
    }
  }
  TfmCopyMlMon dlg(this);
  dlg.SourceType = type;
  dlg.SourceAddress = S(row->data(0, kAddress).toString());
  dlg.SourceAccount = S(row->text(0));
  if (dlg.exec() == QDialog::Accepted) FillMailMonList();
}

void TfmMain::OnDelNwMonItem() {
  QTreeWidgetItem* row = Selected(lvMonNetwork);
  if (row == nullptr) return;
  const std::string name = S(row->text(0));
  const std::string section = S(row->data(0, kSection).toString());
  if (TKorvStoreTurn::InUse(kNetMonRecord, NMonRecordId(NetMonList->NetMonType == 0, section))) {
    ShowWarningMessage(Format("%sは編集中のため，削除することができません", name.c_str()));
    return;
  }
  if (!ShowConfirmMessage(Format("%sを削除します。よろしいですか?", name.c_str()), false)) return;
  try {
    NetMonList->DeleteGroup(section);
  } catch (const EKorvRecordInUse& e) {
    ShowWarningMessage(Q(e.what()));
    return;
  } catch (const std::exception& e) {
    ShowErrorMessage(Q(e.what()));
    return;
  }
  FillNetMonList();
}

void TfmMain::OnDeleteMonMail() {
  QTreeWidgetItem* row = Selected(lvMonMail);
  if (row == nullptr) return;
  const std::string account = S(row->text(0));
  const std::string key = S(row->data(0, kFileKey).toString());
  if (TKorvStoreTurn::InUse(kMailMonRecord, key)) {
    ShowWarningMessage(Format("%sは編集中のため，削除することができません", account.c_str()));
    return;
  }
  if (!ShowConfirmMessage(Format("%sを削除します。よろしいですか?", account.c_str()), false)) return;
  try {
    MailMonList->DeleteAccount(account);
  } catch (const EKorvRecordInUse& e) {
    ShowWarningMessage(Q(e.what()));
    return;
  } catch (const std::exception& e) {
    ShowErrorMessage(Q(e.what()));
    return;
  }
  FillMailMonList();
}

void TfmMain::ShowNetMonProperties() {
  TfmNmpDlg dlg(this, NetMonList.get());
  if (dlg.exec() == QDialog::Accepted) FillNetMonList();
}

void TfmMain::ShowMailMonProperties() {
  TfmMailPropDlg dlg(this, MailMonList.get());
  dlg.exec();
}
