// procgrped's forms: the process monitor group editor (general page and
// the shared notification pages) and the watched-process dialog.
#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

#include "DrvProcDat.h"
#include "korv/grppages/editorframe.h"
#include "korv/grppages/grppages.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTreeWidget;
class TKorvOptionBellList;

inline constexpr char kProcEditorTitle[] = "プロセス監視グループのプロパティ";
inline constexpr int kProcGrpEdExitLoadFailed = 1;
inline constexpr int kProcGrpEdExitLocked = 2;

// The running processes on the left, the group's watched ones on the right.
class TfmEditProc : public QDialog {
  Q_OBJECT
 public:
  TfmEditProc(QWidget* owner, TKorvPrmonGrp* group);
  // Fills both lists (the running ones from /proc unless procRoot says else).
  void Fill(const std::string& procRoot = "/proc");
  void AddNames(const std::vector<QString>& names);
  void btnAddProcAllClick();
  void btnAddProcClick();
  void btnDelProcClick();
  void btnDilectProcClick();
  void btnOKClick();
  bool IsProductProcess(const QString& name) const;

  QTreeWidget* lvCurrentProc;
  QTreeWidget* lvMonProc;
  QPushButton* btnAddProcAll;
  QPushButton* btnAddProc;
  QPushButton* btnDelProc;
  QPushButton* btnDelProcAll;
  QLineEdit* edtProcName;
  QPushButton* btnDilectProc;
  QPushButton* btnOK;
  QPushButton* btnCancel;
  std::vector<std::string> ProductProcesses;

 private:
  TKorvPrmonGrp* group_;
  bool changed_ = false;
};

class TfmPrcMonGrp : public QDialog, public grppages::GroupEditor<TKorvPrmonGrp, TKorvPrmonGrpList> {
  Q_OBJECT
 public:
  TfmPrcMonGrp();
  ~TfmPrcMonGrp() override;

  // args: none for a new group, else its section. False when the program
  // ends at once (shown); ExitCode then tells why.
  bool FormCreate(const std::vector<std::string>& args);
  void LoadPages();
  void StorePages() override;
  bool CheckCommonPage() override;
  bool CheckNotifyPage(QWidget* page) override;
  void btnEditProcClick();
  void FillProcList();
  TKorvPrmonGrp* Group() const { return group_.get(); }

  QLineEdit* edtGrpComment;
  QComboBox* cbxMonType;
  QTreeWidget* lvProcList;
  QPushButton* btnEditProc;
  grppages::TelBellPage* tabTelBell = nullptr;
  grppages::MailAgentPage* tabMailAgent = nullptr;
  grppages::NetPage* tabNet = nullptr;
  grppages::PLampPage* tabPLamp = nullptr;
  grppages::OtherPage* tabOther = nullptr;

 private:
  void Build();
  std::unique_ptr<TKorvOptionBellList> bells_;
};
