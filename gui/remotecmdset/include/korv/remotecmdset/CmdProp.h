// remotecmdset: the commands remote requests may run, the channels of the
// protocol-header command, and the telephone command numbers.
#pragma once

#include <QDialog>

#include <memory>
#include <string>

#include "envdata/envrecord.h"
#include "envdata/remotecmd.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

// The application title.
inline constexpr char kRemoteCmdTitle[] = "実行コマンドの設定";
// The run-once lock and receiver.
inline constexpr char kRemoteCmdInstance[] = "KorvaneKORExeCmdMutex";

class TfmEntryCmd : public QDialog {
  Q_OBJECT
 public:
  TfmEntryCmd(QWidget* owner, TKorvAgentCmdItem* item);
  void FormShow();
  void btnOKClick();

  QLineEdit* edtCmdName;
  QPushButton* btnOK;
  QPushButton* btnCancel;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  TKorvAgentCmdItem* item_;
};

class TfmProtcolProp : public QDialog {
  Q_OBJECT
 public:
  TfmProtcolProp(QWidget* owner, TKorvAgentProtocolItem* item);
  void FormShow();
  void btnOKClick();

  QLineEdit* edtProtcolName;
  QCheckBox* chkExeMsg;
  QCheckBox* chkExeMail;
  QPushButton* btnOK;
  QPushButton* btnCancel;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  TKorvAgentProtocolItem* item_;
};

class TfmDefCmd : public QDialog {
  Q_OBJECT
 public:
  TfmDefCmd(QWidget* owner, TKorvPortCmd* cmd);
  void FormShow();
  void btnOKClick();
  void btnCmdNameClick();

  QLineEdit* edtCmdName;
  QPushButton* btnCmdName;
  QLineEdit* edtCmdParm;
  QPushButton* btnOK;
  QPushButton* btnCancel;
  QPushButton* btnHelp;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  TKorvPortCmd* cmd_;
};

class TfmEntryCmdNo : public QDialog {
  Q_OBJECT
 public:
  TfmEntryCmdNo(QWidget* owner, TKorvPortCmdNo* no);
  void FormShow();
  void btnOKClick();
  void btnCmdAddClick();
  void btnCmdPropClick();
  void btnCmdDelClick();
  void btnCmdUpClick();
  void btnCmdDownClick();
  void lvPortCmdChange();
  void UpdateButtons();

  QLineEdit* edtCmdNo;
  QLineEdit* edtComment;
  QRadioButton* optSerial;
  QRadioButton* optParallel;
  QTreeWidget* lvPortCmd;
  QPushButton* btnCmdUp;
  QPushButton* btnCmdDown;
  QPushButton* btnCmdProp;
  QPushButton* btnCmdAdd;
  QPushButton* btnCmdDel;
  QPushButton* btnOK;
  QPushButton* btnCancel;
  QPushButton* btnHelp;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void Move(bool up);
  TKorvPortCmdNo* no_;
};

class TfmCmdProp : public QDialog {
  Q_OBJECT
 public:
  TfmCmdProp();
  ~TfmCmdProp() override;

  // Loads the installation data and the three lists; false (the message
  // shown) when the program must end.
  bool FormCreate();
  void FormShow();
  void ShowCommandLists();
  void ShowCommandNumberList();
  void PageChange();

  // Saves everything; the window closes only when every save succeeded.
  void btnOKClick();
  void btnCancelClick();
  bool SaveAgentSettings();
  bool SaveCommandNumbers();

  void btnAddCmdClick();
  void btnDelCmdClick();
  void btnRepCmdClick();
  void btnProtcolPropClick();
  void lvExeCmdChange();
  void lvProtcolChange();
  void UpdateExeCmdButtons();
  void UpdateProtcolButtons();

  void btnCmdNoAddClick();
  void btnCmdNoPropClick();
  void btnCmdNoDelClick();
  void lvCmdNoChange();
  void UpdateCmdNoButtons();

  TKorvAgentExeCmd* ExeCmd() const { return exeCmd_.get(); }
  TKorvAgentProtocol* Protocol() const { return protocol_.get(); }
  TKorvPortCmdList* CmdNoList() const { return cmdNoList_.get(); }

  QTabWidget* Pages;
  QWidget* tabAgent;
  QWidget* tabPort;
  QTreeWidget* lvExeCmd;
  QPushButton* btnAddCmd;
  QPushButton* btnDelCmd;
  QPushButton* btnRepCmd;
  QTreeWidget* lvProtcol;
  QPushButton* btnProtcolProp;
  QTreeWidget* lvCmdNoList;
  QPushButton* btnCmdNoProp;
  QPushButton* btnCmdNoAdd;
  QPushButton* btnCmdNoDel;
  QPushButton* btnOK;
  QPushButton* btnCancel;
  QPushButton* btnHelp;

 private:
  void SetProtcolRow(QTreeWidgetItem* row, const TKorvAgentProtocolItem* item);
  std::unique_ptr<TKorvRegDat> regDat_;
  // The permissions' edit lock while the window is open.
  TKorvEditLock editLock_{kRemoteCmdRecord, ""};
  std::unique_ptr<TKorvAgentExeCmd> exeCmd_;
  std::unique_ptr<TKorvAgentProtocol> protocol_;
  std::unique_ptr<TKorvPortCmdList> cmdNoList_;
};
