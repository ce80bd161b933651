// The control-method dialogs of a patrol lamp: what the lamp does when its
// item runs. PLActionForm is the form they share; the NH-series and ISA
// signal-light dialogs set colours, buzzer (ISA: sound file) and the
// automatic switch-off, and write into the item only on OK.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TKorvNetItemPLanp;
class TKorvUpDown;

class PLActionForm : public QDialog {
  Q_OBJECT
 public:
  explicit PLActionForm(QWidget* owner);
};

// The colour and buzzer dialog of the NH series and, with `isa`, of the
// ISA signal light (a sound-file list, four buzzer patterns become three).
class TKorvLampColourForm : public PLActionForm {
  Q_OBJECT
 public:
  TKorvLampColourForm(QWidget* owner, TKorvNetItemPLanp* item, bool isa);

  void FormCreate();
  void UpdateControls();
  bool CheckInput();
  void StoreInput();
  void btnOkClick();

  QComboBox* cbxRed = nullptr;
  QComboBox* cbxYellow = nullptr;
  QComboBox* cbxGreen = nullptr;
  QComboBox* cbxBlue = nullptr;
  QComboBox* cbxWhite = nullptr;
  QComboBox* cbxBuzzer = nullptr;
  QComboBox* cbxSound = nullptr;  // ISA only
  QGroupBox* grpSoundFile = nullptr;
  QLineEdit* edtSoundFileno = nullptr;
  TKorvUpDown* udSoundFileno = nullptr;
  QLineEdit* edtSoundPlayCount = nullptr;
  TKorvUpDown* udSoundPlayCount = nullptr;
  QCheckBox* chkAsync = nullptr;
  QCheckBox* chkAutoOff = nullptr;
  QGroupBox* grpAutoOff = nullptr;
  QLabel* lbAutoOffTime = nullptr;
  QLineEdit* edtAutoOffTime = nullptr;
  TKorvUpDown* udAutoOffTime = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  TKorvNetItemPLanp* item_;
  bool isa_;

 private:
  QComboBox* Colours(int i) const;
};

class TfmPLPropExNH : public TKorvLampColourForm {
  Q_OBJECT
 public:
  TfmPLPropExNH(QWidget* owner, TKorvNetItemPLanp* item) : TKorvLampColourForm(owner, item, false) {}
};

// A list shows nothing or off (its index is 0 or 1).
bool IsNothingOrOff(const QComboBox* list);

// A decimal whole number filling the whole text.
bool ReadWholeNumber(const QLineEdit* edit, int& out);
