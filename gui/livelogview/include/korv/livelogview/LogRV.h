// livelogview's windows: the log monitor TfmLogRV (a log of the product or of
// the motion detector, its newest lines followed as the file grows), its
// filter dialog TTfmFilterSet; the detail window of one line is korvforms'.
#pragma once

#include <QDialog>
#include <QMainWindow>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korv/forms/logdetail.h"
#include "korv/viewdata/logkinds.h"
#include "korv/viewdata/logtail.h"

class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QTreeWidget;
class TfmLogRV;

class TTfmFilterSet : public QDialog {
  Q_OBJECT
 public:
  explicit TTfmFilterSet(TfmLogRV* owner);
  void FormShow();
  bool StoreFilter();
  void btnFilterOKClick();
  void btnFilterCanClick();
  void btnFilterSaveClick();

  QLineEdit* edtFilterChr;
  QComboBox* cbxFilterType;
  QCheckBox* cbxExeFilter;
  QPushButton* btnFilterOK;
  QPushButton* btnFilterCan;
  QPushButton* btnFilterSave;

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  TfmLogRV* owner_;
};

class TfmLogRV : public QMainWindow {
  Q_OBJECT
 public:
  // args: the command line after the program name. isAdmin: the caller's
  // rights (HasAdminRights unless given).
  explicit TfmLogRV(const QStringList& args, int isAdmin = -1);
  ~TfmLogRV() override;

  // After the window shows: without rights (or without folders) the
  // program ends; Ended() then tells so and ExitCode() with what.
  void FormShow();
  bool Ended() const { return ended_; }
  int ExitCode() const { return exitCode_; }

  bool OpenSelectedLog();
  bool RefreshView(bool force);
  void cbxLogListSelect();
  void TimerEvent();
  void tmShowUpdateTimer();
  void mnuAutoUpdateClick();
  void SetInterval(QAction* item);
  void mnuDirectClick();
  void mnuCopyClick();
  void mnuDetailClick();
  void mnuFilterClick();
  void mnuCloseClick();
  void lvLogContentsColumnClick(int column);
  void SortByColumn(int column);
  void CloseLog();

  // The shared helpers of the window.
  static bool GetFileStats(const std::string& path, int& sizeKB, int& lineCount);
  // False for a file on a removable or optical drive (the mount table and
  // sysfs root are the system's unless given).
  static bool IsAllowedDrive(const std::string& path, const std::string& mountInfoPath = "/proc/self/mountinfo",
                             const std::string& sysRoot = "/sys");
  static std::string ShortenStatusText(const std::string& text);
  bool OpenLogFileExternally(int way);
  void UpdateModeTexts();
  bool FilterUnchanged(bool compare) { return st_.FilterUnchanged(compare); }
  static bool IsDebugMode();

  // Visible rows of the list of lines.
  int VisibleRows() const;
  bool DebugMode() const { return FLogKinds.DebugMode; }
  bool AutoUpdateRunning() const;
  // Interval of the update timer in ms; 0 = it never fires.
  int TimerInterval() const { return timerInterval_; }

  korv::logview::TKorvLogCatalogue FLogKinds;
  korv::logview::TKorvDebugOptionLogList FDebugLogs;
  korv::logview::LogReadState st_;  // paths, measurements, filter, resume mark
  int FInterval = 10;
  std::string FListFont = korv::logview::kDefaultListFont;
  std::unique_ptr<TTfmFilterSet> FFilterDlg;
  bool FClosing = false;
  bool FHintShown = false;
  bool FSortAscending = false;
  int FSortColumn = 0;
  QString FBaseCaption;
  bool FIsAdmin = false;

  QWidget* pnlMenu;
  QLabel* Label1;
  QComboBox* cbxLogList;
  QTreeWidget* lvLogContents;
  QStatusBar* StatusBar;
  QTimer* tmShowUpdate;
  QFileDialog* OpenDialog1;
  QMenu* PopupMenu1;
  QAction *mnuOpenFName, *mnuOpenAp, *mnuOpenEdit, *N2, *mnuClose;
  QAction *mnuAutoUpdate, *N1, *mnuDetail, *mnuUpdate;
  QAction *mnuSetFileRef, *mnuDirect, *mnuCopy, *mnuFilter, *mnuHelp, *mnuTopic;
  QAction *mnuManual;
  std::vector<QAction*> intervalItems;
  QAction *RmnuDetail, *N4, *RmnuOpenFName, *RmnuOpenAp, *RmnuOpenEdit;

  // Starts a program for the open commands (tests watch it).
  std::function<bool(const std::vector<std::string>& argv)> StartProgram;
  std::function<bool(const std::string& path)> OpenAssociated;
  std::function<bool(const std::string& path)> OpenWithChooser;
  // The open dialog for "その他": the chosen path, empty when cancelled.
  std::function<std::string()> ChooseOtherFile;

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  struct Entry {
    enum Kind { Catalogue, Debug, Other, Chosen } kind;
    ::TKorvOptionLog* log = nullptr;
    korv::logview::TDebugLog* debug = nullptr;
    std::unique_ptr<korv::logview::TDebugLog> owned;
  };
  void BuildMenus();
  void EnableOpenCommands(bool fileName, bool app, bool edit);
  void EndProgram(int code);
  void SetTimerInterval(int ms);
  void SetTimerEnabled(bool on);
  void FormPaths(const std::string& logDir, const std::string& fileName, const std::string& copyDir);
  void ApplyListFont();
  void ChooseReference(bool direct);
  Entry* CurrentEntry() const;
  void AddEntry(const QString& text, std::unique_ptr<Entry> e);

  std::vector<std::unique_ptr<Entry>> entries_;
  bool debugMode_ = false;
  bool shown_ = false;
  bool ended_ = false;
  int exitCode_ = 0;
  int timerInterval_ = 0;
  bool timerEnabled_ = true;
  bool directChecked_ = true;
};
