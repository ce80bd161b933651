// The main window of the product: the function tree (notification groups
// and every monitor kind), the pane of the selected node (the nets of a group
// with a preview of their items, the network-monitor and mail-monitor
// lists), the service state, and the menus and toolbar that start every
// other settings program, viewer and tool.
//
// Properties, Copy and Delete of the main menu have no handler of their own:
// the active pane binds them (RouteNetCommands and the like) and the reset
// (ClearItemCommands) unbinds and disables them.
//
// Programs are started from the installation's program folder by name, with
// their arguments as an argument vector, in a process group of their own,
// never waited for (StartProgram).
#pragma once

#include <QIcon>
#include <QMainWindow>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvdat.h"
#include "svcctllib.h"

class QAction;
class QLabel;
class QMenu;
class QSplitter;
class QStatusBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TKorvFuncNode;
class TKorvGroup;
class TKorvGroupList;
class TKorvMailMonList;
class TKorvNMonGroupList;
class TKorvUserGroupList;

namespace korv::gui {
class KorvApplication;
}

// Node kinds of the function tree.
enum TKorvFuncKind {
  fkNetRoot = 0,
  fkGroup = 1,
  fkMonRoot = 3,
  fkMailMon = 4,
  fkNetMon = 5,
  fkRlMon = 7,
  fkProcMon = 8,
  fkFileMon = 9,
  fkMsgMon = 10,
  fkEventMon = 11,
  fkDrvMon = 12,
  fkCameraMon = 13,
  fkDevMon = 14,
  fkSrvMon = 15,
  fkSnmpMon = 16,
  fkDiskMon = 17,
  fkPowerMon = 19,
};

class TfmMain : public QMainWindow {
  Q_OBJECT
 public:
  explicit TfmMain(korv::gui::KorvApplication* app = nullptr);
  ~TfmMain() override;

  // Start-up from the lists on (the frame has checked the rights, loaded the
  // install data and taken the single-instance lock). Shows the window.
  void FormCreate();

  // ---- frame (program start-up and main window frame)
  void OnReLoad();
  void mnuViewToolbarClick();
  void mnuViewStatusbarClick();
  void mnuViewPreviewClick();
  void ClearItemCommands();
  void btnNewNetClick();
  void btnPropClick();
  void mnuCommonPopup();
  void mnuExitAppClick();

  // ---- function tree and groups
  void BuildFunctionTree();
  void RebuildGroupNodes(bool keepSelection);
  void SelectGroupById(const std::string& groupId);
  static std::string ReadDefaultGroupId();
  void tvFunctionChange(QTreeWidgetItem* node);
  void tvFunctionEnter();
  void tvFunctionExit();
  void tvFunctionDblClick();
  void tvFunctionRightClick(const QPoint& pos);
  void GroupNodeSelect(TKorvFuncNode* node);
  void GroupNodeActivate(TKorvFuncNode* node);
  void OnNewGroup();
  void OnGroupProp();
  void OnGroupCopy();
  void OnGroupDelete();
  TKorvFuncNode* NodeData(QTreeWidgetItem* node) const;
  QTreeWidgetItem* NetRootNode() const { return netRoot_; }
  QTreeWidgetItem* MonRootNode() const { return monRoot_; }
  QTreeWidgetItem* MonitorNode(int kind) const;

  // ---- nets
  void FillNetList();
  void RouteNetCommands();
  void FillPreview(const std::string& groupId, const std::string& netId);
  void ClearPreview();
  void SetPreviewContentCaption();
  void lvNetListChange();
  void lvNetListEnter();
  void lvPreviewEnter();
  void OnNewNetItem();
  void OnOpenNet();
  void OnCopyNet();
  void OnDeleteNet();

