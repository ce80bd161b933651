// The three small dialogs of the user window: a new user group's name, a
// group's new name (which may overwrite another group), and the group a
// copied user goes to.
#pragma once

#include <QDialog>

#include <string>

class QComboBox;
class QLineEdit;
class QPushButton;
class TKorvUserGroupList;
class TKorvNetUserList;

class TfmNewGrp : public QDialog {
  Q_OBJECT
 public:
  TfmNewGrp(QWidget* owner, const TKorvUserGroupList& groups);
  std::string GroupName;  // the trimmed name after OK

  QLineEdit* edtGrpName = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  void OkClick();
  const TKorvUserGroupList& groups_;
};

class TfmGrpNameChange : public QDialog {
  Q_OBJECT
 public:
  // Renames group (a member of groups) on OK.
  TfmGrpNameChange(QWidget* owner, TKorvUserGroupList& groups, TKorvNetUserList* group);
  std::string NewName;

  QLineEdit* edtCurGrpName = nullptr;
  QLineEdit* edtNewGrpName = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  void OkClick();
  TKorvUserGroupList& groups_;
  TKorvNetUserList* group_;
};

class TfmDestGrp : public QDialog {
  Q_OBJECT
 public:
  TfmDestGrp(QWidget* owner, const TKorvUserGroupList& groups, const std::string& current);
  std::string Chosen() const;

  QLineEdit* edtCurGrpName = nullptr;
  QComboBox* cmbDestGroup = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;
};

// The characters a group name may not hold (as typed).
bool HasGroupNameReservedChars(const std::string& name);
