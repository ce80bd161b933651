// The watched text file dialog "監視するﾌｧｲﾙとﾒｯｾｰｼﾞの編集" (add mode makes one
// entry per ","-separated file name, edit mode changes the entry), its
// message string list "監視するﾒｯｾｰｼﾞの編集" and the one string dialog
// "監視する文字列の編集".
#pragma once

#include "Kormsgmon.h"
#include "korv/mondlg/okdialog.h"
#include "korv/msggrped/rowlist.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QRadioButton;
class QWidget;

class TfmEditMsg : public TKorvOkDialog {
  Q_OBJECT
 public:
  TfmEditMsg(QWidget* owner, TKorvMsgMonTerm* term);
  bool CheckInput() override;
  void StoreInput() override;

  QLineEdit* edtMonMsg = nullptr;
  QComboBox* cmbCondition = nullptr;
  QCheckBox* chkNegate = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TKorvMsgMonTerm* term_;
  bool shown_ = false;
};

class TfmMsgList : public TKorvRowListDlg {
  Q_OBJECT
 public:
  TfmMsgList(QWidget* owner, TKorvMsgMonTermList* terms);
  void StoreList();
  QTreeWidget* lvMsgList = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  bool RowAnd(const void* object) const override;
  QStringList RowTexts(const void* object) const override;
  std::shared_ptr<void> NewObject() override;
  bool EditObject(void* object) override;

 private:
  TKorvMsgMonTermList* terms_;
  bool shown_ = false;
};

class TfmMonMsgFile : public TKorvOkDialog {
  Q_OBJECT
 public:
  enum Mode { AddMode, EditMode };
  TfmMonMsgFile(QWidget* owner, TKorvMsgMonGrp* group, Mode mode, TKorvMsgMonFile* entry);

  void btnFileOpenClick();
  void optFileScopeClick();
  void optLineScopeClick();
  void btnMsgEditClick();
  bool CheckInput() override;
  void StoreInput() override;

  QLineEdit* edtFileName = nullptr;
  QPushButton* btnFileOpen = nullptr;
  QLineEdit* edtComment = nullptr;
  QRadioButton* optFileAll = nullptr;
  QRadioButton* optFileSkip = nullptr;
  QWidget* pnlFileScope = nullptr;
  QLineEdit* edtStartLine = nullptr;
  QRadioButton* optLineAll = nullptr;
  QRadioButton* optLineSkip = nullptr;
  QWidget* pnlLineScope = nullptr;
  QLineEdit* edtLineScope = nullptr;
  QComboBox* cmbLineScope = nullptr;
  QGroupBox* grpOutput = nullptr;
  QRadioButton* optAdd = nullptr;
  QRadioButton* optDelete = nullptr;
  QPushButton* btnMsgEdit = nullptr;

  // The documents-folder start of the file dialog holds until "..." is
  // first used in this run.
  static bool FileDialogUsed;
  // Tests: the folder the file dialog starts in.
  QString StartFolder;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TKorvMsgMonGrp* group_;
  Mode mode_;
  TKorvMsgMonFile* entry_;
  bool shown_ = false;
};
