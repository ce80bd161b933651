// filegrplist's forms: the file monitor group list window (every group of
// FileMon.dat; start of filegrped, copy, delete, the common calendar and
// schedule), its copy dialog and the hold and resume dialog of monitored
// files.
#pragma once

#include <QDialog>
#include <QString>

#include <memory>
#include <string>

#include "Kvfilemon.h"
#include "korv/mondlg/moncopy.h"

class QAction;
class QGroupBox;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

inline constexpr char kFileListTitle[] = "ファイル監視の設定";
inline constexpr const char* kFileListInstance = kFileMonMainMutex;
inline constexpr char kFileGroupEditor[] = "filegrped";

class TfmMonMain : public QDialog {
  Q_OBJECT
 public:
  TfmMonMain();
  ~TfmMonMain() override;

  // Registry data and the group list; false when they cannot be read (shown).
  bool FormCreate();
  void FillGroupList();
  // Reads the groups again; false (shown) when they cannot be read.
  bool ReloadGroups();
  void UpdateButtons();
  void SortGroups(int column);
  void btnAddClick();
  void btnPropClick();
  void btnDelClick();
  void pmnuCopyClick();
  void btnCalSchClick();
  void btnChangeClick();

  TKorvFileMonGrpList* GroupList() const { return list_.get(); }

  QGroupBox* gbxMonGrp = nullptr;
  QTreeWidget* lvMonGrp = nullptr;
  QMenu* pmnuMonGrp = nullptr;
  QAction* pmnuEdit = nullptr;
  QAction* pmnuCopy = nullptr;
  QAction* pmnuDel = nullptr;
  QAction* pmnuAdd = nullptr;
  QPushButton* btnAdd = nullptr;
  QPushButton* btnProp = nullptr;
  QPushButton* btnDel = nullptr;
  QPushButton* btnCalSch = nullptr;
  QPushButton* btnChange = nullptr;
  QPushButton* btnHelp = nullptr;
  QPushButton* btnClose = nullptr;
  // Called when ReloadGroups fails: the program ends.
  std::function<void()> OnFatal;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Build();
  void StartEditor(const std::string& section);
  std::unique_ptr<TKorvFileMonGrpList> list_;
  int sortColumn_ = 0;
  bool ascending_ = true;
};

class TfmGrpCopy : public TfmMonCopy {
  Q_OBJECT
 public:
  TfmGrpCopy(QWidget* owner, const QString& sourceName, std::string folder);
};

// The hold and resume dialog: every monitored file once, held or monitored.
class TfmChange : public QDialog {
  Q_OBJECT
 public:
  TfmChange(QWidget* owner, TKorvFileMonGrpList* list);

  void LoadHoldLists();
  void UpdateControls();
  void btnAllHoldClick();
  void btnHoldClick();
  void btnReleaseClick();
  void btnAllReleaseClick();
  void SortHoldList(int column);
  void SortReleaseList(int column);

  QGroupBox* grpHold = nullptr;
  QTreeWidget* lvHold = nullptr;
  QGroupBox* grpRelease = nullptr;
  QTreeWidget* lvRelease = nullptr;
  QPushButton* btnAllHold = nullptr;
  QPushButton* btnHold = nullptr;
  QPushButton* btnRelease = nullptr;
  QPushButton* btnAllRelease = nullptr;
  QWidget* pnlClose = nullptr;
  QPushButton* btnClose = nullptr;
  QMenu* pmnuHoldList = nullptr;
  QAction* pmnuToRelease = nullptr;
  QAction* pmnuAllRelease = nullptr;
  QMenu* pmnuReleaseList = nullptr;
  QAction* pmnuToHold = nullptr;
  QAction* pmnuAllHold = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Build();
  void Move(QTreeWidget* from, QTreeWidget* to, bool selectedOnly);
  void Sort(QTreeWidget* view, int column, int& sortColumn, bool& ascending);
  TKorvFileMonGrpList* list_;
  int holdColumn_ = 0, releaseColumn_ = 0;
  bool holdAscending_ = true, releaseAscending_ = true;
  bool shown_ = false;
};
