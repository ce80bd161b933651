// opconsole's one window (TcHostEdit): the operator's sign-in and the
// service state around pages that cancel pending call-outs and suppress
// and resume network-monitor hosts. Every change first checks the operator
// against the installation's user file.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QWidget>

#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korv/opconsole/CallOutMatch.h"
#include "korv/opconsole/HostFile.h"
#include "svcctllib.h"

class TKorvRegDat;
class TKorvNotifyHold;
class TKorvNotifyHoldNetId;
class TKorvDevmonHold;
class TKorvSrvmonMonSrvList;
class QButtonGroup;

inline constexpr char kOpconsoleTitle[] = "発信・監視操作";
inline constexpr char kOpconsoleInstance[] = "KorvaneOpconsoleMutex";
// Setting\Other\NotifyMonitorOperation of the product key.
inline constexpr char kSignInKey[] = "Setting\\Other\\NotifyMonitorOperation";

namespace korv::opconsole {

enum class ServiceState { Unreadable, Stopped, Running };

// What the service control library says of the product service.
ServiceState ReadServiceState(KorvServiceStatus* copy = nullptr);

// Lays out a page of held items above monitored ones: the held list's
// caption and list, the move buttons (renew at their right, or at the right
// of top when top is given, the page's first row), the monitored list's
// caption and list; the lists share the height.
void HeldAboveMonitored(QWidget* page, QWidget* top, QLabel* heldCaption, QTreeWidget* held,
                        std::initializer_list<QPushButton*> moves, QPushButton* renew, QLabel* monitoredCaption,
                        QTreeWidget* monitored);

// A typed password taken out of its box for one operation: the copy is
// wiped when the operation ends, however it ends.
class TypedPassword {
 public:
  explicit TypedPassword(const QString& typed);
  ~TypedPassword() { Wipe(); }
  TypedPassword(const TypedPassword&) = delete;
  TypedPassword& operator=(const TypedPassword&) = delete;
  const char* c_str() const { return text_.c_str(); }
  const std::string& Text() const { return text_; }
  void Wipe();

 private:
  std::string text_;
};

}  // namespace korv::opconsole

class TcHostEdit : public QWidget {
  Q_OBJECT
 public:
  explicit TcHostEdit(QWidget* parent = nullptr);
  ~TcHostEdit() override;

  // Start-up sequence, run once when first shown.
  void MainFormShow();
  bool Shown() const { return shown_; }

  bool CheckOperator(const QString& user, const QString& password);
  bool IsServiceRunning(KorvServiceStatus* status = nullptr);
  void UpdateServiceStatus();
  std::string GetUserFilePath();
  void SaveSignIn();
  void LoadSignIn();

  // Cancel page.
  void ReNew_Page1Click();
  void SetCallOutRows(std::vector<korv::opconsole::CallOutRow> rows);
  const std::vector<korv::opconsole::CallOutRow>& CallOutRows() const { return rows_; }
  void btnCancelClick();
  void FillGroupIdSelector(const std::string& startGroup);
  void UpdateCancelButton();
  void UpdateCancelOptions();
  void ChooseOption(korv::opconsole::CallOutOption option);
  korv::opconsole::CallOutOption ChosenOption() const { return chosen_; }
  void OptionEditChange();
  void chkGrpIdClick();
  void cmbGrpIdChange();
  // Rows selected in the list, in row order (their sequence numbers).
  std::vector<uint32_t> SelectedSequences() const;

  // Host page.
  void ReNew_Page2Click();
  void YokushiButtonClick();
  void KanshiButtonClick();
  void AllYokushiButtonClick();
  void AllKanshiButtonClick();
  void UpdateHostListViews();
  void UpdateHostMoveButtons();
  void UpdateSuppressedHostMenu();
  void UpdateMonitoredHostMenu();

  // Hold page.
  void RefreshHoldView(const std::string& group);
  void RefreshReleaseView(const std::string& group);
  void btnDispReleaseClick();
  void btnDispHoldClick();
  void cmbNetGrpId_hChange();
  void cmbNetGrpId_rChange();
  void UpdateNetIdHoldControls();
  void UpdateNetIdReleaseControls();
  void UpdateNotifyIdHoldControls();
  void UpdateNotifyIdReleaseControls();
  void UpdateMediaHoldControls();
  void UpdateMediaReleaseControls();
  void UpdateHoldButton();
  void UpdateReleaseButton();
  void lvNetId_hClick();
  void lvNetId_rClick();
  void lvNotifyId_rClick();
  void edtNetId_hChange();
  void edtNetId_rChange();
  void edtNotifyId_rChange();
  void btnToHoldClick();
  void btnToReleaseClick();
  void btnAddNotifyIdClick();
  // The popup and double-click actions; all: the "every" item.
  void HoldNetsFromMenu(bool all);
  void ReleaseNetsFromMenu(bool all);
  void ReleaseNotifyIdsFromMenu(bool all);
  bool CheckNotifyIdList(const std::string& text);
  bool CheckNetIdList(const std::string& text);
  TKorvNotifyHold& HoldStore() { return *hold_; }

