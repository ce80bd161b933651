// The action dialog of a display board item: for each of the board's one
// or two steps whether it runs, what it does, its message and its look;
// the erase delay and the wait for the board. It writes into the item it
// was given only on OK; its test works on its own copy.
#pragma once

#include <QDialog>

#include <memory>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QWidget;
class TKorvNetItemBoard;
class TKorvNetItemBoardAct;
class TKorvUpDown;

class TfmBoardAct : public QDialog {
  Q_OBJECT
 public:
  TfmBoardAct(QWidget* owner, TKorvNetItemBoard* item);
  ~TfmBoardAct() override;

  // The controls of one step's page (names end in 1 or 2).
  struct Step {
    QWidget* page = nullptr;
    QCheckBox* chkDispMsg = nullptr;
    QGroupBox* grpMsg = nullptr;
    QLineEdit* edtMsg = nullptr;
    QPushButton* OpenMsg = nullptr;
    QRadioButton* optMsgStr = nullptr;
    QRadioButton* optMsgFile = nullptr;
    QGroupBox* pnlAct = nullptr;
    QRadioButton* optDisp = nullptr;
    QRadioButton* optDel = nullptr;
    QRadioButton* optDispDel = nullptr;
    QGroupBox* pnlDisp = nullptr;
    QRadioButton* optNormal = nullptr;
    QRadioButton* optBlink = nullptr;
    QGroupBox* pnlBack = nullptr;
    QRadioButton* optBack[4] = {};  // black, red, green, orange
    QCheckBox* chkScroll = nullptr;
    QGroupBox* pnlDecorate = nullptr;
    QRadioButton* optDecorate[3] = {};  // standard, emphasis, shadow
    QGroupBox* pnlSize = nullptr;
    QRadioButton* optOneTimes = nullptr;
    QRadioButton* optTwoTimes = nullptr;
    QGroupBox* pnlCharColor = nullptr;
    QRadioButton* optChar[4] = {};  // black, red, green, orange
  };

  void FormShow();
  void LoadControls();
  void LoadStep(int step, const TKorvNetItemBoardAct& act);
  void UpdateStepControls(int step);
  void UpdateShownStep();
  void UpdateTestButton();
  bool ValidateStep(int step);
  bool ValidateCurrentPage();
  bool CheckSomeStepPerformed();
  bool ValidateAll();
  void StoreAll(TKorvNetItemBoard& target);
  void StoreStep(int step, TKorvNetItemBoardAct& act);
  void OpenMsgClick(int step);
  void btnTestClick();
  void btnOkClick();
  int ShownStep() const;

  std::unique_ptr<TKorvNetItemBoard> WorkItem;
  Step Steps[2];
  QCheckBox* chkNoWait = nullptr;
  QWidget* pnlDelSec = nullptr;
  QLineEdit* edtDelSec = nullptr;
  TKorvUpDown* udDelSec = nullptr;
  QTabWidget* stAction = nullptr;
  QPushButton* btnTest = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void stActionChange(int index);
  int Model() const;
  TKorvNetItemBoard* item_;
  bool shown_ = false;
  bool switching_ = false;
  int shownPage_ = 0;
};
