// The power monitor group editor's main form: one group of powermon.dat with
// its host list file, its edit lock, the general page with the monitored
// host list, the shared notification pages, and the save that tells the
// list window to reload.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TKorvEditUpDown;
class TKorvEditLock;
class TKorvNotifyPages;
class TKorvPowermonGrp;
class TKorvPowermonHost;
struct TKorvHostListRead;
class TKorvSrvIpc;

inline constexpr char kPwrEditorTitle[] = "稼動状況監視";
inline constexpr int kPwrGrpEdExitLoadFailed = 1;
inline constexpr int kPwrGrpEdExitLocked = 2;
inline constexpr int kPwrMaxGroups = 60;

// The condition column of a host row.
QString HostConditionText(const TKorvPowermonHost& host);

class TfmPwrGrp : public QDialog {
  Q_OBJECT
 public:
  TfmPwrGrp();
  ~TfmPwrGrp() override;

  // args: the program's arguments; only the first is used. False when the
  // program must end with ExitCode() (the reason was shown).
  bool FormCreate(const std::vector<std::string>& args);
  int ExitCode() const { return exitCode_; }
  void FormShow();

  void LoadGeneralPage();
  void StoreGeneralPage();
  bool CheckGeneralPage(bool hostsRequired, bool moveFocus);
  void UpdateGeneralControls();
  bool IsPowerStatisticsOn() const;
  int GetGroupCount() const;
  bool CheckAllPages();
  bool CheckActivePage();
  void cbxIvalCycleUnitChange();
  void OnIntervalOption();
  void chkRecordOnlyClick();
  void btnDefCalClick();
  void btnDefSchClick();
  void btnOkClick();

  // Host list.
  void FillHostList();
  // Tells the user what a read of a host list file left out (nothing when
  // it took every record). opening: the group's own file as the form opens.
  void ReportHostRead(const std::string& path, const TKorvHostListRead& read, bool opening);
  void SortHostList(int column);
  void lvMonHostColumnClick(int column);
  void btnHostAddClick();
  void btnHostPropClick();
  void btnHostDelClick();
  // path: the chosen file; empty asks with the file dialog.
  void btnHostLoadClick(const QString& path = {});
  void btnHostSaveClick(const QString& path = {});
  void SelectAllHosts();
  TKorvPowermonHost* RowHost(int row) const;
  int HostRowCount() const;

  TKorvPowermonGrp& Group() { return *group_; }
  TKorvNotifyPages& Pages() { return *pages_; }
  const std::string& Folder() const { return folder_; }

  // The host dialog; tests replace it. Returns true on OK.
  std::function<bool(TKorvPowermonHost&)> EditHost;
  // Sends the reload message to the list window.
  std::function<void()> NotifyList;

  QTabWidget* Page = nullptr;
  QWidget* tabCommon = nullptr;
  QLineEdit* edtGrpName = nullptr;
  QLineEdit* edtGrpComment = nullptr;
  QRadioButton* optCalNone = nullptr;
  QRadioButton* optCalSet = nullptr;
  QPushButton* btnDefCal = nullptr;
  QRadioButton* optSchNone = nullptr;
  QRadioButton* optSchSet = nullptr;
  QPushButton* btnDefSch = nullptr;
  QCheckBox* chkRecordOnly = nullptr;
  QLabel* lbRecordOnly = nullptr;
  QLineEdit* edtRecordOnly = nullptr;
  QRadioButton* optIvalCycle = nullptr;
  QRadioButton* optIvalFix = nullptr;
  QLineEdit* edtIvalCycleVal = nullptr;
  TKorvEditUpDown* udIvalCycleVal = nullptr;
  QComboBox* cbxIvalCycleUnit = nullptr;
  QLineEdit* edtIvalFix_Hour = nullptr;
  TKorvEditUpDown* udIvalFix_Hour = nullptr;
  QLabel* lbHour = nullptr;
  QLineEdit* edtIvalFix_Min = nullptr;
  TKorvEditUpDown* udIvalFix_Min = nullptr;
  QLabel* lbMin = nullptr;
  QCheckBox* chkNotifyStart = nullptr;
  QPushButton* btnDefMonInfo = nullptr;
  QPushButton* btnDefPower = nullptr;
  QTreeWidget* lvMonHost = nullptr;
  QLabel* lbHostCount = nullptr;
  QPushButton* btnHostLoad = nullptr;
  QPushButton* btnHostSave = nullptr;
  QPushButton* btnHostAdd = nullptr;
  QPushButton* btnHostProp = nullptr;
  QPushButton* btnHostDel = nullptr;
  QMenu* pmnuHost = nullptr;
  QAction* pmnuProp = nullptr;
  QAction* pmnuDel = nullptr;
  QAction* pmnuAdd = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

  int SortColumn = 0;
  bool SortAscending = true;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Build();
  void BuildGeneral();
  void SetRowTexts(QTreeWidgetItem* item);
  QTreeWidgetItem* AppendRow(std::unique_ptr<TKorvPowermonHost> host);
  // The rows' hosts as copies, in row order.
  std::vector<std::unique_ptr<TKorvPowermonHost>> CopyRowHosts() const;

  std::string folder_;
  std::unique_ptr<TKorvPowermonGrp> group_;
  TKorvNotifyPages* pages_ = nullptr;  // owned by the window
  std::unique_ptr<TKorvEditLock> lock_;
  std::unique_ptr<TKorvSrvIpc> receiver_;
  // Rows hold their own hosts; the store gives the group copies, so a failed
  // save leaves rows and group sound.
  std::vector<std::unique_ptr<TKorvPowermonHost>> rowHosts_;
  int exitCode_ = 0;
};
