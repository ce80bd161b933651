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
#include "korv/grppages/editorframe.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTreeWidget;
class QWidget;
class TKorvNotifyPages;

inline constexpr char kSrvEditorTitle[] = "ｻｰﾋﾞｽ監視";
// Exit codes of a start that ends at once.
inline constexpr int kSrvGrpEdExitLoadFailed = 1;
inline constexpr int kSrvGrpEdExitLocked = 2;

// A section name an editor accepts: four digits, 0000 to 9998.
bool IsGroupSectionName(const std::string& s);

class TfmSrvMonGrp : public QDialog, public grppages::GroupEditor<TKorvSrvmonGrp, TKorvSrvmonGrpList> {
  Q_OBJECT
 public:
  TfmSrvMonGrp();
  ~TfmSrvMonGrp() override;

  // args: the program's arguments; only the first is used. False when the
  // program must end with ExitCode() (the reason was shown).
  bool FormCreate(const std::vector<std::string>& args);
  void LoadCommonPage();
  void FillServiceList();
  void cbxMonTypeChange();
  void SaveCommonPage();
  bool CheckCommonPage() override;
  bool CheckNotifyPage(QWidget* page) override;
  void StorePages() override;
  bool CheckMissingServices();
  void btnEditSrvClick();
  void btnRebootStopClick();
  int GetMonType() const;
  void SortBy(int column);
  // Tests answer the missing-service question here instead of a dialog.
  std::function<int(const TKorvSrvmonMonSrvList& missing)> AskMissing;

  TKorvSrvmonGrp& Group() { return *group_; }
  TKorvNotifyPages* Pages() const { return pages_; }

  QLineEdit* edtGrpComment = nullptr;
  QComboBox* cbxMonType = nullptr;
  QCheckBox* chkStartState = nullptr;
  QPushButton* btnRebootStop = nullptr;
  QTreeWidget* lvSrvList = nullptr;
  QPushButton* btnEditSrv = nullptr;

 private:
  void Build();

  TKorvNotifyPages* pages_ = nullptr;
  TKorvSrvmonMonSrvList system_;
  int sortColumn_ = 0;
  bool ascending_ = true;
};
