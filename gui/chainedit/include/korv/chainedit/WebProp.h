// The web notification item dialog: message file, reading aloud, one piece
// of multimedia information and the item's own calendar and schedule.
#pragma once

#include <QDialog>

#include <string>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TKorvNetItemWeb;

class TfmWebProp : public QDialog {
  Q_OBJECT
 public:
  TfmWebProp(QWidget* owner, TKorvNetItemWeb* item);

  void FormShow();
  void btnOKClick();
  void btnSelNotifyClick();
  void btnSelImgClick();
  void OnImgTypeCheck();
  void OnWebCalCheck();
  void OnWebSchCheck();
  void btnDefCalClick();
  void btnDefSchClick();
  bool ValidateInput();

  std::string NetId;
  std::string GroupId;

  QLineEdit* edtCaption = nullptr;
  QLineEdit* edtNotifyFile = nullptr;
  QPushButton* btnSelNotify = nullptr;
  QCheckBox* chkAutoRead = nullptr;
  QRadioButton* optImgLocal = nullptr;
  QRadioButton* optImgServer = nullptr;
  QRadioButton* optImgString = nullptr;
  QRadioButton* optImgFile = nullptr;
  QLineEdit* edtImgFile = nullptr;
  QPushButton* btnSelImg = nullptr;
  QRadioButton* optNoCal = nullptr;
  QRadioButton* optDefCal = nullptr;
  QPushButton* btnDefCal = nullptr;
  QRadioButton* optNoSch = nullptr;
  QRadioButton* optDefSch = nullptr;
  QPushButton* btnDefSch = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnClose = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TKorvNetItemWeb* item_;
  bool shown_ = false;
};
