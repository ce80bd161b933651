#include "korv/chainedit/updown.h"

#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "korvdat.h"

TKorvUpDown::TKorvUpDown(QLineEdit* associate, int minimum, int maximum, QWidget* parent)
    : QWidget(parent), edit_(associate), min_(minimum), max_(maximum), last_(minimum) {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  btnUp = new QToolButton(this);
  btnUp->setArrowType(Qt::UpArrow);
  btnUp->setFixedSize(16, 11);
  btnUp->setAutoRepeat(true);
  btnDown = new QToolButton(this);
  btnDown->setArrowType(Qt::DownArrow);
  btnDown->setFixedSize(16, 11);
  btnDown->setAutoRepeat(true);
  box->addWidget(btnUp);
  box->addWidget(btnDown);
  connect(btnUp, &QToolButton::clicked, this, [this] { StepBy(1); });
  connect(btnDown, &QToolButton::clicked, this, [this] { StepBy(-1); });
}

void TKorvUpDown::SetRange(int minimum, int maximum) {
  min_ = minimum;
  max_ = maximum;
}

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
