// filegrped's forms: the editor of one file monitor group (its general,
// other and backup pages, the monitored file, monitoring method and backup
// destination dialogs) on a TKorvFileMonGrp of FileMon.dat.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Kvfilemon.h"
#include "korv/grppages/grppages.h"

// Declares the dialogs that edit one TKorvFileMonGrp. The main form owns the group; the dialogs
// opened for details take it, or one of its entries, as a bare pointer, so these objects must
// outlive them. Work on the main form begins with FormCreate, whose result decides whether the
// program goes on. Checking and storing input are separate methods, and the controls are public
// members, so code outside the classes can fill them in and read them.
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TKorvEditLock;
class TKorvSrvIpc;
class TKorvOptionBellList;

// Exit codes of a start that ends at once.
inline constexpr int kFileGrpEdExitLoadFailed = 1;
// Zero, the starting value of exitCode_, is neither of the two codes, so a start that failed can
// be told from an ordinary end.
inline constexpr int kFileGrpEdExitLocked = 2;

class TfmGrpMain : public QDialog {
  Q_OBJECT
 public:
  TfmGrpMain();
  // Has to be defined where TKorvEditLock, TKorvSrvIpc and TKorvOptionBellList are complete types:
  // this header only declares them, and the unique_ptr members cannot delete an incomplete type.
  ~TfmGrpMain() override;

  // args: at most one, the section key. False: the program ends with ExitCode().
  bool FormCreate(const std::vector<std::string>& args);
  int ExitCode() const { return exitCode_; }
  // The form keeps ownership. The pointer is null while group_ is empty and dangles once the form
  // is gone, so callers must neither delete nor keep it.
  TKorvFileMonGrp* Group() const { return group_.get(); }

  void LoadPages();
  void StorePages();
  void RefreshFileList();
  void UpdateGeneralControls();
  void UpdateListButtons();
  void UpdateActivePage();
  void UpdateBackupControls();
  bool CheckInput();
  bool CheckActivePage();
  bool CheckCommonPage();
  bool CheckBackUpPage();

  void btnOKClick();
  void btnAddClick();
  void btnPropClick();
  void btnDelClick();
  void btnMethodClick();
  void btnOutputClick();
  void btnBakAddClick();
  void btnBakPropClick();
  void btnBakDelClick();
  // The signed step lets one method serve both directions; btnBakUp and btnBakDown have no click
  // methods of their own.
  void MoveBackup(int delta);
  void SortList(QTreeWidget* list, int column);

  // Tests replace these: the reload post to the list, the viewer start.
  std::function<void()> NotifyWindow;
  // The result tells success, and the text of a failure comes back through error. A replacement
  // must be callable, as calling an empty std::function throws.
  std::function<bool(const std::string& file, std::string& error)> OpenList;

  // The controls start as null. A slot that fires while the form is still being built can
  // therefore meet controls that do not exist yet.
  QTabWidget* PageFileMon = nullptr;
  QWidget* tabCommon = nullptr;
  grppages::OtherPage* tabOther = nullptr;
  QWidget* tabBackUp = nullptr;
  QLineEdit* edtName = nullptr;
  QLineEdit* edtComment = nullptr;
  QLineEdit* edtFilterStr = nullptr;
  QWidget* pnlCondition = nullptr;
  QComboBox* cmbCondition = nullptr;
  QPushButton* btnMethod = nullptr;
  QPushButton* btnExtSetting = nullptr;
  QRadioButton* optCalNone = nullptr;
  QRadioButton* optCalSet = nullptr;
  QPushButton* btnCalSet = nullptr;
  QRadioButton* optSchNone = nullptr;
  QRadioButton* optSchSet = nullptr;
  QPushButton* btnSchSet = nullptr;
  QTreeWidget* lvFileList = nullptr;
  QPushButton* btnAdd = nullptr;
  QPushButton* btnProp = nullptr;
  QPushButton* btnDel = nullptr;
  QPushButton* btnOutput = nullptr;
  QMenu* pmnuFileList = nullptr;
  QAction* pmnuAdd = nullptr;
  QAction* pmnuProp = nullptr;
  QAction* pmnuDel = nullptr;

  // These four pages and tabOther are classes from grppages.h; their controls are declared there
  // and not among the members here.
  grppages::TelBellPage* tabTelBell = nullptr;
  grppages::MailAgentPage* tabMailAgent = nullptr;
  grppages::NetPage* tabNet = nullptr;
  grppages::PLampPage* tabPLamp = nullptr;

