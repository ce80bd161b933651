// The notify-ID dialog of the hold page: edits the list of notify IDs to
// hold as one comma text.
#pragma once

#include <QDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

#include <string>
#include <vector>

class TfmNotifyIdDlg : public QDialog {
  Q_OBJECT
 public:
  // The list is the caller's; it is replaced only on OK.
  TfmNotifyIdDlg(QWidget* owner, std::vector<std::string>& list);

  void FormShow();
  void btnOKClick();
  bool CheckInput();

  QGroupBox* grpNotifyId;
  QLineEdit* edtNotifyId;
  QPushButton* btnOK;
  QPushButton* btnCancel;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  std::vector<std::string>& list_;
};
