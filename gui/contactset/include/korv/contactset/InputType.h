// The input unit kind of one contact-input entry, and the file dialog of
// the telephone message files.
#pragma once

#include <QDialog>

#include <cstdint>

#include "korv/mondlg/filedlg.h"

class QPushButton;
class QRadioButton;

// Edits the entry's InputType in place: 0 Data Six, 1 Sysmex RA, -1 not
// chosen (kept when OK is pressed with no choice).
class TfmInputType : public QDialog {
  Q_OBJECT
 public:
  TfmInputType(QWidget* owner, int32_t& inputType);

  QRadioButton* optInputTypeData6;
  QRadioButton* optInputTypeSysmex;
  QPushButton* btnOK;
  QPushButton* btnCancel;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  int32_t& value_;
};

// "電話ﾒｯｾｰｼﾞの指定": text and WAV files first when the read-aloud engine
// is installed, otherwise TP files only (and all files).
class TKorvTelFileAllDlg : public TKorvOpenDlg {
  Q_OBJECT
 public:
  explicit TKorvTelFileAllDlg(QWidget* owner);
};
