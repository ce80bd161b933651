// contactlist's forms: the list of contact-input entries (open, add,
// delete, copy, the common settings), the copy dialog and the common
// settings dialog.
#pragma once

#include <QDialog>

#include <memory>
#include <string>

#include "RelayMonDat.h"

class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

inline constexpr char kContactListTitle[] = "接点入力監視の設定";
inline constexpr char kContactListReceiver[] = "KorvaneKORRelayMonMutex";

class TfmRelayMon : public QDialog {
  Q_OBJECT
 public:
  TfmRelayMon();
  ~TfmRelayMon() override;

  // Installation data and the list; false when they cannot be read (shown).
  bool FormCreate();
  // Reloads the entries; false (shown) when they cannot be read, and the
  // program must end.
  bool RefreshList();
  void FillListViews();
  void btnPropClick();
  void btnAddClick();
  void btnDelClick();
  void OnCopyItem();
  void btnEnvClick();
  void SortList(int view, int column);

  TKorvRelayMonList* List() const { return list_.get(); }
  QTreeWidget* ActiveView() const;
  TKorvRelayMon* Selected() const;
  // The edit lock name of an entry, shared with contactset.
  static std::string EntryLockName(const TKorvRelayMon& e);
  static std::string EntryRecordId(const TKorvRelayMon& e);

  QTabWidget* SheetConnect = nullptr;
  QTreeWidget* lvHost_Conv = nullptr;
  QTreeWidget* lvHost_232C = nullptr;
  QPushButton *btnProp = nullptr, *btnAdd = nullptr, *btnDel = nullptr, *btnEnv = nullptr, *btnOK = nullptr,
              *btnHelp = nullptr;
  QMenu* pmnuRlMon = nullptr;
  QAction *pmnuRlMonProp = nullptr, *pmnuRlMonCopy = nullptr, *pmnuRlMonDelete = nullptr, *pmnuRlMonAdd = nullptr;

 signals:
  // The list could not be read: the program ends.
  void fatal();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void lvHostChange();
  void PageChange();
  void OnPopup();
  bool StartSettingsProgram(const std::vector<std::string>& args);

  std::unique_ptr<TKorvRelayMonList> list_;
  int sortColumn_[2] = {0, 0};
  bool sortAscending_[2] = {true, true};
  bool shownOnce_ = false;
};

class TfmCopyRlMon : public QDialog {
  Q_OBJECT
 public:
  TfmCopyRlMon(QWidget* owner, const TKorvRelayMon& source, std::string folder);
  ~TfmCopyRlMon() override;
  void UpdateControls();
  bool ValidateDestination();
  void btnOKClick();
  int ResultType() const { return resultType_; }
  // The working list could not be read: the program must end.
  bool Fatal() const { return fatal_; }

  QLineEdit *edtType = nullptr, *edtSource = nullptr, *edtChannel = nullptr, *edtDest = nullptr;
  QLabel *lbPlace = nullptr, *lbDest = nullptr, *lbComName = nullptr, *lbChannelNo = nullptr;
  QRadioButton *optConv = nullptr, *opt232C = nullptr, *optUseChannel = nullptr, *optNoUseChannel = nullptr;
  QComboBox *cmbCom = nullptr, *cmbChannel = nullptr;
  QPushButton *btnOK = nullptr, *btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool ConfirmOverwrite(const TKorvRelayMon& found);

  const TKorvRelayMon& source_;
  std::string folder_;
  std::unique_ptr<TKorvRelayMonList> work_;
  int resultType_ = 1;
  bool fatal_ = false;
};

class TfmRlMonEnv : public QDialog {
  Q_OBJECT
 public:
  TfmRlMonEnv(QWidget* owner, TKorvRelayMonList* list);
  void LoadControls();
  void OnModeClick();
  bool ValidateInput();
  void btnOKClick();

  QRadioButton *optServer = nullptr, *optClient = nullptr, *optDemand = nullptr, *optPolling = nullptr,
               *optEvent = nullptr, *optExeSerial = nullptr, *optExeParallel = nullptr, *optConvIT = nullptr,
               *optConvPHNS = nullptr, *optInputData6 = nullptr, *optInputSysmex = nullptr, *optRelay4 = nullptr,
               *optRelay8 = nullptr, *optRelay16 = nullptr;
  QSpinBox* udInterval = nullptr;
  QLineEdit *edtPortNo = nullptr, *edtIValTime = nullptr;
  QComboBox* cbxIValUnit = nullptr;
  QGroupBox *grpSerialMode = nullptr, *grpConv = nullptr;
  QPushButton *btnOK = nullptr, *btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TKorvRelayMonList* list_;
  std::unique_ptr<TKorvEditLock> editLock_;
};
