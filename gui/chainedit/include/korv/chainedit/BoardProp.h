// The display board item dialog: title, where the board is reached, the
// converter channel, the item's own calendar and schedule, the action
// dialog and a test display. The action dialog and the test work on a copy;
// OK hands the place, passwords and both steps back to the item.
#pragma once

#include <QDialog>

#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TKorvNetItemBoard;

class TfmBoardProp : public QDialog {
  Q_OBJECT
 public:
  // Raises when the board settings cannot be read (the copy reads them).
  TfmBoardProp(QWidget* owner, TKorvNetItemBoard* item);
  ~TfmBoardProp() override;

  void FormShow();
  void LoadControls();
  void UpdateControls();
  void optRemoteTypeClick();
  void UpdateCalendarButton();
  void UpdateScheduleButton();
  void btnSetCalClick();
  void btnSetSchClick();
  void btnActSetClick();
  void StoreLocation(TKorvNetItemBoard& target);
  void StoreAll(TKorvNetItemBoard& target);
  bool ValidateLocation();
  void btnTestClick();
  void btnOkClick();

  std::string NetId;
  std::string GroupId;
  std::unique_ptr<TKorvNetItemBoard> WorkItem;

  QLineEdit* edtComment = nullptr;
  QPushButton* btnActSet = nullptr;
  QCheckBox* chkRemote = nullptr;
  QRadioButton* optNetWork = nullptr;
  QRadioButton* optLine = nullptr;
  QRadioButton* optConv = nullptr;
  QRadioButton* optMail = nullptr;
  QLabel* lbComPort = nullptr;
  QComboBox* cmbComPort = nullptr;
  QComboBox* cmbChannel = nullptr;
  QLabel* lbPlace = nullptr;
  QLineEdit* edtPlace = nullptr;
  QLabel* lbPortNo = nullptr;
  QLineEdit* edtPortNo = nullptr;
  QLabel* lbPassWord = nullptr;
  QLineEdit* edtPassWord = nullptr;
  QLabel* lbExePassWord = nullptr;
  QLineEdit* edtExePassWord = nullptr;
  QRadioButton* optNoCal = nullptr;
  QRadioButton* optSetCal = nullptr;
  QPushButton* btnSetCal = nullptr;
  QRadioButton* optNoSch = nullptr;
  QRadioButton* optSetSch = nullptr;
  QPushButton* btnSetSch = nullptr;
  QPushButton* btnTest = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TKorvNetItemBoard* item_;
  bool shown_ = false;
};

// The board test of an item as the dialogs run it: the outcome text in a
// plain box and, after a success, a run that erases what it showed.
void RunBoardTest(TKorvNetItemBoard& item);
