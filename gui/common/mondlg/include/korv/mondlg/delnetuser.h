// The clean-up dialogs of the mail monitor's filters: a destination names
// nets or users that no longer exist (or users without a mail address); the
// operator deletes them from the definition, keeps them, or goes back.
#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

class QPushButton;
class QTreeWidget;
class TKorvGroupList;
class TKorvUserGroupList;

struct TKorvDelNetID {
  std::string NetID;
  std::string GroupID;
};

// 0 delete, 1 keep, 2 back to the definition (until a button is pressed).
inline constexpr int kDeleteChoiceDelete = 0, kDeleteChoiceKeep = 1, kDeleteChoiceBack = 2;

class TfmDelNet : public QDialog {
  Q_OBJECT
 public:
  // groups: borrowed, with the views of their nets loaded.
  TfmDelNet(std::string netEntries, const TKorvGroupList* groups, QWidget* owner);
  // True when an entry names a net that does not exist.
  bool CheckNets();
  std::string KeptCommaText() const;

  int DeleteChoice = kDeleteChoiceBack;
  std::vector<std::string> Kept;
  std::vector<TKorvDelNetID> Missing;
  QTreeWidget* lvDelNet = nullptr;
  QPushButton* btnDelSave = nullptr;
  QPushButton* btnNotDelSave = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnDispDelNet = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::string text_;
  const TKorvGroupList* groups_;
  bool details_ = true;
};

class TfmDelUser : public QDialog {
  Q_OBJECT
 public:
  TfmDelUser(std::string userNames, const TKorvUserGroupList* groups, QWidget* owner);
  // True when a name is no user, or a user without any mail address.
  bool CheckUsers();
  std::string KeptCommaText() const;

  int DeleteChoice = kDeleteChoiceBack;
  std::vector<std::string> MissingUsers, NoMailUsers, Kept;
  QTreeWidget* lvDelUser = nullptr;
  QTreeWidget* lvNonMailUser = nullptr;
  QPushButton* btnDelSave = nullptr;
  QPushButton* btnNotDelSave = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnDispDelUser = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::string text_;
  const TKorvUserGroupList* groups_;
  bool details_ = true;
};
