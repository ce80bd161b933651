// The credits screen. Timer1 (30 ms) plays the credits: a heading or an
// entry of two lines appears in yellow, stays, goes dark and is hidden
// (114 ticks each); the title section has no entries; the end mark after
// the last entry closes the window. Timer2 (10 ms) moves fifteen star
// dashes down and scrolls two copies of the background picture without a
// gap. Any mouse press on the window, a picture or a text closes it with a
// beep. Places and sizes are kept in twips (15 to a pixel).
#pragma once

#include <QColor>
#include <QLabel>
#include <QLine>
#include <QPixmap>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <array>
#include <string>
#include <vector>

struct TCreditSection {
  QString heading;
  std::vector<std::pair<QString, QString>> entries;  // two lines each
};

class TfrmStaffRoll : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kTwipsPerPixel = 15;
  enum class Phase { Appearing, Going };

  // The program's own credits.
  static std::vector<TCreditSection> DefaultCredits();

  explicit TfrmStaffRoll(std::vector<TCreditSection> credits = DefaultCredits(), QWidget* parent = nullptr);

  // Initial state, texts to the front, window shown, beep, timers running.
  void FormLoad();
  void Timer1Timer();
  void Timer2Timer();

  QTimer* Timer1;
  QTimer* Timer2;
  std::array<QLabel*, 3> Label1;  // 0, 1: entry lines; 2: heading
  QLabel* Label2;                 // the product title, decoration
  std::array<QRect, 2> Image1;    // the two pictures, twips
  std::array<QLine, 15> Line1;    // star dashes, twips

  int Step() const { return step_; }
  Phase CurrentPhase() const { return phase_; }
  int Leading() const { return leading_; }
  QColor TextColor() const { return color_; }
  int WidthTwips() const { return width() * kTwipsPerPixel; }
  int HeightTwips() const { return height() * kTwipsPerPixel; }

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void SetTextColor(const QColor& c);
  void Centre(QLabel* label, int offsetTwips);
  void End();

  enum class Mark { Entry, SectionEnd, End };
  struct Item {
    Mark mark;
    QString first, second;
  };
  std::vector<TCreditSection> credits_;
  std::vector<Item> sequence_;
  QPixmap picture_;
  int step_ = 0;
  size_t section_ = 0, entry_ = 0;
  int stay_ = 0, dark_ = 0;
  bool shown_ = false;  // appearing has begun for the texts on the window
  Phase phase_ = Phase::Appearing;
  int leading_ = 0;
  size_t lastHeading_ = 0;
  QColor color_ = Qt::black;
};
