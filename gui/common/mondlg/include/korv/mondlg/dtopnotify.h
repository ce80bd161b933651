// "ﾌﾚｰﾑに表示する画像の指定": the images of the eight frames of a desktop
// notification, edited in the notification block's desktop part in place.
#pragma once

#include <array>

#include "korv/mondlg/okdialog.h"

class QCheckBox;
class QFileDialog;
class QLineEdit;
class TKorvNotifyDesktop;

class TfmDtopNotify : public TKorvOkDialog {
  Q_OBJECT
 public:
  TfmDtopNotify(QWidget* owner, TKorvNotifyDesktop* desktop);

  void LoadInput();
  bool CheckInput() override;
  void StoreInput() override;
  // sender: one of the check boxes, or nullptr for every row.
  void chkFrameClick(QCheckBox* sender);
  void btnImageClick(int row);

  struct Row {
    QCheckBox* chk = nullptr;
    QLineEdit* edt = nullptr;
    QPushButton* btn = nullptr;
  };
  std::array<Row, 8> Rows;
  QFileDialog* dlgPicture = nullptr;  // "ﾋﾞｯﾄﾏｯﾌﾟﾌｧｲﾙの選択"

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TKorvNotifyDesktop* desktop_;
};
