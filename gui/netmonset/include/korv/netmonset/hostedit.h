// The host editor: the monitored hosts of a group and its parent node,
// chosen from the candidate host list of the node manager, the hosts file
// or a text file.
#pragma once

#include <QDialog>
#include <string>

#include "NetMonDat.h"

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

// What the properties dialog keeps for the run and hands to the editor on
// every opening (and takes back after every closing).
struct TNetMonRunState {
  bool IsOKind = true;
  bool OvwOnly = true;       // "/op": the node manager is the only source
  int HostFileKind = 0;      // 0 hosts_o.dat, 1 hosts_p.dat
  bool OvwConfigured = false;
  bool FilterOn = false;
  std::string FilterText;
};

class TfmHostEdit : public QDialog {
  Q_OBJECT
 public:
  TfmHostEdit(QWidget* owner, TKorvNMonGroup* group, TNetMonRunState* state);
  int exec() override;

  void FormShow();
  void UpdateHostList();
  void UpdateParentNodeList();
  void AddParentCandidate(const std::string& name, const std::string& address);
  bool CheckParentNode();
  void btnOkClick();
  void btnAddClick();
  void btnDeleteClick();
  void btnAllAddClick();
  void btnAllDeleteClick();
  void btnHostNameClick();
  void btnFilterClick();
  void OnGetHosts();
  void OnGetHosts2(bool textFile);
  void btnSearchClick();
  void EnableParentControls();
  void cmbParentNodeChange();
  void cmbParentIPChange();
  void ParentFromRow(QTreeWidget* list);
  void UpdateMenu(QTreeWidget* list, QAction* first, QAction* parent);
  const std::string& HostFileName() const { return hostFile_; }

  QRadioButton* optSpecify;
  QRadioButton* optNoSpecify;
  QComboBox* cmbParentNode;
  QComboBox* cmbParentIP;
  QLabel* lblParentNode;
  QLabel* lblParentIP;
  QPushButton* btnSearch;
  QTreeWidget* lvGroup;
  QTreeWidget* lvHosts;
  QPushButton* btnAllAdd;
  QPushButton* btnAdd;
  QPushButton* btnDelete;
  QPushButton* btnAllDelete;
  QPushButton* btnHostName;
  QPushButton* btnFilter;
  QPushButton* btnImport;
  QPushButton* btnOk;
  QPushButton* btnCancel;
  QMenu* pmnuGroup;
  QAction* pmnuDelMon;
  QAction* pmnuParent_Grp;
  QMenu* pmnuHosts;
  QAction* pmnuAddMon;
  QAction* pmnuParent_Hosts;
  QMenu* pmnuImport;
  QAction* pmnuTextImport;
  QAction* pmnuHostsImport;
  QAction* pmnuOVwImport;

 private:
  void Sort(QTreeWidget* list);
  void Reload();
  TKorvNMonGroup* group_;
  TNetMonRunState* state_;
  TKorvNMonItemList hosts_;
  TKorvNMonItemList parents_;
  std::string hostFile_;
  std::string lastText_;
  int sortCol_[2] = {0, 0};
  bool asc_[2] = {true, true};
  bool changingParent_ = false;
};
