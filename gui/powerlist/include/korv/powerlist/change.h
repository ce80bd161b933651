// The hold and resume dialog: the groups of the service's copy of
// powermon.dat split into held and monitored, every move stored in the hold
// list file (TKorvPowermonHoldFile) before the rows move. While the product
// service is known to be stopped the lists and the move buttons are off.
#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

class QAction;
class QGroupBox;
class QMenu;
class QPushButton;
class QTreeWidget;
class TKorvPowermonGrpList;

// Sorts the rows by the column's texts (the user locale's comparison).
void SortGroupRows(QTreeWidget* list, int column, bool ascending);

class TfmChange : public QDialog {
  Q_OBJECT
 public:
  // installDir: the installation folder.
  TfmChange(QWidget* owner, std::string installDir);
  ~TfmChange() override;

  void FormShow();
  void LoadHeldGroups();
  void FillLists();
  void UpdateControls();
  void Move(bool hold, bool all);
  void btnUpdateClick();
  // True unless the service's state reads as anything but running.
  static bool IsProductServiceRunning();
  // Header click: the same column again reverses the order.
  void SortHeld(int column);
  void SortReleased(int column);

  QGroupBox *grpHold = nullptr, *grpRelease = nullptr;
  QTreeWidget* lvHold = nullptr;
  QTreeWidget* lvRelease = nullptr;
  QPushButton *btnAllHold = nullptr, *btnHold = nullptr, *btnRelease = nullptr, *btnAllRelease = nullptr;
  QPushButton *btnUpdate = nullptr, *btnClose = nullptr;
  QMenu *pmHold = nullptr, *pmRelease = nullptr;
  QAction *pmnuToRelease = nullptr, *pmnuAllRelease = nullptr, *pmnuToHold = nullptr, *pmnuAllHold = nullptr;
  std::vector<std::string> Held;
  int HeldSortColumn = 0, ReleasedSortColumn = 0;
  bool HeldAscending = true, ReleasedAscending = true;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Sort(QTreeWidget* list, int column, int& sortColumn, bool& ascending);
  std::string installDir_;
  std::string holdPath_;
  std::unique_ptr<TKorvPowermonGrpList> list_;
  bool shown_ = false;
};
