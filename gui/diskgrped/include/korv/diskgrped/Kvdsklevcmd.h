// Commands of the command page and of one occasion: the list of rows typed
// in with "登録", replaced after a double click, and the occasion's own
// list in its dialog.
#pragma once

#include <QDialog>

#include "Dskmondat.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

// The editing of one command list view, shared by the page and the dialog.
class TKorvCmdRows {
 public:
  TKorvCmdRows(QLineEdit* name, QLineEdit* parm, QTreeWidget* list) : name_(name), parm_(parm), list_(list) {}
  void Fill(const TKorvNotifyCmdList& commands);
  void StoreTo(TKorvNotifyCmdList& commands) const;
  void Reset() { editMode_ = false, editRow_ = -1; }
  void PickFile(QWidget* owner);
  void Add();
  void EditSelected();
  void DeleteSelected();

 private:
  QLineEdit* name_;
  QLineEdit* parm_;
  QTreeWidget* list_;
  bool editMode_ = false;
  int editRow_ = -1;
};

class TfmLevCmd : public QDialog {
  Q_OBJECT
 public:
  TfmLevCmd(QWidget* owner, TKorvDiskNotifyInfo* occasion);
  ~TfmLevCmd() override;
  void btnOKClick();

  QLabel* lbLevName = nullptr;
  QLineEdit* edtCmdName = nullptr;
  QPushButton* btnCmdName = nullptr;
  QLineEdit* edtCmdParm = nullptr;
  QPushButton* btnAddCmd = nullptr;
  QTreeWidget* lvCmdList = nullptr;
  QPushButton* btnDelCmd = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  TKorvDiskNotifyInfo* occasion_;
  std::unique_ptr<TKorvCmdRows> rows_;
};
