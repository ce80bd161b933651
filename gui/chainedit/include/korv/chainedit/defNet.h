// The net editor's window: the destinations (users of the current user group
// with their media, and the special item kinds) on the left, the ordered
// items of the net on the right, the buttons that add, remove and reorder
// items, and the save of the net with its own files. One net of one group
// per window; started with the group ID and, for an existing net, its ID.
#pragma once

#include "korv/gui/frame.h"

#include <QMainWindow>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvdat.h"
#include "korvuser.h"
#include "netdat.h"

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class TKorvSrvIpc;
#include <functional>

#include "svcctllib.h"

class TfmDefNet;

namespace korv {
class NamedMutex;
}

// The item list: drops from itself and from the destination tree go to the
// window's handlers.
class TKorvNetListView : public QTreeWidget {
  Q_OBJECT
 public:
  TKorvNetListView(TfmDefNet* form, QWidget* parent);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  TfmDefNet* form_;
};

inline constexpr char kNoArgumentsText[] = "起動パラメータがありません";
inline constexpr const char* kMainWindowReceiver = korv::gui::kMainWindowReceiver;

class TfmDefNet : public QMainWindow {
  Q_OBJECT
 public:
  explicit TfmDefNet(QWidget* parent = nullptr);
  ~TfmDefNet() override;

  // The start-up with the program's arguments (group ID, net ID). False: the
  // program ends now with ExitCode() (the reason was shown, or the editor
  // that holds the net was brought to the front).
  bool OnFormCreate(const std::vector<std::string>& args);
  int ExitCode() const { return exitCode_; }

  // The service's state (a test gives its own). The running service reads
  // the nets when it starts, so a save while it runs says so.
  std::function<int(KorvServiceStatus*, uint32_t*)> QueryService = KorvGetSrvcStatus;

  // Handlers.
  void OnSaveItem();
  void OnSeveCloseItem();
  void OnPropItem();
  void OnCloseItem();
  void OnAddItem();
  void OnDeleteItem();
  void OnUpItem();
  void OnDownItem();
  void OnNetItemProp();
  void popmNetItemPopup();
  void OnReLoadUser();
  void OnAllOpen();
  void cmbGrpListChange(int index);
  void tvDestChange();
  void lvNetChange();
  // A drag over the list: whether the drop would be accepted.
  bool lvNetDragOver(QWidget* source);
  // A drop on the row at targetRow (-1: below the rows).
  void lvNetDragDrop(QWidget* source, int targetRow);

  // Operations.
  void LoadNet(const std::string& netId);
  void BuildDestinationTree(bool reload);
  bool CanAddSelected() const;
  void EnableAdd(bool enable);
  void UpdateButtons();
  void AddItemAt(int position);
  void MoveItem(int from, int to);
  bool WriteNet();
  void UpdateCaption();
  void NotifyMainWindow();
  bool LockOpenNet();
  void OnActivateRequest(uintptr_t wParam, intptr_t lParam);
  void FillUserGroupCombo();
  void ArrangeToolbar();
  void RefreshGroupColumn();
  void CollectMailDestinations(int position, std::vector<std::string>& list) const;
  bool CheckMailConfirmSetting();
  static bool UseOldPatrolLampDialog();

  // The item of a list row.
  TKorvNetItem* RowItem(int row) const;
  int SelectedRow() const;
  // The tree node of a user's medium, or of a template, by caption path.
  QTreeWidgetItem* FindDestination(const QString& caption, const QString& child = QString()) const;

  std::string GroupId;
  std::unique_ptr<TKorvNet> Net;
  std::unique_ptr<TKorvUserGroupList> UserGroups;
  TKorvNetUserList* CurrentUserGroup = nullptr;
  TKorvList<TKorvNetItem> Templates;
  TKorvList<TKorvNetItem> ConfirmTemplates;
  std::vector<std::string> PendingCalenders;
  std::vector<std::string> PendingSchedules;
  std::vector<std::string> PendingDetailFiles;
  bool Modified = false;
  std::unique_ptr<TKorvEditLock> NetLock;
  TKorvSrvIpc* IpcReceiver = nullptr;
  std::unique_ptr<korv::NamedMutex> GroupEditingMutex;
  // Where the window's log lines go (the program's log); unset: none.
  std::function<void(const std::string&)> Log;

  QTreeWidget* tvDest = nullptr;
  TKorvNetListView* lvNet = nullptr;
  QPushButton* btnAdd = nullptr;
  QPushButton* btnDelete = nullptr;
  QPushButton* btnUp = nullptr;
  QPushButton* btnDown = nullptr;
  QToolButton* btnSave = nullptr;
  QToolButton* btnProp = nullptr;
  QLabel* lbGrpList = nullptr;
  QComboBox* cmbGrpList = nullptr;
  QAction* mnSave = nullptr;
  QAction* mnSaveClose = nullptr;
  QAction* mnProp = nullptr;
  QAction* mnClose = nullptr;
  QAction* mnAdd = nullptr;
  QAction* mnDelete = nullptr;
  QAction* mnReloadUser = nullptr;
  QAction* mnAllOpen = nullptr;
  QMenu* popmNetItem = nullptr;
  QAction* pmDelete = nullptr;
  QAction* pmProp = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void TellRunningService();
  void BuildUi();
  void FillRow(QTreeWidgetItem* row, TKorvNetItem* item, bool userGroupText);
  QTreeWidgetItem* NewRow(TKorvNetItem* item) const;
  // Opens the item's dialog; true on OK. position: where the item stands.
  bool EditItem(TKorvNetItem* item, int position);
  bool HasDialog(const TKorvNetItem* item) const;
  bool UserGroupsInUse() const;
  void DeletePending();
  void ReportLog(const std::string& line) const;

  QAction* lbGrpListAction_ = nullptr;
  QAction* cmbGrpListAction_ = nullptr;
  std::vector<std::unique_ptr<TKorvNetItem>> treeItems_;  // user items of the tree nodes
  int exitCode_ = 0;
  bool startFailed_ = false;
  bool closing_ = false;
};
