// The service group editor's dialogs: the services to watch chosen from
// the machine's services with a text filter (TfmEditSrv), the restart and
// stop rules (TfmRebootStop), and the question about watched services the
// machine no longer has (TfmDelSrv).
#pragma once

#include <QDialog>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SrvMonDat.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

// The product's own service, with or without ".service", case ignored.
bool IsOwnService(std::string_view name);

class TfmDelSrv : public QDialog {
  Q_OBJECT
 public:
  // missing: not owned; dataFile: SrvMon.dat, whose common section keeps
  // whether the list shows.
  TfmDelSrv(const TKorvSrvmonMonSrvList& missing, std::string dataFile, QWidget* owner);
  void ToggleDisplay();
  bool ListShown() const { return shown_; }

  int Choice = 2;  // 0 delete, 1 keep, 2 go back
  QLabel* lbMsg = nullptr;
  QPushButton* btnDelSave = nullptr;
  QPushButton* btnNotDelSave = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnDispDelSrv = nullptr;
  QTreeWidget* lvDelSrv = nullptr;

 private:
  void ApplyDisplay();
  std::string dataFile_;
  bool shown_ = true;
  bool ascending_ = true;
};

class TfmEditSrv : public QDialog {
  Q_OBJECT
 public:
  TfmEditSrv(QWidget* owner, int kind, TKorvSrvmonGrp& group);
  ~TfmEditSrv() override;

  void FillCurrentServices();
  bool MatchesFilter(const std::string& displayName) const;
  void optFilterClick();
  void UpdateUpdateButton();
  void btnAddSrvClick();
  void btnAddSrvAllClick();
  void btnDelSrvClick();
  void btnDelSrvAllClick();
  // False when the user chose to go back.
  bool CheckMissingServices();
  void btnOKClick();
  // Tests answer the missing-service question here instead of a dialog.
  std::function<int(const TKorvSrvmonMonSrvList& missing)> AskMissing;

  QTreeWidget* lvMonSrv = nullptr;
  QCheckBox* chkMonAddSrv = nullptr;
  QPushButton* btnAddSrvAll = nullptr;
  QPushButton* btnAddSrv = nullptr;
  QPushButton* btnDelSrv = nullptr;
  QPushButton* btnDelSrvAll = nullptr;
  QTreeWidget* lvCurrentSrv = nullptr;
  QRadioButton* optNoFilter = nullptr;
  QRadioButton* optFilter = nullptr;
  QWidget* pnlFilter = nullptr;
  QLineEdit* edtFilterStr = nullptr;
  QComboBox* cmbFilterKind = nullptr;
  QPushButton* btnUpdate = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void AddRows(bool selectedOnly);
  void RemoveRow(QTreeWidgetItem* item);
  TKorvSrvmonMonSrv* EntryOf(QTreeWidgetItem* item) const;
  void SortMonSrv();
  void SortCurrent();

  TKorvSrvmonGrp& group_;
  int kind_;
  TKorvSrvmonMonSrvList system_;
  std::map<QTreeWidgetItem*, std::unique_ptr<TKorvSrvmonMonSrv>> chosen_;  // the entries of lvMonSrv's rows
  int curColumn_ = 0;
  bool curAscending_ = true;
  bool monAscending_ = true;
  bool shown_ = false;
};

class TfmRebootStop : public QDialog {
  Q_OBJECT
 public:
  TfmRebootStop(QWidget* owner, int kind, TKorvSrvmonGrp& group);
  void ShowSettings();
  void chkRebootClick();
  void chkStopClick();
  bool CheckInput();
  void StoreInput();
  void btnOKClick();

  QCheckBox* chkReboot = nullptr;
  QWidget* grpReboot = nullptr;
  QLineEdit* edtRebootWait = nullptr;
  QLineEdit* edtRebootHold = nullptr;
  QCheckBox* chkStop = nullptr;
  QWidget* grpStop = nullptr;
  QLineEdit* edtStopWait = nullptr;
  QLineEdit* edtStopHold = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  TKorvSrvmonGrp& group_;
  int kind_;
};
