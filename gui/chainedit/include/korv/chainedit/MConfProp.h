// The mail confirmation item dialog: how long to wait for the mails sent
// above the item to be opened, by whom, what to do then, and which other
// nets to start when they are not opened.
#pragma once

#include <QDialog>

#include <string>
#include <string_view>
#include <vector>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TKorvNetItemMailConfirm;
class TKorvUpDown;

// An other-net entry: a net ID or "<group>/<net>"; the net part may be a
// prefix pattern ending in "*".
bool IsValidOtherNetEntry(std::string_view text);

class TfmMConfProp : public QDialog {
  Q_OBJECT
 public:
  TfmMConfProp(QWidget* owner, const std::vector<std::string>* users, TKorvNetItemMailConfirm* item);

  void FormShow();
  void btnOKClick();
  void OnWaitConditionClick();
  void lvWaitUserListChange(QTreeWidgetItem* row);
  void chkNoConfOtherNotifyClick();
  void btnNoConfNetMessageClick();
  void OnNetUserInfoTypeClick();
  void btnNoConfNetUserInfoClick();
  void btnNetIdListClick();
  bool CheckInput();
  bool CheckOtherNetIds();

  std::string NetId;
  std::string GroupId;

  QLineEdit* edtTitle = nullptr;
  QLineEdit* edtWaitTime = nullptr;
  TKorvUpDown* udWaitTime = nullptr;
  QRadioButton* optWaitAll = nullptr;
  QRadioButton* optWaitAnyone = nullptr;
  QRadioButton* optWaitSpecific = nullptr;
  QTreeWidget* lvWaitUserList = nullptr;
  QRadioButton* optWaitUserAll = nullptr;
  QRadioButton* optWaitUserAnyone = nullptr;
  QRadioButton* optConfNextMedia = nullptr;
  QRadioButton* optConfStopNotify = nullptr;
  QRadioButton* optNoConfNextMedia = nullptr;
  QRadioButton* optNoConfStopNotify = nullptr;
  QCheckBox* chkNoConfOtherNotify = nullptr;
  QWidget* pnlNoConfOther = nullptr;
  QLineEdit* edtNoConfNetId = nullptr;
  QPushButton* btnNetIdList = nullptr;
  QLineEdit* edtNoConfNetMessage = nullptr;
  QPushButton* btnNoConfNetMessage = nullptr;
  QLineEdit* edtNoConfNetUserInfo = nullptr;
  QPushButton* btnNoConfNetUserInfo = nullptr;
  QRadioButton* optUserInfoString = nullptr;
  QRadioButton* optUserInfoFile = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  const std::vector<std::string>* users_;
  TKorvNetItemMailConfirm* item_;
  std::vector<bool> remembered_;
  bool shown_ = false;
  bool filling_ = false;
};
