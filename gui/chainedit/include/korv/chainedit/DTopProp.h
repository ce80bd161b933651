// The desktop item dialog: destinations, the simulated patrol lamp on the
// client's screen (frames, buzzer, message), sound, reading aloud and the
// beep, and the item's own calendar and schedule. Its small dialogs edit
// one destination entry and one lamp frame.
#pragma once

#include <QColor>
#include <QDialog>

#include <array>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TKorvDesktopItemFrame;
class TKorvDesktopItemNotify;
class TKorvNetItemDesktop;
class TKorvUpDown;

// One destination entry: an address, or this computer; may the recipient
// cancel the call-out.
class TfmDtpNotify : public QDialog {
  Q_OBJECT
 public:
  TfmDtpNotify(QWidget* owner, bool localForbidden, TKorvDesktopItemNotify* entry);
  void FormShow();
  void chkNotifyLocalChange();
  void btnOKClick();

  QLabel* lbNotifyAddr = nullptr;
  QLineEdit* edtNotifyAddr = nullptr;
  QCheckBox* chkNotifyLocal = nullptr;
  QCheckBox* chkAllowCancel = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool localForbidden_;
  TKorvDesktopItemNotify* entry_;
  bool shown_ = false;
};

// One lamp frame: a colour or a picture.
class TfmFrameProp : public QDialog {
  Q_OBJECT
 public:
  TfmFrameProp(QWidget* owner, TKorvDesktopItemFrame* frame);
  void FormShow();
  void OnTypeClick();
  void btnColorClick();
  void btnBmpFileClick();
  void btnOKClick();
  QColor CurrentColor;

  QRadioButton* optSetColor = nullptr;
  QRadioButton* optBmp = nullptr;
  QWidget* pnlColor = nullptr;
  QFrame* pnlColorCurrent = nullptr;
  QPushButton* btnColor = nullptr;
  QWidget* pnlBmp = nullptr;
  QLineEdit* edtBmpFile = nullptr;
  QPushButton* btnBmpFile = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Paint();
  TKorvDesktopItemFrame* frame_;
  bool shown_ = false;
};

class TfmDesktop : public QDialog {
  Q_OBJECT
 public:
  TfmDesktop(QWidget* owner, TKorvNetItemDesktop* item);
  ~TfmDesktop() override;

  void FormShow();
  bool CheckPage(int page);
  void btnOKClick();
  void UpdateAll();
  void UpdateNotifyButtons();
  void btnCmnAddNotifyClick();
  void btnCmnPropNotifyClick();
  void btnCmnDelNotifyClick();
  void MoveNotify(int by);
  void btnCmnCalSetClick();
  void btnCmnSchSetClick();
  void OnDTPFrameButtonClick(int frame);
  void btnDTPBeepPatternClick();
  void btnBeepPatternClick();
  void btnDTPMessageClick();
  void btnRMsgMessageClick();
  void btnWAVFileClick();
  void btnMsgColorClick(bool text);
  bool LocalAllowedFor(int row) const;

  std::string NetId;
  std::string GroupId;
  bool AgentInstalled = false;
  // The rows' working copies of the destination entries, in row order.
  std::vector<std::unique_ptr<TKorvDesktopItemNotify>> Rows;

  QTabWidget* Pages = nullptr;
  // 全般
  QLineEdit* edtCmnTitle = nullptr;
  QRadioButton* optCmnCalNone = nullptr;
  QRadioButton* optCmnCalSet = nullptr;
  QPushButton* btnCmnCalSet = nullptr;
  QRadioButton* optCmnSchNone = nullptr;
  QRadioButton* optCmnSchSet = nullptr;
  QPushButton* btnCmnSchSet = nullptr;
  QLineEdit* edtCmnNotifyPortNo = nullptr;
  QCheckBox* chkCmnNoWaitSendMsg = nullptr;
  QTreeWidget* lvCmnNotifyList = nullptr;
  QPushButton* btnCmnAddNotify = nullptr;
  QPushButton* btnCmnPropNotify = nullptr;
  QPushButton* btnCmnDelNotify = nullptr;
  QPushButton* btnCmnUpNotify = nullptr;
  QPushButton* btnCmnDownNotify = nullptr;
  // lamp
  QCheckBox* chkDTPlamp = nullptr;
  QWidget* pnlDTPlamp = nullptr;
  QWidget* pnlDTPSwitch = nullptr;
  QRadioButton* optDTPSwitch[6] = {};  // -1 none, 0 off, 1 on, 2 on-off, 3 blink, 4 blink-off
  QCheckBox* chkDTPAutoOff = nullptr;
  QLineEdit* edtDTPAutoOffTime = nullptr;
  TKorvUpDown* udDTPAutoOffTime = nullptr;
  QLabel* lbDTPAutoOffTime = nullptr;
  QWidget* pnlDTPFrame = nullptr;
  QCheckBox* chkDTPFrameAll = nullptr;
  QCheckBox* chkDTPFrame[8] = {};
  QPushButton* btnDTPFrame[8] = {};
  QFrame* pnlFrame[8] = {};
  QCheckBox* chkDTPBeep = nullptr;
  QWidget* pnlDTPBeep = nullptr;
  QLineEdit* edtDTPBeepRepeat = nullptr;
  TKorvUpDown* udDTPBeepRepeat = nullptr;
  QPushButton* btnDTPBeepPattern = nullptr;
  QCheckBox* chkDTPMessage = nullptr;
  QWidget* pnlDTPMsgType = nullptr;
  QRadioButton* optDTPMessageString = nullptr;
  QRadioButton* optDTPMessageFile = nullptr;
  QWidget* pnlDTPMessage = nullptr;
  QLineEdit* edtDTPMessage = nullptr;
  QPushButton* btnDTPMessage = nullptr;
  QLabel* pnlDTPMsgColor = nullptr;
  QPushButton* btnDTPMsgStringColor = nullptr;
  QPushButton* btnDTPMsgBackColor = nullptr;
  // sound
  QCheckBox* chkWAVSound = nullptr;
  QWidget* pnlWAVSound = nullptr;
  QLineEdit* edtWAVFile = nullptr;
  QPushButton* btnWAVFile = nullptr;
  QLineEdit* edtWAVRepeat = nullptr;
  TKorvUpDown* udWAVRepeat = nullptr;
  // reading aloud
  QCheckBox* chkReadMsg = nullptr;
  QWidget* pnlReadMsg = nullptr;
  QRadioButton* optRMsgTypeString = nullptr;
  QRadioButton* optRMsgTypeFile = nullptr;
  QLineEdit* edtRMsgMessage = nullptr;
  QPushButton* btnRMsgMessage = nullptr;
  QLineEdit* edtRMsgRepeat = nullptr;
  TKorvUpDown* udRMsgRepeat = nullptr;
  // beep
  QCheckBox* chkBeep = nullptr;
  QWidget* pnlBeep = nullptr;
  QLineEdit* edtBeepRepeat = nullptr;
  TKorvUpDown* udBeepRepeat = nullptr;
  QPushButton* btnBeepPattern = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

  QColor MsgTextColor;
  QColor MsgBackColor;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void PagesChange(int index);
  void LoadPages();
  void StorePages();
  void RowCaption(QTreeWidgetItem* row, const TKorvDesktopItemNotify& entry);
  void PaintFrame(int frame);
  void PaintMessageSample();
  TKorvNetItemDesktop* item_;
  bool shown_ = false;
  bool switching_ = false;
  int shownPage_ = 0;
};

// Whether the desktop agent is installed here (its InstallPath not blank).
bool DesktopAgentInstalled();
