// The group list window of the driver and the process monitor: the groups
// of the definition file (start of the group editor, copy, delete, the
// kind-wide calendar and schedule) and, while the product service runs, the
// watched drivers or processes of the service's copy with the holds of its
// hold list. drvgrplist and procgrplist differ only in their kind.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QGroupBox;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// What tells the two lists apart.
struct TKorvHoldListKind {
  bool Drivers = true;  // drivers (name and display name) or process names
  QString Title;        // application title
  QString Caption;      // window caption
  QString CopyCaption;
  QString WatchBox, HeldLabel, WatchLabel, Column;
  QString ScheduleTitle;
  std::string Editor;      // program below <install>/program
  std::string LockPrefix;  // edit lock of a group, before its section
  std::string SubFolder;   // "DrvMon" / "ProcMon" below lib and service/lib
  std::string CalendarFile, ScheduleFile;
  std::string HoldFile, HoldSection;
  static TKorvHoldListKind ForDrivers();
  static TKorvHoldListKind ForProcesses();
};

class TfmHoldList : public QDialog {
  Q_OBJECT
 public:
  explicit TfmHoldList(TKorvHoldListKind kind);
  ~TfmHoldList() override;

  // Registry data, the group list and the service state; false when the
  // installation cannot be read (shown).
  bool FormCreate();
  void RefreshGroupList();
  void RefreshHoldLists();
  void UpdateGroupButtons();
  void UpdateMoveButtons();
  void btnAddGrpClick();
  void btnPropGrpClick();
  void btnDelGrpClick();
  void pmnCopyClick();
  void btnMonPropClick();
  void Hold(bool all);
  void Resume();
  void ResumeAll();

  // The service's state query; tests put their own here.
  std::function<bool(int& state, uint32_t& error)> QueryService;
  int ServiceState = 1;

  QGroupBox* gbxMonGrp = nullptr;
  QTreeWidget* lvMonGrp = nullptr;
  QMenu* pmGrpList = nullptr;
  QAction* pmnEdit = nullptr;
  QAction* pmnCopy = nullptr;
  QAction* pmnDelete = nullptr;
  QAction* pmnNew = nullptr;
  QPushButton* btnPropGrp = nullptr;
  QPushButton* btnAddGrp = nullptr;
  QPushButton* btnDelGrp = nullptr;
  QGroupBox* gbxMonHold = nullptr;
  QTreeWidget* lvRest = nullptr;  // held
  QTreeWidget* lvMon = nullptr;   // watched
  QPushButton* btnAllDel = nullptr;
  QPushButton* btnDel = nullptr;
  QPushButton* btnAdd = nullptr;
  QPushButton* btnAddAll = nullptr;
  QPushButton* btnMonProp = nullptr;
  QPushButton* btnClose = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Build();
  std::string LibDir() const;
  std::string ServiceDir() const;
  std::string HoldPath() const;
  std::string SelectedSection() const;

  TKorvHoldListKind kind_;
  struct Groups;
  std::unique_ptr<Groups> groups_;
  bool shownOnce_ = false;
};
