#include "korv/forms/updown.h"

#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>

TKorvEditUpDown::TKorvEditUpDown(QLineEdit* associate, const char* name, int minimum, int maximum)
    : QSpinBox(associate->parentWidget()), edit_(associate) {
  setObjectName(name);
  setRange(minimum, maximum);
  setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  setFixedWidth(20);
  // The edit holds the focus and the text; the buttons only step.
  setFocusPolicy(Qt::NoFocus);
  lineEdit()->setFocusPolicy(Qt::NoFocus);
  connect(edit_, &QLineEdit::textChanged, this, [this](const QString& text) { FollowText(text); });
  edit_->installEventFilter(this);
  FollowText(edit_->text());
}

void TKorvEditUpDown::FollowText(const QString& text) {
  bool ok = false;
  const int v = text.trimmed().toInt(&ok);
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
      return true;
    }
  }
  return QSpinBox::eventFilter(watched, event);
}
