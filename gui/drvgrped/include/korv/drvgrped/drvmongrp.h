// drvgrped's forms: the driver monitor group editor (general page and the
// shared notification pages) and the driver selection dialog.
#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

#include "DrvProcDat.h"
#include "korv/grppages/grppages.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TKorvLocker;
class TKorvOptionBellList;
class TKorvSrvIpc;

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

class TfmDrvMonGrp : public QDialog {
  Q_OBJECT
 public:
  TfmDrvMonGrp();
  ~TfmDrvMonGrp() override;

  bool FormCreate(const std::vector<std::string>& args);
  int ExitCode() const { return exitCode_; }
  void LoadPages();
  void StorePages();
  bool CheckGeneralPage();
  bool CheckActivePage();
  void FillDriverList();
  void cbxMonTypeChange();
  void btnEditDrvClick();
  void btnDefCalClick();
  void btnDefSchClick();
  void btnOKClick();
  TKorvDrvmonGrp* Group() const { return group_.get(); }

  QTabWidget* Page;
  QWidget* tabCommon;
  QLineEdit* edtGrpName;
  QLineEdit* edtGrpComment;
  QComboBox* cbxMonType;
  QRadioButton* optCalNone;
  QRadioButton* optCalSet;
  QPushButton* btnDefCal;
  QRadioButton* optSchNone;
  QRadioButton* optSchSet;
  QPushButton* btnDefSch;
  QTreeWidget* lvDrvList;
  QPushButton* btnEditDrv;
  grppages::TelBellPage* tabTelBell = nullptr;
  grppages::MailAgentPage* tabMailAgent = nullptr;
  grppages::NetPage* tabNet = nullptr;
  grppages::PLampPage* tabPLamp = nullptr;
  grppages::PwSourcePage* tabPwUnit = nullptr;
  grppages::OtherPage* tabOther = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  void Build();
  grppages::MailFields Mail();
  std::string folder_;
  std::unique_ptr<TKorvDrvmonGrp> group_;
  std::unique_ptr<TKorvOptionBellList> bells_;
  std::unique_ptr<TKorvLocker> lock_;
  std::unique_ptr<TKorvSrvIpc> receiver_;
  int exitCode_ = 0;
};
