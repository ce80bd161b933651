// An up-down control bound to an edit, as the old forms paired them: the
// arrows step the number in the edit within the range; the edit itself
// takes any text, which the dialogs' checks then judge. The arrows are the
// forms' own (as tall as a number box of the style).
#pragma once

#include "korv/forms/updown.h"

class QLineEdit;

class TKorvUpDown : public TKorvUpDownArrows {
  Q_OBJECT
 public:
  TKorvUpDown(QLineEdit* associate, int minimum, int maximum, QWidget* parent);

  void SetRange(int minimum, int maximum);
  int Min() const { return min_; }
  int Max() const { return max_; }
  // The number in the edit, held within the range (the last good number
  // when the edit holds none).
  int Position() const;
  void SetPosition(int position);
  void StepBy(int steps);

  void stepBy(int steps) override { StepBy(steps); }

 protected:
  StepEnabled stepEnabled() const override;

 private:
  QLineEdit* edit_;
  int min_, max_;
  mutable int last_;
};