  QCheckBox* chkUseBackUp = nullptr;
  QGroupBox* grpBackUp = nullptr;
  QTreeWidget* lvBackupList = nullptr;
  QPushButton* btnBakUp = nullptr;
  QPushButton* btnBakDown = nullptr;
  QPushButton* btnBakAdd = nullptr;
  QPushButton* btnBakProp = nullptr;
  QPushButton* btnBakDel = nullptr;
  QGroupBox* grpTreatment = nullptr;
  QRadioButton* optKeep = nullptr;
  QRadioButton* optDelete = nullptr;

  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  // Qt calls this only for objects on which the form was installed as a filter. Returning true
  // stops the event, false lets it go on to the watched object.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildGeneral();
  void BuildBackup();
  void LoadGeneralPage();
  void StoreGeneralPage();
  void LoadNotifyPages();
  void StoreNotifyPages();
  void LoadBackupPage();
  void StoreBackupPage();
  void RefreshBackupList();
  void ShowBackupRow(QTreeWidgetItem* row, const TKorvFileMonBackup& b);
  // QTabWidget reports a change only when the new page is already current. Refusing one therefore
  // means setting the old index again, which raises the signal a second time.
  void OnPageChanging(int index);

  // Members are destroyed in reverse order: bells_, receiver_, lock_ and then the group. Child
  // widgets go later still, in the base class's destructor, so nothing they trigger there may use
  // the group.
  std::unique_ptr<TKorvFileMonGrp> group_;
  std::unique_ptr<TKorvEditLock> lock_;
  std::unique_ptr<TKorvSrvIpc> receiver_;
  std::string folder_;
  int exitCode_ = 0;
  int currentPage_ = 0;
  bool pageGuard_ = false;
  // Column and direction are kept once for each of the two lists, so sorting one need not disturb
  // the other.
  struct SortState {
    int column = 0;
    bool ascending = true;
  } fileSort_, bakSort_;
  std::unique_ptr<TKorvOptionBellList> bells_;
};

// One or more monitored files (new) or one entry (edit).
class TfmFileProp : public QDialog {
  Q_OBJECT
 public:
  // Leaving entry out makes it null, which is the case of new files; otherwise it points to the
  // entry being edited.
  TfmFileProp(QWidget* owner, TKorvFileMonGrp* group, TKorvFileMonFileInfo* entry = nullptr);
  bool CheckInput();
  void btnOKClick();
  void btnFileClick();
  // Where the system's own files are (asked before they are monitored).
  static bool IsInSystemFolder(const std::string& path);
  // What the dialog says of the first named folder the monitor cannot list
  // (missing, a link, not a folder); empty when every folder is there.
  static QString FolderNote(const QString& names);
  // FolderNote is static and works from the names alone, so the text can be had without a dialog;
  // this method takes no names and depends on the dialog's own state.
  void UpdateFolderNote();

  QLineEdit* edtFileName = nullptr;
  QPushButton* btnFile = nullptr;
  QLineEdit* edtComment = nullptr;
  QLineEdit* edtFileLength = nullptr;
  QRadioButton* optTop = nullptr;
  QRadioButton* optEnd = nullptr;
  QCheckBox* chkDelFile = nullptr;
  QLabel* lblFolderNote = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  // Neither pointer has an initial value, so the constructor must set both. The dialog owns
  // neither.
  TKorvFileMonGrp* group_;
  TKorvFileMonFileInfo* entry_;
};

// Kind, interval, switches and the deadline of a group.
class TfmMonMethod : public QDialog {
  Q_OBJECT
 public:
  TfmMonMethod(QWidget* owner, TKorvFileMonGrp* group);
  void UpdateControls();
  void UpdatePatternControls();
  bool CheckInput();
  // Separate from CheckInput, so that refused input need not leave the group half changed.
  void StoreInput();
  void btnOKClick();

  QRadioButton* optMake = nullptr;
  QRadioButton* optDelete = nullptr;
  QRadioButton* optUpdate = nullptr;
  QRadioButton* optArrive = nullptr;
  QLineEdit* edtInterval = nullptr;
  QComboBox* cmbUnit = nullptr;
  QCheckBox* chkSaveMadeFile = nullptr;
  QCheckBox* chkFileArrived = nullptr;
  QGroupBox* grpArrive = nullptr;
  QRadioButton* optYear = nullptr;
  QRadioButton* optMonth = nullptr;
  QRadioButton* optWeek = nullptr;
  QRadioButton* optDay = nullptr;
  QRadioButton* optHour = nullptr;
  QRadioButton* optInterval = nullptr;
  QWidget* pnlMonth = nullptr;
  QComboBox* cmbMonth = nullptr;
  QWidget* pnlDay = nullptr;
  QComboBox* cmbDay = nullptr;
  QWidget* pnlTime = nullptr;
  QComboBox* cmbHour = nullptr;
  QLabel* lbHour = nullptr;
  QLabel* lbTime = nullptr;
  QComboBox* cmbMinute = nullptr;
  QLabel* lbMinute = nullptr;
  QGroupBox* grpWeek = nullptr;
  // The empty braces set all seven pointers to null; valid indexes are 0 to 6.
  QRadioButton* optWeekDay[7] = {};
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  void OnSaveMadeFile();
  TKorvFileMonGrp* group_;
  // Signals such as toggled and currentIndexChanged also fire when code sets a control, so a
  // handler needs a flag like this to tell loading from a user's change.
  bool loading_ = false;
};

