// The mail group item dialog: title, the To, Cc, Bcc and ReplyTo lists
// (users of the user database or typed addresses) and the item's own
// calendar and schedule.
#pragma once

#include <QDialog>

#include <array>
#include <memory>
#include <string>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QTreeWidget;
#include "korvuser.h"
#include "netdat.h"

class TfmMailGrp : public QDialog {
  Q_OBJECT
 public:
  TfmMailGrp(QWidget* owner, TKorvUserGroupList* groups, TKorvNetItemMailGroup* item);
  ~TfmMailGrp() override;

  void FormCreate();
  void FormShow();
  void CopyUserGroups(TKorvUserGroupList* groups);
  void ShowUsers();
  void ShowEntries(QTreeWidget* view, const TKorvList<TKorvMailGroupNotify>& list);
  void StoreEntries(QTreeWidget* view, TKorvList<TKorvMailGroupNotify>& list);
  void AddEntries(QTreeWidget* target);
  void SortList(QTreeWidget* view, int column);
  void cbxUserGroupChange();
  void mnPropNotifyClick(QTreeWidget* view);
  void mnDelNotifyClick(QTreeWidget* view);
  void pmNotifyMenuPopup(QTreeWidget* view);
  void btnCalSetClick();
  void btnSchSetClick();
  void btnOKClick();
  // The entry a row of an address list holds.
  static TKorvMailGroupNotify* RowEntry(QTreeWidget* view, int row);

  std::string NetId;
  std::string GroupId;

  QLineEdit* edtTitle = nullptr;
  QLabel* lbUserGroup = nullptr;
  QComboBox* cbxUserGroup = nullptr;
  QTreeWidget* lvUserList = nullptr;
  QLineEdit* edtMailAddr = nullptr;
  QPushButton* btnTo = nullptr;
  QPushButton* btnCc = nullptr;
  QPushButton* btnBcc = nullptr;
  QPushButton* btnReplyTo = nullptr;
  QTreeWidget* lvToList = nullptr;
  QTreeWidget* lvCcList = nullptr;
  QTreeWidget* lvBccList = nullptr;
  QTreeWidget* lvReplyToList = nullptr;
  QRadioButton* optCalNone = nullptr;
  QRadioButton* optCalSet = nullptr;
  QPushButton* btnCalSet = nullptr;
  QRadioButton* optSchNone = nullptr;
  QRadioButton* optSchSet = nullptr;
  QPushButton* btnSchSet = nullptr;
  QMenu* pmNotifyMenu = nullptr;
  QAction* mnPropNotify = nullptr;
  QAction* mnDelNotify = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void UpdateCalSch();

  TKorvNetItemMailGroup* item_;
  std::unique_ptr<TKorvUserGroupList> groups_;
  TKorvNetUserList* current_ = nullptr;
  QWidget* source_ = nullptr;  // lvUserList, edtMailAddr or none
  struct SortState {
    int column = 0;
    bool ascending = false;
  };
  std::array<SortState, 5> sort_{};
  bool shown_ = false;
};
