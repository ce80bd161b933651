// One destination of an IM group: which of the user's IP telephones get
// the message.
#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;
class TKorvNetUser;
class TKorvSipImGroupNotify;

// Telephone index (0..3) of the user can take an IP message: a number (not
// blank) flagged as an IP telephone. False for no user.
bool IsTelephoneUsable(const TKorvNetUser* user, int index);

class TfmSipIMProp : public QDialog {
  Q_OBJECT
 public:
  TfmSipIMProp(QWidget* owner, const TKorvNetUser* user, TKorvSipImGroupNotify* entry);

  void FormShow();
  void btnOkClick();

  QLineEdit* edtUserName = nullptr;
  QCheckBox* chkTel[4] = {};
  QCheckBox* chkUseUserSch = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  const TKorvNetUser* user_;
  TKorvSipImGroupNotify* entry_;
};