// One backup destination.
class TfmBakServ : public QDialog {
  Q_OBJECT
 public:
  // Unlike in TfmFileProp, entry has no default and must be passed. The group is not kept as a
  // member; after construction entry_ is the only data member besides the controls.
  TfmBakServ(QWidget* owner, TKorvFileMonGrp* group, TKorvFileMonBackup* entry);
  void LoadInput();
  void optPlaceKindClick();
  void UpdateStoreMethodCaptions();
  bool CheckInput();
  bool CheckFolder();
  void StoreInput();
  void btnOKClick();
  void btnFolderClick();

  QRadioButton* optLocal = nullptr;
  QRadioButton* optFileServ = nullptr;
  QLineEdit* edtSaveFolder = nullptr;
  QPushButton* btnFolder = nullptr;
  QLabel* lbSendTo = nullptr;
  QLineEdit* edtSendTo = nullptr;
  QLabel* lbPassWord = nullptr;
  QLineEdit* edtPassWord = nullptr;
  QRadioButton* optOwOk = nullptr;
  QRadioButton* optOwNo = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  TKorvFileMonBackup* entry_;
};

// The extended values of a group and when it notifies.
class TfmExtSetting : public QDialog {
  Q_OBJECT
 public:
  TfmExtSetting(QWidget* owner, TKorvFileMonGrp* group);
  ~TfmExtSetting() override;
  void btnAddClick();
  void btnPropClick();
  void btnDelClick();
  void RefreshTimingLists(bool warn);
  void UpdateControls();
  void OnUnitChange();
  bool CheckInput();
  void StoreInput();
  void btnOkClick();
  // The pointer is borrowed and must not be deleted. The list has a sort column and direction, so
  // a row number should not be taken for a position in copies_.
  TKorvFileMonExtInfo* RowEntry(int row) const;

  QTreeWidget* lvExtValSet = nullptr;
  QLabel* lbCount = nullptr;
  QPushButton* btnAdd = nullptr;
  QPushButton* btnProp = nullptr;
  QPushButton* btnDel = nullptr;
  QRadioButton* optNtfyNow = nullptr;
  QRadioButton* optNtfyTypeVal = nullptr;
  QComboBox* cbxNtfyTypeVal = nullptr;
  QRadioButton* optNtfyTypeValDtl = nullptr;
  QComboBox* cbxNtfyTypeValDtl_Val = nullptr;
  QLineEdit* edtNtfyTypeValDtlItvl = nullptr;
  QComboBox* cbxNtfyTypeValDtl_Unit = nullptr;
  QComboBox* cbxNtfyTypeValDtl_UnitType = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  // Takes ownership: the caller has to move its pointer in and is left with null.
  void AddRow(std::unique_ptr<TKorvFileMonExtInfo> entry);
  void ShowRow(QTreeWidgetItem* row, const TKorvFileMonExtInfo& e);
  TKorvFileMonGrp* group_;
  // Held by value and apart from the group, so entries can be added, changed or deleted here
  // without touching the group until they are stored.
  TKorvList<TKorvFileMonExtInfo> copies_;
  // The range 1 to 24 is only the starting one; both ends are plain members and can change while
  // the dialog is open.
  int min_ = 1, max_ = 24;
  int sortColumn_ = 0;
  bool ascending_ = true;
};

// One extended value.
class TfmExtValProp : public QDialog {
  Q_OBJECT
 public:
  // The pointer to the setting dialog opens only its public part. AddRow and copies_ are private
  // and no friend is declared, so adding a row remains the work of TfmExtSetting.
  TfmExtValProp(QWidget* owner, TfmExtSetting* setting, int index, TKorvFileMonExtInfo* entry);
  bool CheckInput();
  void btnOkClick();

  QLineEdit* edtExtValMon = nullptr;
  QLineEdit* edtExtValName = nullptr;
  QComboBox* cbxExtValEndType = nullptr;
  QLineEdit* edtExtValEndType = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  TfmExtSetting* setting_;
  int index_;
  TKorvFileMonExtInfo* entry_;
};

