/*
 * Ties a pair of arrows to a line edit: each step reads the edit's number, adds the step, clamps
 * it and writes it back.
 */
#include "korv/chainedit/updown.h"

#include <QLineEdit>

#include <algorithm>

#include "korvdat.h"

TKorvUpDown::TKorvUpDown(QLineEdit* associate, int minimum, int maximum, QWidget* parent)
    : TKorvUpDownArrows(parent), edit_(associate), min_(minimum), max_(maximum), last_(minimum) {
  setRange(minimum, maximum);
  setAccelerated(false);
}

void TKorvUpDown::SetRange(int minimum, int maximum) {
  min_ = minimum;
  max_ = maximum;
  setRange(minimum, maximum);
}

// Text that is no number falls back to the last good one: after 8, "abc" still gives 8. The edit
// itself is left unchanged, even when its number is out of range.
int TKorvUpDown::Position() const {
  int v = 0;
  if (KorvTryStrToInt(edit_->text().trimmed().toStdString(), v)) last_ = v;
  return std::clamp(last_, min_, max_);
}

void TKorvUpDown::SetPosition(int position) {
  last_ = std::clamp(position, min_, max_);
  edit_->setText(QString::number(last_));
}

void TKorvUpDown::StepBy(int steps) { SetPosition(Position() + steps); }

// Both arrows step from the edit's number, whatever the box's own value.
QAbstractSpinBox::StepEnabled TKorvUpDown::stepEnabled() const {
  if (!isEnabled()) return StepNone;
  return StepUpEnabled | StepDownEnabled;
}
