// The hold and resume dialog: the groups of the service's copy of
// powermon.dat split into held and monitored, every move stored in the hold
// list file (TKorvPowermonHoldFile) before the rows move.
#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QPushButton;
class QTreeWidget;
class TKorvPowermonGrpList;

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

  QTreeWidget* lvHold = nullptr;
  QTreeWidget* lvRelease = nullptr;
  QPushButton *btnAllHold = nullptr, *btnHold = nullptr, *btnRelease = nullptr, *btnAllRelease = nullptr;
  QPushButton *btnUpdate = nullptr, *btnClose = nullptr;
  QMenu *pmHold = nullptr, *pmRelease = nullptr;
  QAction *pmnuToRelease = nullptr, *pmnuAllRelease = nullptr, *pmnuToHold = nullptr, *pmnuAllHold = nullptr;
  std::vector<std::string> Held;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::string installDir_;
  std::string holdPath_;
  std::unique_ptr<TKorvPowermonGrpList> list_;
  bool shown_ = false;
};
