// The statistics report viewer's window: the record kinds as a tree, the
// record files of the chosen kind, and the open, save-as and delete commands.
#pragma once

#include <QMainWindow>

#include <functional>
#include <string>
#include <vector>

#include "korv/viewdata/reportkinds.h"

class QAction;
class QFileDialog;
class QMenu;
class QStatusBar;
class QTreeWidget;
class QTreeWidgetItem;

class TfMain : public QMainWindow {
  Q_OBJECT
 public:
  explicit TfMain(QWidget* parent = nullptr);

  bool Ended() const { return ended_; }

  void LoadReportTree();
  void DisableDeleteCommands();
  void SortFileList(int column);
  // mode 0 by file name, 1 editor program, 2 open with
  void OpenReportFile(int mode, bool notice);
  void DeleteReportFiles(int mode);
  void SaveReportFileAs();

  void tvReptDirChange();
  void vReptFileChange();
  void vReptFileColumnClick(int column);
  void mnuMFileClick();
  void mnuSAllDispClick();
  void mnuSUpdateClick();

  QTreeWidget* tvReptDir;
  QTreeWidget* vReptFile;
  QStatusBar* stBar;
  QFileDialog* SaveDialog;
  QMenu* PopupMenu1;
  QMenu* mnuMFile;
  QAction *mnuSOpenF, *mnuSOpenAp, *mnuSOpenE, *mnuSSave, *mnuSEnd;
  QAction *mnuSDelSelF, *mnuSDelAllF, *mnuSUpdate, *mnuSAllDisp, *mnuSTopic;
  QAction *mnuPOpenF, *mnuPOpenAp, *mnuPOpenE, *mnuPSave, *mnuPUpdate, *mnuPAllDisp, *mnuPDelSelF, *mnuPDelAllF,
      *mnuPEnd;

  // The desktop's ways of starting things; tests may follow them.
  std::function<bool(const std::string&)> OpenAssociated;
  std::function<bool(const std::string&)> OpenWithChooser;
  std::function<bool(const std::vector<std::string>&)> StartProgram;
  std::function<std::string(const std::string&)> ChooseSavePath;

  korv::reportview::ViewerPaths Paths;
  korv::reportview::ReportTree Tree;
  std::string CurrentPattern;
  std::string NewestFile;
  std::string RememberedNode;
  int CurrentCycleType = 0;
  bool Ascending = true;
  int SortColumn = 0;
  bool SortedByProgram = false;
  bool ShowAll = false;
  std::string Summary;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void BuildMenus();
  void EndApplication();
  void SetDeleteEnabled(bool selected, bool all);
  void FillFileCommands(bool popup);
  int SelectedCount() const;
  const korv::reportview::TReptFileInfo* EntryOf(QTreeWidgetItem* node) const;
  bool ended_ = false;
};
