// drvgrped's forms: the driver monitor group editor (general page and the
// shared notification pages) and the driver selection dialog.
#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

#include "DrvProcDat.h"
#include "korv/grppages/editorframe.h"
#include "korv/grppages/grppages.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TKorvOptionBellList;

inline constexpr int kDrvGrpEdExitLoadFailed = 1;
inline constexpr int kDrvGrpEdExitLocked = 2;

// The installed drivers below, the group's watched ones above.
class TfmEditDrv : public QDialog {
  Q_OBJECT
 public:
  // kind: the monitoring kind chosen on the general page; newGroup: the
  // group was never saved.
  TfmEditDrv(QWidget* owner, int kind, bool newGroup, TKorvDrvmonGrp* group);
  void FormShow();
  void FillCurrentDrivers();
  bool MatchFilter(const QString& displayName) const;
  void btnAddDrvAllClick();
  void btnAddDrvClick();
  void btnDelDrvClick();
  void btnOKClick();

  QTreeWidget* lvMonDrv;
  QCheckBox* chkMonAddDrv;
  QPushButton* btnAddDrvAll;
  QPushButton* btnAddDrv;
  QPushButton* btnDelDrv;
  QPushButton* btnDelDrvAll;
  QTreeWidget* lvCurrentDrv;
  QRadioButton* optNoFilter;
  QRadioButton* optFilter;
  QLineEdit* edtFilterStr;
  QComboBox* cmbFilterKind;
  QPushButton* btnUpdate;
  QPushButton* btnOK;
  QPushButton* btnCancel;

  // Set by the first OK of the program's run.
  static bool SelectionConfirmed;

 private:
  void Take(QTreeWidgetItem* installed);
  int kind_;
  bool new_;
  TKorvDrvmonGrp* group_;
};

class TfmDrvMonGrp : public QDialog, public grppages::GroupEditor<TKorvDrvmonGrp, TKorvDrvmonGrpList> {
  Q_OBJECT
 public:
  TfmDrvMonGrp();
  ~TfmDrvMonGrp() override;

  bool FormCreate(const std::vector<std::string>& args);
  void LoadPages();
  void StorePages() override;
  bool CheckCommonPage() override;
  bool CheckNotifyPage(QWidget* page) override;
  void FillDriverList();
  void cbxMonTypeChange();
  void btnEditDrvClick();
  TKorvDrvmonGrp* Group() const { return group_.get(); }

  QLineEdit* edtGrpComment;
  QComboBox* cbxMonType;
  QTreeWidget* lvDrvList;
  QPushButton* btnEditDrv;
  grppages::TelBellPage* tabTelBell = nullptr;
  grppages::MailAgentPage* tabMailAgent = nullptr;
  grppages::NetPage* tabNet = nullptr;
  grppages::PLampPage* tabPLamp = nullptr;
  grppages::PwSourcePage* tabPwUnit = nullptr;
  grppages::OtherPage* tabOther = nullptr;

 private:
  void Build();
  grppages::MailFields Mail();
  std::unique_ptr<TKorvOptionBellList> bells_;
};
