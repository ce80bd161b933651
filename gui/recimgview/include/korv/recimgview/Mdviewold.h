// "映像ﾛｸﾞﾋﾞｭｰｱ": the older recorded image viewer over the motion
// monitor's two flat picture folders (detections "MD", captures "CP").
#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

#include "korv/recimgview/loglist.h"
#include "korv/recimgview/mdviewdat.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class QTimeEdit;
class QTreeWidget;
class QTreeWidgetItem;

class TfmMDViewOld : public QDialog {
  Q_OBJECT
 public:
  // Reads the two folders from the registry; throws TKorvException.
  explicit TfmMDViewOld(QWidget* parent = nullptr);
  // Loads both lists and runs the first search; throws TKorvException.
  void FormShow();
  void btnSearchClick();
  void cbxLogTypeChange();
  void lvFileListColumnClick(int column);
  void DeleteSelectedFiles();
  void SelectAll();
  // The list of the chosen kind: entry 0 captures, 1 detections.
  TKorvMDVFileList* CurrentList() const;
  // The HTML picture list of the rows, with the layout and browser of the
  // camera settings read at each build; its settings dialog.
  void btnLogListClick();
  void btnListEnvClick();
  std::string MakeLogListLine(const TKorvMDVFile& f, int row, int browser);
  // The private work folder of the page and its copies.
  const std::string& WorkDir() const { return workDir_; }
  // What the last build started: the browser and the page.
  const std::vector<std::string>& LastStarted() const { return lastStarted_; }
  const std::string& MotionFolder() const { return motionFolder_; }
  const std::string& CaptureFolder() const { return captureFolder_; }

  QComboBox* cbxLogType = nullptr;
  QCheckBox *chkSearchPos = nullptr, *chkSearchDate = nullptr, *chkSearchTime = nullptr;
  QListWidget* lbxCamPosList = nullptr;
  QDateEdit *dtpFromDate = nullptr, *dtpToDate = nullptr;
  QTimeEdit *dtpFromTime = nullptr, *dtpToTime = nullptr;
  QPushButton *btnSearch = nullptr, *btnDelLog = nullptr, *btnClose = nullptr;
  QPushButton *btnLogList = nullptr, *btnListEnv = nullptr;
  QLabel *lbSearchFileCnt = nullptr, *lbFileNo = nullptr, *lbFileTotal = nullptr;
  QLabel *imgCapFile = nullptr, *lbPosVal = nullptr, *lbDateVal = nullptr, *lbTimeVal = nullptr;
  QTreeWidget* lvFileList = nullptr;
  QMenu* pmFileList = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void FillPositionList();
  void SortFileList(int column);
  void RowChanged();
  void ClearPicture();
  void UpdateButtons();

  std::string motionFolder_, captureFolder_, workDir_;
  std::vector<std::string> lastStarted_;
  std::unique_ptr<TKorvMDVFileList> motion_, capture_;
  int sortColumn_ = 0;
  bool sortAscending_ = true;
  bool selectingAll_ = false;
};

// "映像ﾛｸﾞ一覧の設定" of the older viewer: the layout and browser groups
// alone, stored in the camera settings.
class TfmLogListEnvOld : public QDialog {
  Q_OBJECT
 public:
  // Reads the five values (defaults where one cannot be read).
  explicit TfmLogListEnvOld(QWidget* owner);
  void FormShow();
  void btnOKClick();

  korv::recimg::TLogListGroups groups;
  QPushButton *btnOK = nullptr, *btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  TKorvLogListValues values_;
  bool shown_ = false;
};

