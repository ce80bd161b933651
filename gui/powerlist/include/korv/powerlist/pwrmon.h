// The power monitor group list window: the groups of powermon.dat, the
// editor started for a new or a chosen group, delete, copy, the listing, the
// common settings and the hold and resume dialog.
#pragma once

#include <QDialog>

#include <memory>
#include <string>

#include "korv/mondlg/moncopy.h"

class QAction;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TKorvPowermonGrpList;
class TKorvPowermonGrpVItem;

inline constexpr char kPwrListTitle[] = "稼動状況監視";
inline constexpr int kPwrListMaxGroups = 60;

class TfmPwrMon : public QDialog {
  Q_OBJECT
 public:
  TfmPwrMon();
  ~TfmPwrMon() override;

  bool FormCreate();
  void ReloadGroups();
  void UpdateButtons();
  void SortGroups(int column);
  void lvMonGrpColumnClick(int column);
  void btnAddGrpClick();
  void btnPropGrpClick();
  void btnDelGrpClick();
  void pmnCopyClick();
  // path: the chosen file (empty asks); open: whether to open it afterwards.
  void btnOutputClick(const QString& path = {}, int open = -1);
  void btnMonPropClick();
  void btnMonStateClick();

  TKorvPowermonGrpList* List() const { return list_.get(); }
  // Starts the editor; tests replace it.
  std::function<bool(const std::vector<std::string>& args)> StartEditor;

  QGroupBox* gbxMonGrp = nullptr;
  QTreeWidget* lvMonGrp = nullptr;
  QLabel* lbGrpCount = nullptr;
  QMenu* pmGrpList = nullptr;
  QAction *pmnEdit = nullptr, *pmnCopy = nullptr, *pmnDelete = nullptr, *pmnNew = nullptr;
  QPushButton *btnAddGrp = nullptr, *btnPropGrp = nullptr, *btnDelGrp = nullptr, *btnOutput = nullptr;
  QPushButton *btnMonProp = nullptr, *btnMonState = nullptr, *btnClose = nullptr;
  int SortColumn = 0;
  bool SortAscending = true;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Build();
  TKorvPowermonGrpVItem* ItemGroup(QTreeWidgetItem* item) const;
  std::unique_ptr<TKorvPowermonGrpList> list_;
  bool selectAll_ = false;
  bool shownOnce_ = false;
};

// "稼動状況監視のコピー": a group copied under a new name.
class TfmPwrMonCopy : public TfmMonCopy {
  Q_OBJECT
 public:
  TfmPwrMonCopy(QWidget* owner, const QString& sourceName, std::string folder);
};