  QWidget* stHold;
  QLabel* Label20;
  QPushButton* btnDispRelease;
  QGroupBox* grpNetId_h;
  QLabel* lblCmt_NetId_h;
  QRadioButton* optNetIdAll_h;
  QRadioButton* optNetId_h;
  QLabel* lbNetGrpId_h;
  QComboBox* cmbNetGrpId_h;
  QLabel* lblNetIdList_h;
  QTreeWidget* lvNetId_h;
  QLabel* lblNetId_h;
  QLineEdit* edtNetId_h;
  QLabel* lblCmt_NotifyId_h;
  QRadioButton* optNotifyIdAll_h;
  QRadioButton* optNotifyId_h;
  QPushButton* btnAddNotifyId;
  QLineEdit* edtNotifyId_h;
  QLabel* lblCmt_Media_h;
  std::vector<QCheckBox*> mediaH;  // Tel ... Desktop, All (chkMediaAll_h last)
  QPushButton* btnToHold;
  QMenu* pmnuNet_h;
  QAction* pmnuToHoldNet;
  QAction* pmnuAllToHoldNet;

  QWidget* stRelease;
  QLabel* Label21;
  QPushButton* btnDispHold;
  QGroupBox* grpNetId_r;
  QLabel* lblCmt_NetId_r;
  QRadioButton* optNetIdAll_r;
  QRadioButton* optNetId_r;
  QLabel* lbNetGrpId_r;
  QComboBox* cmbNetGrpId_r;
  QLabel* lblNetIdList_r;
  QTreeWidget* lvNetId_r;
  QLabel* lblNetId_r;
  QLineEdit* edtNetId_r;
  QLabel* lblCmt_NotifyId_r;
  QRadioButton* optNotifyIdAll_r;
  QRadioButton* optNotifyId_r;
  QLabel* lblNotifyIdList_r;
  QTreeWidget* lvNotifyId_r;
  QLabel* lblNotifyId_r;
  QLineEdit* edtNotifyId_r;
  QLabel* lblCmt_Media_r;
  std::vector<QCheckBox*> mediaR;
  QPushButton* btnToRelease;
  QMenu* pmnuNet_r;
  QAction* pmnuToReleaseNet;
  QAction* pmnuAllToReleaseNet;
  QMenu* pmnuNotify_r;
  QAction* pnmuToReleaseId;
  QAction* pnmuAllToReleaseId;

  // Service page.
  void RefreshServicePage();
  void LoadServiceLists();
  void SuppressServices(bool all);
  void ResumeServices();
  void ResumeAllServices();
  void UpdateServiceButtons();

  QWidget* stSrvMon;
  QLabel* Label10;
  QTreeWidget* lvRestSrv;
  QPushButton* btnDelSrv;
  QPushButton* btnAddSrv;
  QPushButton* btnDelAllSrv;
  QPushButton* btnAddAllSrv;
  QLabel* Label11;
  QTreeWidget* lvMonSrv;
  QPushButton* btnRenewSrv;
  QMenu* pmnuRestSrv;
  QAction* pmnuAddSrv;
  QAction* pmnuAddAllSrv;
  QMenu* pmnuMonSrv;
  QAction* pmnuDelSrv;
  QAction* pmnuDelAllSrv;

  // Device page.
  void ShowDefaultDeviceKind();
  void ShowDeviceKind(int kind);  // 1 service, 2 patrol lamp, 3 mail server, 4 modem
  void btnRenewDevClick();
  void DevmonToHold(bool all);
  void DevmonToRelease(bool all);
  void UpdateDeviceButtons();
  int ChosenDeviceKind() const;
  TKorvDevmonHold& DeviceHold() { return *devHold_; }

  QWidget* stDevmon;
  QGroupBox* grpDevmonKind;
  QRadioButton* optService;
  QRadioButton* optPLamp;
  QRadioButton* optMailServ;
  QRadioButton* optModem;
  QPushButton* btnRenewDev;
  QLabel* lbHoldDev;
  QTreeWidget* lvHoldDev;
  QPushButton* btnDelDev;
  QPushButton* btnAddDev;
  QPushButton* btnDelAllDev;
  QPushButton* btnAddAllDev;
  QLabel* lbMonDev;
  QTreeWidget* lvMonDev;
  QMenu* pmnuRestDev;
  QAction* pmnuAddDev;
  QAction* pmnuAddAllDev;
  QMenu* pmnuMonDev;
  QAction* pmnuDelDev;
  QAction* pmnuDelAllDev;

