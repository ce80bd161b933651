// The console's settings window, its display range and log property
// dialogs, and the window shown while messages are deleted.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>

#include "desktop/deskenv.h"
#include "desktop/deskmsg.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTreeWidget;
class TKorvRegDat;
class TfmMain;

class TfmSearch : public QDialog {
  Q_OBJECT
 public:
  TfmSearch(QWidget* owner, korv::desktop::TKorvDeskTopLampWindow* display);
  void FormShow();
  void LoadFromSettings();
  bool CheckInput();
  void btnOkClick();
  void chkDayCntClick();
  void optKindClick();

  QCheckBox *chkAutoChange = nullptr, *chkDayCnt = nullptr, *chkMachine = nullptr;
  QGroupBox *grpAutoChange = nullptr, *grpDayCnt = nullptr, *grpMachine = nullptr;
  QLineEdit *edtWaitTime = nullptr, *edtLatest = nullptr, *edtSpan = nullptr, *edtFrom = nullptr, *edtTo = nullptr;
  QRadioButton *optSpan = nullptr, *optDate = nullptr, *optLatest = nullptr, *optRange = nullptr;
  QFrame *pnlSpan = nullptr, *pnlDate = nullptr, *pnlLatest = nullptr, *pnlRange = nullptr;
  QComboBox* cbxSpanUnit = nullptr;
  QDateEdit *dtpFrom = nullptr, *dtpTo = nullptr;
  QTreeWidget *lvMachineAll = nullptr, *lvMachineDisp = nullptr;
  QPushButton *btnOk = nullptr, *btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  korv::desktop::TKorvDeskTopLampWindow* display_;
};

class TfmLogProp : public QDialog {
  Q_OBJECT
 public:
  TfmLogProp(QWidget* owner, TKorvOptionLog* entry);
  // False when there is no entry (the dialog closes).
  bool FormShow();
  void chkAutoClick();
  void cbxRefTypeChange();
  bool CheckInput();

  QLineEdit *edtKind = nullptr, *edtCycle = nullptr;
  QCheckBox* chkAuto = nullptr;
  QSpinBox* udCycle = nullptr;
  QComboBox* cbxRefType = nullptr;
  QPushButton *btnOk = nullptr, *btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  TKorvOptionLog* entry_;
};

class TfmEnv : public QDialog {
  Q_OBJECT
 public:
  TfmEnv(QWidget* owner, TKorvRegDat* regDat, TfmMain* main, korv::desktop::TKorvDeskTopEnv* env);
  ~TfmEnv() override;

  void FormShow();
  void LoadWindowPage();
  void LoadLogPage();
  void LoadOtherPage();
  void FontChange();
  void chkColorClick();
  void btnSetDispClick();
  void btnLogFilePropClick();
  bool CheckActivePage();
  bool CheckWindowPage();
  bool CheckOtherPage();
  void StoreOtherPage();
  void StoreLogPage();
  void StoreWindowPage();
  void btnOkClick();
  void btnCancelClick();
  void ChooseColour(QFrame* swatch);

  // Colour dialogs go through here (tests answer them).
  std::function<bool(int& colour)> PickColour;

  QTabWidget* PageControl = nullptr;
  QWidget *tsWindow = nullptr, *tsLog = nullptr, *tsOther = nullptr;
  QComboBox *cbxCharSize = nullptr, *cbxCharStyle = nullptr;
  QPlainTextEdit* memSample = nullptr;
  QCheckBox *chkColor = nullptr, *chkFrame = nullptr, *chkMci = nullptr;
  QGroupBox *grpColor = nullptr;
  QFrame *shpCharColor = nullptr, *shpBackColor = nullptr, *shpWinColor = nullptr;
  QPushButton *btnCharColor = nullptr, *btnBackColor = nullptr, *btnWinColor = nullptr, *btnSetDisp = nullptr;
  QLabel *lblLogFolder = nullptr, *lblLogList = nullptr;
  QLineEdit* edtLogFolder = nullptr;
  QPushButton* btnLogFolder = nullptr;
  QTreeWidget* lvLogList = nullptr;
  QPushButton* btnLogFileProp = nullptr;
  QGroupBox* grpNet = nullptr;
  QLineEdit* edtPort = nullptr;
  // The receiver's secret (masked) and the senders it takes requests from.
  QLineEdit *edtPassword = nullptr, *edtServerAddress = nullptr;
  QPushButton* btnSpeech = nullptr;
  QPushButton *btnOk = nullptr, *btnCancel = nullptr;
  TfmSearch* Search() const { return search_.get(); }
  korv::desktop::TKorvDeskTopLampWindow* WorkingCopy() const { return work_.get(); }

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  TKorvRegDat* regDat_;
  TfmMain* main_;
  korv::desktop::TKorvDeskTopEnv* env_;
  std::unique_ptr<korv::desktop::TKorvDeskTopLampWindow> work_;
  std::unique_ptr<TfmSearch> search_;
  int lastPage_ = 0;
};

class TfmMsg : public QDialog {
  Q_OBJECT
 public:
  TfmMsg(QWidget* owner, korv::desktop::TKorvDeskTopMsgList* list);
  void btnCancelClick();
  QLabel* lblMessage = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  korv::desktop::TKorvDeskTopMsgList* list_;
};

// A colour value (red + green * 256 + blue * 65536) of a swatch.
int SwatchColour(const QFrame* swatch);
void SetSwatchColour(QFrame* swatch, int colour);
