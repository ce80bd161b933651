// The beep pattern dialog of a desktop item: up to ten tones, each a
// frequency and a duration, and a test that plays them here.
#pragma once

#include <QDialog>

#include <string>

class QLineEdit;
class QPushButton;
class QSlider;
class TKorvUpDown;

class TfmBeepProp : public QDialog {
  Q_OBJECT
 public:
  explicit TfmBeepProp(QWidget* owner);

  void FormShow();
  void btnOKClick();
  void btnTestClick();
  void OnFrequencyChange(int row);
  std::string PatternText() const;

  // In: the item's pattern; out after OK: the edited pattern.
  std::string Pattern = "3000,30,0,100,2000,30";

  QSlider* trkFrequency[10] = {};
  QLineEdit* edtFrequency[10] = {};
  QLineEdit* edtContinue[10] = {};
  TKorvUpDown* udContinue[10] = {};
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnTest = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool shown_ = false;
};

// The tones of a pattern as 16-bit mono PCM at the rate: a sine for a
// frequency of 37 Hz or more, silence below; pairs of frequency and
// milliseconds read up to the first text that is no number.
QByteArray RenderBeepPattern(const std::string& pattern, int sampleRate);
// Plays the pattern on the default audio output and returns when it has
// been played; without an output it waits as long as the pattern lasts.
void PlayBeepPattern(const std::string& pattern);
