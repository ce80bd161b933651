// Driving up-down boxes in form tests: the mouse on the arrows where the
// style draws them.
#pragma once

#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QtTest/QTest>

namespace formstest {

inline void ClickSpinArrow(QSpinBox* box, bool up) {
  QStyleOptionSpinBox opt;
  opt.initFrom(box);
  opt.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown | QStyle::SC_SpinBoxFrame;
  opt.buttonSymbols = box->buttonSymbols();
  opt.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
  opt.frame = box->hasFrame();
  const QRect r = box->style()->subControlRect(QStyle::CC_SpinBox, &opt,
                                               up ? QStyle::SC_SpinBoxUp : QStyle::SC_SpinBoxDown, box);
  QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, r.center());
}

}  // namespace formstest