  // ---- network and mail monitor lists
  void FillNetMonList();
  void FillMailMonList();
  void NetMonNodeSelect(TKorvFuncNode* node);
  void MailMonNodeSelect(TKorvFuncNode* node);
  void NetMonNodeActivate(TKorvFuncNode* node);
  void MailMonNodeActivate(TKorvFuncNode* node);
  void RouteNetMonCommands();
  void RouteMailMonCommands();
  void mnuNetMonPopup();
  void OnpmnuMonMailPopup();
  void OnOpenNwMon();
  void OnOpenMonMail();
  void OnNewNwMon();
  void OnNewMonMail();
  void OnCopyNwMonItem();
  void OnCopyMonMail();
  void OnDelNwMonItem();
  void OnDeleteMonMail();
  void ShowNetMonProperties();
  void ShowMailMonProperties();
  void StartNetMonSettings(const std::string& section);
  void StartMailMonSettings(const std::string& fileKey);
  std::string NetMonLockName(const std::string& section) const;

  // ---- launchers
  // name: the program's file name without ".exe" in the program folder.
  bool StartProgram(const std::string& name, const std::vector<std::string>& args = {},
                    const QString& failText = QString());
  bool StartProgramPath(const std::string& path, const std::vector<std::string>& args, const QString& failText);
  void OnUserMan();
  void OnLogViewer();
  void OnMsgViewer();
  void OnEventConfViewer();
  void OnLocalOff();
  void OnConvertOff();
  void OnNHSeriesOff();
  void OnKeikoOffClick();
  void mnuPasswdClick();
  void OnOptionItem();
  void OnPoxyItemClick();
  void mnuOptionTextVoiceClick();
  void mnuOptionExeCmdClick();
  void mnuOptionMessageClick();
  void OnOptionNMon();
  void mnuOptionMlMonClick();
  void OnAbout();
  void mnuOptionRlMonClick();
  void mnuOptionProcMonClick();
  void mnuFileMonClick();
  void StartMsgMonWindow(int kind);
  void mnuMsgMonClick();
  void mnuEventMonClick();
  void mnuDrvMonClick();
  void mnuSnmpMonClick();
  void mnuSrvMonClick();
  void mnuDiskcapMonClick();
  void mnuPowerMonClick();
  void mnuMdMonClick();
  void mnuDevMonClick();
  void mnuMDViewClick();
  void mnuViewMClick();
  void mnuDispBoardOffClick();
  void mnuReptViewClick();
  void mnuMailconfviewClick();
  void mnuMailconfviewcClick();
  void mnuStatusviewClick();
  void OnOpconsole();
  void mnuBackupClick();
  void mnuRestoreClick();
  void mnuRestoreNetClick();

  // ---- service state and notify-now
  void UpdateServiceState();
  void ShowServiceState();
  static QString ServiceErrorText(uint32_t code);
  void OnSrvcRunItem();
  void OnSrvcStopItem();
  bool CanNotifyNow();
  void pmnuNetPopup();
  void pmnuNotifyClick();

  // ---- makers, layout and display settings
  void mnuDefaultRelayClick();
  void mnuDefaultConvClick();
  void mnuCasePLampClick();
  void mnuCaseBoardClick();
  void WriteRelayCorp(int kind);
  void WriteConverterCorp(int kind);
  void LoadWindowLayout();
  void SaveWindowLayout();
  void ApplyEventConfViewerSetting();
  void ApplyConverterMenus();

  // ---- state
  std::unique_ptr<TKorvGroupList> GroupList;
  std::unique_ptr<TKorvNMonGroupList> NetMonList;
  std::unique_ptr<TKorvMailMonList> MailMonList;
  std::unique_ptr<TKorvUserGroupList> UserGroups;
  TKorvMax Limits;
  std::vector<QWidget*> PaneList;
  TKorvGroup* CurrentGroup = nullptr;
  int ServiceState = 0;  // 0 stopped, 1 running, 2 unavailable
  std::function<int(KorvServiceStatus*, uint32_t*)> QueryService = KorvGetSrvcStatus;

  // The current handlers of the routed commands (unset: nothing to do).
  std::function<void()> FileOpenHandler;
  std::function<void()> EditCopyHandler;
  std::function<void()> EditDeleteHandler;
  std::function<void()> SetHandler;  // "設定(&P)" of mnuMon

