// "ユーザの選択": picks notification users that have a mail address, user
// group by user group. Reads the user groups and user files; writes nothing.
#pragma once

#include <memory>
#include <string>

#include "korv/mondlg/okdialog.h"

class QComboBox;
class QLabel;
class QTreeWidget;
class TKorvGUILog;
class TKorvNetUserList;
class TKorvUserGroupList;

class TfmUserListDlg : public TKorvOkDialog {
  Q_OBJECT
 public:
  // groups: borrowed, its users loaded already; nullptr: the dialog reads
  // its own. maximum <= 0: no limit.
  TfmUserListDlg(QWidget* owner, const std::string& selection, TKorvUserGroupList* groups, int maximum);
  ~TfmUserListDlg() override;

  void FormShow();
  void ReadInstallPath();
  void FillGroupCombo();
  void LoadSelectedList();
  // The user's user group name and comment (group empty when none).
  void GetUserInfo(const std::string& userName, std::string& group, std::string& comment) const;
  void cmbGrpListChange();
  void UpdateUserList();
  void btnAddUserClick();
  void btnDelUserClick();
  void lvUserListColumnClick();
  void UpdateAddButton();
  bool CheckInput() override;
  void StoreInput() override;

  // The user group list the dialog used (valid until it is destroyed).
  TKorvUserGroupList* GroupList() const { return groups_; }
  bool GroupsShown() const { return groupsShown_; }

  std::string Selection;
  int Maximum;
  std::string InstallPath;
  int SortDirection = 1;
  TKorvNetUserList* CurrentGroup = nullptr;

  QTreeWidget* lvUserList = nullptr;
  QLabel* lbGrpList = nullptr;
  QComboBox* cmbGrpList = nullptr;
  QTreeWidget* lvSelUserList = nullptr;
  QPushButton* btnAddUser = nullptr;  // "↓"
  QPushButton* btnDelUser = nullptr;  // "↑"

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));

  TKorvUserGroupList* groups_;
  std::unique_ptr<TKorvUserGroupList> ownGroups_;
  std::unique_ptr<TKorvGUILog> log_;
  bool groupsShown_ = false;
  bool shown_ = false;
};
