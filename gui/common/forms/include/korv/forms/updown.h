// Up-down arrows beside a number edit that holds the text.
#pragma once

#include <QSpinBox>

class QLineEdit;

// A spin box whose own edit is not shown: kArrowsWidth wide and as tall as
// a number box of the style (its size hints say so, so layouts give it that
// much and no more). The arrows take no focus.
class TKorvUpDownArrows : public QSpinBox {
 public:
  static constexpr int kArrowsWidth = 20;
  explicit TKorvUpDownArrows(QWidget* parent);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
};

// The up-down buttons beside a number edit. The edit keeps whatever is
// typed, so the page checks still judge the text (and give their range
// message); the arrows, and the Up and Down keys in the edit, step the
// edit's number within the range.
class TKorvEditUpDown : public TKorvUpDownArrows {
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
