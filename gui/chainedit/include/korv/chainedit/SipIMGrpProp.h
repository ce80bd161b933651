// The IM group item dialog: title, the users that get a SIP instant message
// on their IP telephones, the message and the item's own calendar and
// schedule.
#pragma once

#include <QDialog>

#include <array>
#include <memory>
#include <string>

#include "korvuser.h"
#include "netdat.h"

class QAction;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QTreeWidget;

// A user can take an IP message: one telephone flagged as an IP telephone
// and one number not blank (the two tested apart).
bool CanReceiveIpMessage(const TKorvNetUser& user);

class TfmSipIMGrp : public QDialog {
  Q_OBJECT
 public:
  TfmSipIMGrp(QWidget* owner, TKorvUserGroupList* groups, TKorvNetItemSipImGroup* item);
  ~TfmSipIMGrp() override;

  void CopyUserGroups(TKorvUserGroupList* groups);
  void FormShow();
  void ShowUsers();
  void ShowEntries();
  void StoreEntries();
  void AddEntry();
  void SortList(QTreeWidget* view, int column);
  void mnPropNotifyClick();
  void mnDelNotifyClick();
  void pmNotifyMenuPopup();
  void btnMsgClick();
  void btnCalSetClick();
  void btnSchSetClick();
  void btnOkClick();
  // The first user of any copied group with exactly that name.
  TKorvNetUser* FindGroupUser(const std::string& name) const;
  static TKorvSipImGroupNotify* RowEntry(QTreeWidget* view, int row);

  std::string NetId;
  std::string GroupId;

  QLineEdit* edtTitle = nullptr;
  QTreeWidget* lvUserSrc = nullptr;
  QPushButton* btnAddDest = nullptr;
  QTreeWidget* lvUserDest = nullptr;
  QLineEdit* edtMsg = nullptr;
  QPushButton* btnMsg = nullptr;
  QRadioButton* optMsgFile = nullptr;
  QRadioButton* optMsgChar = nullptr;
  QRadioButton* optCalNone = nullptr;
  QRadioButton* optCalSet = nullptr;
  QPushButton* btnCalSet = nullptr;
  QRadioButton* optSchNone = nullptr;
  QRadioButton* optSchSet = nullptr;
  QPushButton* btnSchSet = nullptr;
  QMenu* pmNotifyMenu = nullptr;
  QAction* mnPropNotify = nullptr;
  QAction* mnDelNotify = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void UpdateButtons();

  TKorvNetItemSipImGroup* item_;
  std::unique_ptr<TKorvUserGroupList> groups_;
  TKorvNetUserList* current_ = nullptr;
  struct SortState {
    int column = 0;
    bool ascending = false;
  };
  std::array<SortState, 2> sort_{};
  bool shown_ = false;
};
