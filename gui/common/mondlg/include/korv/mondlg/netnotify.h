// The two dialogs of the net part of a monitor definition's notification
// block: "連絡網ﾒｯｾｰｼﾞの指定" (what a net notification sends on each medium)
// and "連絡網IDの選択" (the nets it notifies).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korv/mondlg/okdialog.h"

class QCheckBox;
class QComboBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;
class TKorvGroupList;
class TKorvNotifyCmn;

class TfmNetNotify : public TKorvOkDialog {
  Q_OBJECT
 public:
  TfmNetNotify(QWidget* owner, TKorvNotifyCmn* block);

  void LoadInput();
  bool CheckInput() override;
  void StoreInput() override;
  bool CheckReservedNames();
  bool CheckFilesExist();

  void chkUseNetClick();
  void OnNetBellMsgType();
  void optNetBoardMsg();
  void chkAttFilesClick();
  void btnDeskTopClick();
  void btnNetTelMsgClick();
  void btnNetBellMsgClick();
  void btnNetMsgFileClick();
  void btnAttFileClick();
  void btnNetBoardFileClick();
  void btnNetFaxFileClick();
  void btnWavFileClick();
  void btnTextFileClick();

  QCheckBox* chkUseNet = nullptr;
  QCheckBox* chkConfirm = nullptr;
  QGroupBox* grpMessage = nullptr;
  QLineEdit* edtNetTelMsg = nullptr;
  QPushButton* btnNetTelMsg = nullptr;
  QLineEdit* edtNetBellMsg = nullptr;
  QPushButton* btnNetBellMsg = nullptr;
  QWidget* pnlNetBelMsgType = nullptr;
  QRadioButton* optNetBellMsg_File = nullptr;
  QRadioButton* optNetBellMsg_Code = nullptr;
  QRadioButton* optNetBellMsg_String = nullptr;
  QGroupBox* grpNetMessage = nullptr;
  QLineEdit* edtNetMsgFile = nullptr;
  QPushButton* btnNetMsgFile = nullptr;
  QCheckBox* chkAttFiles = nullptr;
  QGroupBox* grpAttFiles = nullptr;
  QLineEdit* edtAttFile = nullptr;
  QPushButton* btnAttFile = nullptr;
  QCheckBox* chkCompress = nullptr;
  QLineEdit* edtBoardMsg = nullptr;
  QPushButton* btnNetBoardFile = nullptr;
  QWidget* pnlNetBoardMsgType = nullptr;
  QRadioButton* optNetBoardFile = nullptr;
  QRadioButton* optNetBoardChar = nullptr;
  QLineEdit* edtNetFaxMsg = nullptr;
  QPushButton* btnNetFaxFile = nullptr;
  QLabel* lbWavFile = nullptr;
  QLineEdit* edtWavFile = nullptr;
  QPushButton* btnWavFile = nullptr;
  QLabel* lbTextFile = nullptr;
  QLineEdit* edtTextFile = nullptr;
  QPushButton* btnTextFile = nullptr;
  QLabel* lbDeskTop = nullptr;
  QPushButton* btnDeskTop = nullptr;
  QFileDialog* dlgSound = nullptr;  // "再生ﾌｧｲﾙの指定"

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The checked fields in their order (telephone, pager when a file,
  // mail file, attachments when attached, board when a file, fax, sound,
  // read-aloud).
  std::vector<QLineEdit*> CheckedFields(bool forExistence) const;

  TKorvNotifyCmn* block_;
};

class TfmNetIDList : public TKorvOkDialog {
  Q_OBJECT
 public:
  // selection: comma text of "group/net" or "net" entries; maximum <= 0: no limit.
  TfmNetIDList(QWidget* owner, const std::string& selection, int maximum);
  ~TfmNetIDList() override;

  // Reads the groups (their error passes to the caller) and fills the
  // lists. Run by the first show; callers may run it before exec.
  void FormShow();
  void ReadInstallPath();
  void FillGroupCombo();
  void LoadSelectedList();
  std::string GetNetComment(const std::string& groupId, const std::string& netId) const;
  void cmbGrpIDChange();
  void AddNetId();
  void btnDelIdClick();
  void lvNetIDListColumnClick();
  void UpdateAddButton();
  bool CheckInput() override;
  void StoreInput() override;

  // The selection text: in before show, out after OK.
  std::string Selection;
  int Maximum;
  std::string InstallPath;
  std::string DefaultGroup;
  int SortDirection = 1;  // 0 ascending, 1 descending

  QTreeWidget* lvNetIDList = nullptr;
  QComboBox* cmbGrpID = nullptr;
  QTreeWidget* lvSelNetIDList = nullptr;
  QPushButton* btnGrpId = nullptr;  // "↓"
  QPushButton* btnDelId = nullptr;  // "↑"

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void SortNetList();

  std::unique_ptr<TKorvGroupList> groups_;
  bool shown_ = false;
};