  // Frame.
  QTabWidget* PageControl1;
  QLabel* lbUserName;
  QLineEdit* edtUserName;
  QLabel* lbPassWord;
  QLineEdit* edtPassWord;
  QCheckBox* chkSave;
  QLabel* Label8;
  QLineEdit* edtStatus;
  QPushButton* BtnExit;

  // Cancel page.
  QWidget* DispatchCancel;
  QTreeWidget* WaitDispatchListView;
  QPushButton* ReNew_Page1;
  QPushButton* CancelButton;
  QLabel* lbMaxNotifCount;
  QSpinBox* MaxNotifCountUpDown;
  QGroupBox* OptionGroup;
  std::map<korv::opconsole::CallOutOption, QRadioButton*> options;
  QLineEdit* OptionEdit;
  QLabel* OptionLabel;
  QCheckBox* chkGrpId;
  QComboBox* cmbGrpId;
  QMenu* PopupCancel;
  QAction* PopDispatchCancel;

  // Host page.
  QWidget* Kanshisousa;
  QLabel* lbSuppressed;
  QLabel* lbMonitored;
  QTreeWidget* YokushiHostListView;
  QTreeWidget* KanshiHostListView;
  QPushButton* YokushiButton;
  QPushButton* KanshiButton;
  QPushButton* AllYokushiButton;
  QPushButton* AllKanshiButton;
  QPushButton* ReNew_Page2;
  QMenu* PopupSuppressed;
  QAction* PopRelease;
  QAction* PopReleaseAll;
  QMenu* PopupMonitored;
  QAction* PopHold;
  QAction* PopHoldAll;

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void BuildFrame();
  void BuildCancelPage();
  void BuildHostPage();
  void BuildHoldPages();
  void BuildDevicePage();
  void BuildServicePage();
  void SortServices(QTreeWidget* list);
  void FillDeviceRows(int kind);
  void SortDevices(QTreeWidget* list, int column);
  void FillGroupSelector(QComboBox* box, const std::string& group);
  bool ShowsAllGroups(QComboBox* box) const;
  std::string ChosenGroup(QComboBox* box) const;
  void FillHoldableNetList();
  void FillHeldNetList();
  void FillHeldNotifyIdList();
  void SortHoldList(QTreeWidget* list, int column, bool click);
  bool CheckHoldInput();
  bool CheckReleaseInput();
  void HoldCheckedMedia();
  void HoldChosenNotifyIds();
  void HoldNets(bool every, bool wholeGroup);
  void ReleaseCheckedMedia();
  void ReleaseNotifyIds(bool every);
  void ReleaseNets(bool every);
  void ClearMediaChecks();
  void SetPageVisibility();
  void ShowBusyCursor();
  void ShowNormalCursor();
  void PageChanged();

  // Cancel page helpers.
  void FillCallOutList();
  void SortCallOuts(int column, bool ascending);
  void ApplySelection(const std::vector<bool>& rows);
  void ClearCallOutSelection();
  void UpdateCallOutListView();
  void ReapplyOption();
  bool LengthCheck(size_t limit, const QString& message);
  bool CharacterCheck(const QString& message);
  void CancelAllByCommand();
  void CancelSelected();
  std::string CurrentGroupIdText(bool* ok = nullptr) const;
  std::vector<korv::opconsole::CallOutRow> LoadCallOuts(int count);
  void ReleaseCallOuts();

  // Host page helpers.
  void FillHostLists(const std::vector<korv::opconsole::HostNode>& nodes);
  void LockForStoppedService();
  void SortHosts(QTreeWidget* list, int column);
  bool MoveHosts(bool suppress);
  void MoveAll(bool suppress);

  std::unique_ptr<TKorvNotifyHold> hold_;
  std::unique_ptr<TKorvDevmonHold> devHold_;
  std::unique_ptr<TKorvSrvmonMonSrvList> srvEntries_;  // the entries behind the service rows
  std::map<QTreeWidget*, std::pair<int, bool>> srvSort_;
  std::map<QTreeWidget*, std::pair<int, bool>> devSort_;
  QWidget* holdSheet_ = nullptr;  // the hold view shown last
  bool holdPageWanted_ = false;
  std::map<QTreeWidget*, std::pair<int, bool>> holdSort_;  // column, ascending
  void* callOutBlock_ = nullptr;  // the records behind the rows
  bool shown_ = false;
  std::unique_ptr<TKorvRegDat> regDat_;
  std::vector<std::string> groupIds_;
  std::vector<korv::opconsole::CallOutRow> rows_;
  int lastCount_ = 100;
  int sortColumn_ = 0;
  bool sortAscending_ = true;
  korv::opconsole::CallOutOption chosen_ = korv::opconsole::CallOutOption::Mouse;
  std::map<korv::opconsole::CallOutOption, QString> lastAccepted_;
  struct HostSort {
    int column = 0;
    bool ascending = false;
  };
  std::map<QTreeWidget*, HostSort> hostSort_;
};
