/*
 * Pairs a line edit with a narrow spin box that shows only its arrows. Typed text reaches the spin
 * box through FollowText, and steps go back to the edit through SetPosition, which blocks the
 * box's own signals meanwhile.
 */
#include "korv/forms/updown.h"

#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>

TKorvUpDownArrows::TKorvUpDownArrows(QWidget* parent) : QSpinBox(parent) {
  setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  setFixedWidth(kArrowsWidth);
  // The edit beside holds the focus and the text; the arrows only step.
  lineEdit()->hide();
  setFocusPolicy(Qt::NoFocus);
  lineEdit()->setFocusPolicy(Qt::NoFocus);
}

QSize TKorvUpDownArrows::sizeHint() const { return {kArrowsWidth, QSpinBox::sizeHint().height()}; }

QSize TKorvUpDownArrows::minimumSizeHint() const { return {kArrowsWidth, QSpinBox::minimumSizeHint().height()}; }

TKorvEditUpDown::TKorvEditUpDown(QLineEdit* associate, const char* name, int minimum, int maximum)
    : TKorvUpDownArrows(associate->parentWidget()), edit_(associate) {
  setObjectName(name);
  // The range must be set before FollowText, which drops numbers outside it.
  setRange(minimum, maximum);
  connect(edit_, &QLineEdit::textChanged, this, [this](const QString& text) { FollowText(text); });
  edit_->installEventFilter(this);
  FollowText(edit_->text());
}

void TKorvEditUpDown::FollowText(const QString& text) {
  bool ok = false;
  const int v = text.trimmed().toInt(&ok);
  // Unusable text leaves the last value standing. The equality test also ends the round trip when
  // SetPosition writes the edit.
  if (!ok || v < minimum() || v > maximum() || v == value()) return;
  const bool blocked = blockSignals(true);
  setValue(v);
  blockSignals(blocked);
}

void TKorvEditUpDown::SetPosition(int v) {
  const bool blocked = blockSignals(true);
  setValue(std::clamp(v, minimum(), maximum()));
  blockSignals(blocked);
  edit_->setText(QString::number(value()));
}

// With a range of 1 to 10 and 50 typed, one step down starts at 10 and gives 9. Text that is no
// number steps from the last value.
void TKorvEditUpDown::stepBy(int steps) {
  // A typed number outside the range steps from the nearer end.
  bool ok = false;
  const int typed = edit_->text().trimmed().toInt(&ok);
  const int from = ok ? std::clamp(typed, minimum(), maximum()) : value();
  SetPosition(from + steps);
}

bool TKorvEditUpDown::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_ && event->type() == QEvent::KeyPress && isEnabled()) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
      stepBy(key == Qt::Key_Up ? 1 : -1);
      // Consumes the key so that the edit does not handle it as well.
      return true;
    }
  }
  return QSpinBox::eventFilter(watched, event);
}
