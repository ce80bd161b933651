// "ﾒｰﾙ通知情報の設定": one mail notification entry (destination addresses and
// mail message files, up to three of each joined with "+").
#pragma once

#include "korv/mondlg/okdialog.h"

class QLineEdit;
class TKorvNotifyMail;

class TfmMailProp : public TKorvOkDialog {
  Q_OBJECT
 public:
  TfmMailProp(QWidget* owner, TKorvNotifyMail* entry);

  bool CheckInput() override;
  void StoreInput() override;
  void btnMailFileClick();

  QLineEdit* edtMailAddr = nullptr;
  QLineEdit* edtMailFile = nullptr;
  QPushButton* btnMailFile = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TKorvNotifyMail* entry_;
};
