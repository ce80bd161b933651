// disklist's forms: the disk monitor list window (every group of
// DiskcapMon.dat; start of the group editor, copy, delete, the kind-wide
// calendar and schedule, the settings list, monitoring suppression) and
// its copy dialog.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>
#include <string>

#include "Dskmondat.h"
#include "korv/mondlg/moncopy.h"

class QLineEdit;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QGroupBox;

inline constexpr char kDiskListTitle[] = "ﾃﾞｨｽｸ容量監視";
inline constexpr char kDiskGroupEditor[] = "diskgrped";

class TfmDiskMon : public QDialog {
  Q_OBJECT
 public:
  TfmDiskMon();
  ~TfmDiskMon() override;

  // Registry data and the group list; false when they cannot be read (shown).
  bool FormCreate();
  void RefreshList();
  void UpdateButtons();
  void StartEditor(const std::string& section);
  void btnAddGrpClick();
  void btnPropGrpClick();
  void btnDelGrpClick();
  void pmnCopyClick();
  void btnOutputClick();
  void btnMonPropClick();
  void btnMonStateClick();
  static int ReadMonMode();
  static void WriteMonMode(int mode);
  // Setting\Other\DiskcapMon's OutputFileName as the save dialog proposes it.
  static std::string GetOutputFileName();

  TKorvDiskcapmonGrpList* GroupList() const { return list_.get(); }
  TKorvDiskcapmonGrpVItem* ItemGroup(QTreeWidgetItem* item) const;

  QGroupBox* gbxMonGrp = nullptr;
  QTreeWidget* lvMonGrp = nullptr;
  QMenu* pmGrpList = nullptr;
  QAction* pmnEdit = nullptr;
  QAction* pmnCopy = nullptr;
  QAction* pmnDelete = nullptr;
  QAction* pmnNew = nullptr;
  QPushButton* btnAddGrp = nullptr;
  QPushButton* btnPropGrp = nullptr;
  QPushButton* btnDelGrp = nullptr;
  QPushButton* btnOutput = nullptr;
  QPushButton* btnMonProp = nullptr;
  QPushButton* btnMonState = nullptr;
  QPushButton* btnHelp = nullptr;
  QPushButton* btnClose = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Build();
  void Redraw();
  bool Suppressed() const;

  std::unique_ptr<TKorvDiskcapmonGrpList> list_;
  bool selectAll_ = false;
  bool shownOnce_ = false;
};

class TfmDskmonCopy : public TfmMonCopy {
  Q_OBJECT
 public:
  TfmDskmonCopy(QWidget* owner, const QString& sourceName, std::string folder);
};
