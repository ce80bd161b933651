// The up-down buttons beside a number edit. The edit keeps whatever is
// typed, so the page checks still judge the text (and give their range
// message); the arrows, and the Up and Down keys in the edit, step the
// edit's number within the range.
#pragma once

#include <QSpinBox>

class QLineEdit;

class TKorvEditUpDown : public QSpinBox {
 public:
  TKorvEditUpDown(QLineEdit* associate, const char* name, int minimum, int maximum);

  // Sets the position, clamped into the range, and writes it into the edit.
  void SetPosition(int value);
  int Position() const { return value(); }
  QLineEdit* Associate() const { return edit_; }

  void stepBy(int steps) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FollowText(const QString& text);
  QLineEdit* edit_;
};
