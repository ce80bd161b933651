// The service group editor window: one group of SrvMon.dat, its edit lock
// and activation receiver, the general page with the watched services and
// their states, and the save that tells the list to reload.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SrvMonDat.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTreeWidget;
class QWidget;
class TKorvLocker;
class TKorvNotifyPages;
class TKorvSrvIpc;

inline constexpr char kSrvEditorTitle[] = "ｻｰﾋﾞｽ監視";
// Exit codes of a start that ends at once.
inline constexpr int kSrvGrpEdExitLoadFailed = 1;
inline constexpr int kSrvGrpEdExitLocked = 2;

// A section name an editor accepts: four digits, 0000 to 9998.
bool IsGroupSectionName(const std::string& s);

class TfmSrvMonGrp : public QDialog {
  Q_OBJECT
 public:
  TfmSrvMonGrp();
  ~TfmSrvMonGrp() override;

  // args: the program's arguments; only the first is used. False when the
  // program must end with ExitCode() (the reason was shown).
  bool FormCreate(const std::vector<std::string>& args);
  int ExitCode() const { return exitCode_; }
  void LoadCommonPage();
  void FillServiceList();
  void cbxMonTypeChange();
  void SaveCommonPage();
  bool CheckCommonPage();
  bool CheckMissingServices();
  bool CheckActivePage();
  bool CheckBeforeSave();
  void btnEditSrvClick();
  void btnRebootStopClick();
  void btnDefCalClick();
  void btnDefSchClick();
  void btnOKClick();
  int GetMonType() const;
  void SortBy(int column);
  // Tests answer the missing-service question here instead of a dialog.
  std::function<int(const TKorvSrvmonMonSrvList& missing)> AskMissing;

  TKorvSrvmonGrp& Group() { return *group_; }
  TKorvNotifyPages* Pages() const { return pages_; }

  QTabWidget* Page = nullptr;
  QWidget* tabCommon = nullptr;
  QLineEdit* edtGrpName = nullptr;
  QLineEdit* edtGrpComment = nullptr;
  QComboBox* cbxMonType = nullptr;
  QCheckBox* chkStartState = nullptr;
  QPushButton* btnRebootStop = nullptr;
  QRadioButton* optCalNone = nullptr;
  QRadioButton* optCalSet = nullptr;
  QPushButton* btnDefCal = nullptr;
  QRadioButton* optSchNone = nullptr;
  QRadioButton* optSchSet = nullptr;
  QPushButton* btnDefSch = nullptr;
  QTreeWidget* lvSrvList = nullptr;
  QPushButton* btnEditSrv = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  void Build();

  std::string folder_;
  std::unique_ptr<TKorvSrvmonGrp> group_;
  std::unique_ptr<TKorvLocker> lock_;
  std::unique_ptr<TKorvSrvIpc> receiver_;
  TKorvNotifyPages* pages_ = nullptr;
  TKorvSrvmonMonSrvList system_;
  int sortColumn_ = 0;
  bool ascending_ = true;
  int exitCode_ = 0;
};
