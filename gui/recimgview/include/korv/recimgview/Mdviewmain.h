// "録画ﾋﾞｭｰｱ": the recorded image viewer's main window over picture folders
// (kinds "MO" and "RD") or a statistics record file, its statistics file
// chooser and the settings dialog of the HTML picture list.
#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

#include "korv/recimgview/loglist.h"
#include "korv/recimgview/mdviewdat.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QRadioButton;
class QSlider;
class QStatusBar;
class QTimeEdit;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

inline constexpr char kMDVLocalComputer[] = "自ｺﾝﾋﾟｭｰﾀ";
inline constexpr char kMDVUseStatistics[] = "統計情報を使用する";
inline constexpr char kMDVNoPictures[] = "表示する画像ファイルはありません";

// The statistics file state.
struct TReptInfo {
  std::string StatDir, CopyDir, TempCopy, SourceFile, FileName;
  bool Usable = false;
  std::unique_ptr<std::vector<std::string>> FileList;  // "name,yyyy/mm/dd hh:mm:ss", newest first
  bool Restore = false;
  int RestoreStep = 0;
};

// "統計情報ファイル選択".
class TfmReport : public QDialog {
  Q_OBJECT
 public:
  TfmReport(QWidget* owner, TReptInfo& info);
  QComboBox* cbxReport;
  QPushButton *btnOK, *btnCancel;

 private:
  TReptInfo& info_;
};

class TfmMDView : public QDialog {
  Q_OBJECT
 public:
  explicit TfmMDView(const std::vector<std::string>& args = {}, QWidget* parent = nullptr);
  ~TfmMDView() override;

  // Throws TKorvException (shown by the caller, which then ends).
  void FormShow();

  void FillReferenceList(bool reload);
  bool LoadStatisticsFileList();
  std::string ExpandFolderPath(const std::string& text);
  void cbxRefDirChange();
  void btnUpdateImageClick();
  void btnRefFolderClick();
  void btnDelRefHistoryClick();
  void tvMachineListChange();
  void btnSearchClick();
  void lvFileListColumnClick(int column);
  void DeleteSelectedFiles();
  void SelectAll();
  void pmFileListPopup();
  void ClearDisplay();
  void RefreshCounters();
  void ShowBurstCounters(bool on);
  void ShowStatus(const std::string& text);
  bool StatisticsMode() const;

  // Showing, replay and the file operations.
  void lvFileListChange();
  void btnAutoReplayClick();
  void btnStopReplayClick();
  void btnToTopClick();
  void btnToEndClick();
  std::pair<int, int> GetBurstPosition(const std::string& path, int count) const;
  bool MakeViewableCopy(const std::string& path, int target, std::string& viewable);
  void OpenPicture(int mode);
  void CopySelectedFiles();

  // The HTML picture list and its settings.
  void btnLogListClick();
  void btnListEnvClick();
  std::string MakeLogListLine(const TKorvMDVFile& f, int row, int browser);
  std::string CreateWorkImageName(const std::string& ext, const std::string& prefix);

  TKorvMDVImageInfo* ImageInfo() { return info_.get(); }
  TReptInfo& ReptInfo() { return rept_; }
  TKorvMDVFileList* SelectedCamera() const;
  TKorvMDVFile* RecordOf(int row) const;
  const std::string& CurrentPicture() const { return currentPicture_; }
  const std::vector<std::string>& TempFiles() const { return tempFiles_; }
  bool HideHelp() const { return hideHelp_; }
  // The argv of the last program started (the image viewer or the browser).
  const std::vector<std::string>& LastStarted() const { return lastStarted_; }

  QComboBox* cbxRefDir;
  QPushButton *btnRefFolder, *btnUpdateImage, *btnDelRefHistory;
  QLabel *lbRecord, *lbRecordFile;
  QTreeWidget* tvMachineList;
  QCheckBox *chkSearchPos, *chkSearchDate, *chkSearchTime;
  QListWidget* lbxCamPosList;
  QDateEdit *dtpFromDate, *dtpToDate;
  QTimeEdit *dtpFromTime, *dtpToTime;
  QPushButton* btnSearch;
  QLabel* lbSearchFileCnt;
  QTreeWidget* lvFileList;
  QLabel *lbFileNo, *lbSlash, *lbFileTotal, *lbFNo, *lbFSlash, *lbFTotal;
  QToolButton *btnToTop, *btnToEnd, *btnStopReplay, *btnAutoReplay;
  QPushButton *btnLogList, *btnDelLog;
  QLabel* imgCapFile;
  QLabel *lbPosVal, *lbDateVal, *lbTimeVal;
  QPushButton *btnListEnv, *btnClose, *btnMainHelp;
  QStatusBar* stsBar;
  QMenu* pmFileList;
  QAction *miDelFile, *miCopyFile, *miOpenImgViewer, *miOpenOtherApp;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void AddMachineNodes(QTreeWidgetItem* parent, TKorvMDVFileList* camera, TKorvMDVMachine* machine,
                       TKorvMDVMachineList* list);
  void AddCameraNode(QTreeWidgetItem* parent, TKorvMDVFileList* camera);
  void FillPositionList(TKorvMDVFileList* camera);
  void SetSearchRangeFromFiles(TKorvMDVFileList* camera);
  void FillFileList(TKorvMDVFileList* camera);
  void SortFileList(int column);
  void RebuildTree();
  void LoadCamera(TKorvMDVFileList* camera);
  bool FolderExists(const std::string& path) const;
  bool StartProgram(const std::vector<std::string>& argv);
  void RemoveRow(int row);
  void SetRowCounts();
  void DeleteTempFiles();
  void WaitReplay(int ms);
  bool IsLocal(const std::string& text) const;
  bool ShowLinkEnabled() const;

  std::unique_ptr<TKorvMDVImageInfo> info_;
  TReptInfo rept_;
  QButtonGroup* replayGroup_ = nullptr;
  int sortColumn_ = 0;
  bool sortAscending_ = true;
  bool selectingAll_ = false, treeFilling_ = false, reloading_ = false, replaying_ = false, showing_ = false;
  bool hideHelp_ = true;
  bool stopRequested_ = false, topRequested_ = false, endRequested_ = false;
  bool cipherTried_ = false;
  std::string productFolder_, detectorFolder_;
  std::string currentPicture_;
  std::vector<std::string> tempFiles_;
  std::vector<std::string> lastStarted_;
  std::string helpFile_;
  QTreeWidgetItem* shownRow_ = nullptr;  // the row whose picture is on display
};

// "映像ﾛｸﾞ一覧の設定".
class TfmLogListEnv : public QDialog {
  Q_OBJECT
 public:
  TfmLogListEnv(QWidget* owner, bool hideHelp, bool statisticsMode, TKorvMDVImageInfo* info);
  void FormShow();
  void btnOKClick();

  QGroupBox *grpList, *grpBrowser, *grpViewer, *grpReplay;
  QSlider *trkWidth, *trkRect, *trkDisp, *trkSpeed;
  QLineEdit *edtWidth, *edtRect, *edtDisp, *edtInterval, *edtBrowserPath;
  QRadioButton *optIE, *optNS;
  QPushButton *btnSelPath, *btnOK, *btnCancel, *btnSubHelp;
  QComboBox* cbxIVRate;
  QCheckBox *chkIVAllUse, *chkShowFollow, *chkDispCamera;

 protected:
  void showEvent(QShowEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  TKorvMDVImageInfo* info_;
  korv::recimg::TLogListGroups groups_;
  bool statisticsMode_, hideHelp_, shown_ = false;
};
