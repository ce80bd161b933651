// The own net setting of one notification occasion: nets, notify ID, user
// information and the net message settings of a scratch block.
#pragma once

#include <QString>

#include "korv/mondlg/okdialog.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TKorvNotifyCmn;

class TfmLevNet : public QDialog {
  Q_OBJECT
 public:
  TfmLevNet(QWidget* owner, const QString& caption, TKorvNotifyCmn* block);

  void FormShow();
  void btnOKClick();
  void optUserInfoType();

  QLabel* lbLevName = nullptr;
  QLineEdit* edtNetID = nullptr;
  QPushButton* btnNetList = nullptr;
  QLineEdit* edtNetNotifyID = nullptr;
  QLineEdit* edtUserInfo = nullptr;
  QPushButton* btnNetUserFile = nullptr;
  QRadioButton* optUIFile = nullptr;
  QRadioButton* optUIStr = nullptr;
  QPushButton* btnSetMsg = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  TKorvNotifyCmn* block_;
};

namespace diskgrped {
// The checks the page and the dialog share on the net fields: false after
// the warning, with the focus on the field.
bool CheckNetIds(QLineEdit* edtNetID);
bool CheckNotifyId(QLineEdit* edtNetNotifyID);
bool CheckUserInfoFile(QLineEdit* edtUserInfo);
}  // namespace diskgrped