  // ---- controls
  QWidget* pnlToolbar = nullptr;
  QToolButton* btnNewNet = nullptr;
  QToolButton* btnNewGroup = nullptr;
  QToolButton* btnNewMonMail = nullptr;
  QToolButton* btnNewMonNetwork = nullptr;
  QToolButton* btnOptionEnv = nullptr;
  QToolButton* btnUserMan = nullptr;
  QToolButton* btnSrvcRun = nullptr;
  QToolButton* btnSrvcStop = nullptr;
  QToolButton* btnOptionProxy = nullptr;
  QToolButton* btnOptionTextVoice = nullptr;
  QToolButton* btnOptionMessage = nullptr;
  QToolButton* btnOptionExeCmd = nullptr;
  QToolButton* btnLogViewer = nullptr;
  QToolButton* btnReportV = nullptr;
  QToolButton* btnMsgViewer = nullptr;
  QToolButton* btnOpconsole = nullptr;
  QToolButton* btnMDView = nullptr;
  QToolButton* btnProp = nullptr;
  QToolButton* btnNewCommand = nullptr;
  QStatusBar* Statusbar = nullptr;
  QLabel* StatusPanel0 = nullptr;
  QLabel* StatusPanel1 = nullptr;
  QSplitter* splMain = nullptr;  // its handle is the splitter pnlSplit
  QTreeWidget* tvFunction = nullptr;
  QWidget* pnlRight = nullptr;
  QTreeWidget* lvNone = nullptr;
  QWidget* pnlNet = nullptr;
  QSplitter* splNet = nullptr;  // its handle is the splitter pnlVSplit
  QTreeWidget* lvNetList = nullptr;
  QTreeWidget* lvPreview = nullptr;
  QWidget* pnlVMail = nullptr;
  QSplitter* splVMail = nullptr;
  QTreeWidget* lvMail = nullptr;
  QTreeWidget* lvVMailUser = nullptr;
  QTreeWidget* lvMonMail = nullptr;
  QTreeWidget* lvMonNetwork = nullptr;
  QTreeWidget* lvCommand = nullptr;
  QTreeWidget* lvRlMon = nullptr;
  QTreeWidget* lvProcMon = nullptr;
  QTreeWidget* lvFileMon = nullptr;
  QTreeWidget* lvMsgMon = nullptr;
  QTreeWidget* lvDrvMon = nullptr;
  QTreeWidget* lvCameraMon = nullptr;
  std::vector<QIcon> ImgSmall;
  std::vector<QIcon> imgNetItem;

  // Menus: the submenus and the items by their names.
  QMenu* mnuFile = nullptr;
  QMenu* mnuFileNew = nullptr;
  QMenu* mnuEdit = nullptr;
  QMenu* Show2 = nullptr;
  QMenu* Show1 = nullptr;
  QMenu* mnuRelayOff = nullptr;
  QMenu* mnuSrvc = nullptr;
  QMenu* KO1 = nullptr;
  QMenu* mnuDefaultRelay = nullptr;
  QMenu* mnuDefaultConv = nullptr;
  QMenu* mnuDefaultConv_PHNS = nullptr;
  QMenu* mnuCasePLamp = nullptr;
  QMenu* mnuCaseBoard = nullptr;
  QMenu* KH1 = nullptr;
  QMenu* pmnuGroup = nullptr;
  QMenu* pmnuNet = nullptr;
  QMenu* mnuNetMon = nullptr;
  QMenu* pmnuMonMail = nullptr;
  QMenu* mnuCommon = nullptr;
  QMenu* mnuMon = nullptr;
  // An item of the main or a popup menu by its name (nullptr when none).
  QAction* Item(const char* name) const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildMenus();
  void BuildToolbar();
  void BuildPanes();
  void BuildIcons();
  QAction* AddItem(QMenu* menu, const char* name, const char* caption, std::function<void()> handler = {});
  QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, const QString& caption, int kind, int image, QWidget* pane,
                           QMenu* popup);
  void ShowPane(QWidget* pane);
  QWidget* ActivePane() const;
  void SetEnabled(std::initializer_list<const char*> names, bool enabled);
  bool ProbeLock(const std::string& name) const;

  korv::gui::KorvApplication* app_;
  QTreeWidgetItem* netRoot_ = nullptr;
  QTreeWidgetItem* monRoot_ = nullptr;
  std::vector<QAction*> items_;
  std::string currentGroupId_;  // of the shown net list
};
