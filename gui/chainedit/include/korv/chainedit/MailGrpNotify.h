// One user entry of a mail group: which of the user's mail addresses and
// whether the user's own schedule applies.
#pragma once

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TKorvMailGroupNotify;

class TfmMailGrpNotifyDlg : public QDialog {
  Q_OBJECT
 public:
  TfmMailGrpNotifyDlg(QWidget* owner, TKorvMailGroupNotify* entry);

  void FormShow();
  void btnOKClick();

  QLineEdit* edtUserName = nullptr;
  QButtonGroup* optgMailAddr = nullptr;  // ids 0..3: all, address 1..3
  QRadioButton* optMailAddr[4] = {};
  QCheckBox* chkUseSchedule = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  TKorvMailGroupNotify* entry_;
};
