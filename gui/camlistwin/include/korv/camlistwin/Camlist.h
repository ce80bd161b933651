// The camera list window "監視カメラの編集" and the host property dialog.
#pragma once

#include <QDialog>

#include <memory>

#include "korv/camlistwin/camlistdat.h"

class QLineEdit;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class TfmCamProp : public QDialog {
  Q_OBJECT
 public:
  TfmCamProp(QWidget* owner, TKorvVMonHostList* hosts, TKorvVMonHost* host);

  void FormShow();
  void btnOkClick();
  void btnAddCameraClick();
  void btnDelCameraClick();
  void btnUpCameraClick();
  void btnDownCameraClick();
  void lvCameraListDblClick();
  void edtCameraIDChange();
  void lvCameraListColumnClick();
  void UpdateCameraButtons();

  QLineEdit *edtHostName, *edtPortNo, *edtComment, *edtCameraID, *edtTitle, *edtGetInt;
  QPushButton *btnAddCamera, *btnUpCamera, *btnDownCamera, *btnDelCamera, *btnOk, *btnCancel;
  QTreeWidget* lvCameraList;

 private:
  bool ValidateCamera();
  bool ValidateHost();
  QTreeWidgetItem* FindCaption(const QString& caption) const;
  void MoveRow(int by);

  TKorvVMonHostList* hosts_;
  TKorvVMonHost* host_;
  int editIndex_ = -1;
  bool editing_ = false;
  bool sortDescending_ = false;
  bool selectingAll_ = false;
};

class TfmCamlst : public QDialog {
  Q_OBJECT
 public:
  explicit TfmCamlst(QWidget* parent = nullptr);
  ~TfmCamlst() override;

  void FormShow();
  void btnAddClick();
  void btnPropClick();
  void btnDelClick();
  void btnOkClick();
  void btnCancelClick();
  void lvCamListColumnClick();
  void UpdateButtons();
  TKorvVMonHostList& HostList() { return *hosts_; }

  QTreeWidget* lvCamList;
  QPushButton *btnUp, *btnDown, *btnAdd, *btnProp, *btnDel, *btnOk, *btnCancel;
  QMenu* pmnuCamList;
  QAction *pmnuProp, *pmnuDel, *pmnuAdd;

 private:
  void MoveRow(int by);
  std::unique_ptr<TKorvVMonHostList> hosts_;
  bool sortDescending_ = false;
  bool selectingAll_ = false;
};
