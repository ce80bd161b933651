// The credits screen.
#include "korv/creditroll/StaffRoll.h"

#include <QApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QRandomGenerator>

namespace {

constexpr int kStayTicks = 80;
constexpr int kDarkTicks = 30;
constexpr int kPictureTwips = 3000;

int Px(int twips) { return twips / TfrmStaffRoll::kTwipsPerPixel; }

// The background picture: drawn here, no file to read.
QPixmap MakePicture() {
  QPixmap p(Px(kPictureTwips), Px(kPictureTwips));
  QPainter g(&p);
  QLinearGradient grad(0, 0, p.width(), p.height());
  grad.setColorAt(0, QColor(10, 20, 70));
  grad.setColorAt(0.5, QColor(40, 10, 60));
  grad.setColorAt(1, QColor(10, 20, 70));
  g.fillRect(p.rect(), grad);
  g.setPen(QColor(80, 90, 160));
  for (int i = 0; i < p.width(); i += 20) g.drawLine(i, 0, p.width() - i, p.height());
  return p;
}

// Fixed start places of the dashes, twips.
constexpr int kStarX[15] = {300, 900, 1500, 2100, 2700, 3200, 600, 1200, 1800, 2400, 450, 1050, 1650, 2250, 2850};
constexpr int kStarY[15] = {100, 700, 1300, 1900, 2500, 400, 1000, 1600, 2200, 2800, 250, 850, 1450, 2050, 2650};

}  // namespace

std::vector<TCreditSection> TfrmStaffRoll::DefaultCredits() {
  return {
      {QStringLiteral("Korvane"), {}},
      {QStringLiteral("監視と通報"),
       {{QStringLiteral("通報サービス"), QStringLiteral("Korvane 開発チーム")},
        {QStringLiteral("監視サービス"), QStringLiteral("Korvane 開発チーム")}}},
      {QStringLiteral("画面と道具"),
       {{QStringLiteral("設定画面"), QStringLiteral("Korvane 開発チーム")},
        {QStringLiteral("試験と品質"), QStringLiteral("Korvane 試験チーム")}}},
      {QStringLiteral("ご利用ありがとうございます"), {{QStringLiteral("Korvane for Linux"), QStringLiteral("")}}},
  };
}

TfrmStaffRoll::TfrmStaffRoll(std::vector<TCreditSection> credits, QWidget* parent)
    : QWidget(parent), credits_(std::move(credits)) {
  setObjectName("frmStaffRoll");
  setWindowTitle(QStringLiteral("スタッフ一覧"));
  setWindowFlags(Qt::FramelessWindowHint | Qt::Window);
  setGeometry(Px(6240), Px(4635), Px(3450), Px(2820));
  setAutoFillBackground(false);
  picture_ = MakePicture();
  Image1 = {QRect(0, -120, kPictureTwips, kPictureTwips), QRect(-840, -600, kPictureTwips, kPictureTwips)};
  for (int i = 0; i < 15; ++i) Line1[static_cast<size_t>(i)] = QLine(kStarX[i], kStarY[i], kStarX[i] + 10, kStarY[i] + 10);

  Label2 = new QLabel(QStringLiteral("Korvane"), this);
  Label2->setObjectName("Label2");
  QFont title("serif", 28, QFont::Bold);
  Label2->setFont(title);
  Label2->setStyleSheet("color: blue; background: transparent");
  Label2->adjustSize();
  Label2->move((width() - Label2->width()) / 2, 4);
  for (size_t i = 0; i < Label1.size(); ++i) {
    Label1[i] = new QLabel(this);
    Label1[i]->setObjectName(QStringLiteral("Label1_%1").arg(i));
    QFont f("sans-serif");
    f.setPointSizeF(14.25);
    f.setBold(true);
    Label1[i]->setFont(f);
    Label1[i]->hide();
  }
  for (size_t k = 1; k < credits_.size(); ++k) {
    for (const auto& [a, b] : credits_[k].entries) sequence_.push_back({Mark::Entry, a, b});
    sequence_.push_back({k + 1 == credits_.size() ? Mark::End : Mark::SectionEnd, {}, {}});
  }
  if (credits_.size() <= 1) sequence_.push_back({Mark::End, {}, {}});
  SetTextColor(Qt::black);

  Timer1 = new QTimer(this);
  Timer1->setInterval(30);
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  Timer2 = new QTimer(this);
  Timer2->setInterval(10);
  connect(Timer2, &QTimer::timeout, this, [this] { Timer2Timer(); });
}

void TfrmStaffRoll::FormLoad() {
  step_ = 0;
  section_ = entry_ = 0;
  stay_ = dark_ = 0;
  shown_ = false;
  phase_ = Phase::Appearing;
  leading_ = 0;
  for (QLabel* l : Label1) l->raise();
  show();
  QApplication::beep();
  Timer1->start();
  Timer2->start();
}

void TfrmStaffRoll::SetTextColor(const QColor& c) {
  color_ = c;
  for (QLabel* l : Label1) l->setStyleSheet(QStringLiteral("color: %1; background: transparent").arg(c.name()));
}

void TfrmStaffRoll::Centre(QLabel* label, int offsetTwips) {
  label->adjustSize();
  label->move((width() - label->width()) / 2, (height() / 2 + Px(offsetTwips)) - label->height() / 2);
}

void TfrmStaffRoll::End() {
  Timer1->stop();
  Timer2->stop();
  close();
}

void TfrmStaffRoll::Timer1Timer() {
  switch (step_) {
    case 0: {
      if (section_ >= credits_.size()) {
        End();
        return;
      }
      lastHeading_ = section_;
      Label1[2]->setText(credits_[section_++].heading);
      Label1[2]->show();
      Centre(Label1[2], 0);
      step_ = 2;
      return;
    }
    case 1: {
      if (entry_ >= sequence_.size()) {
        End();
        return;
      }
      const Item& it = sequence_[entry_++];
      if (it.mark == Mark::SectionEnd) {
        step_ = 0;
        return;
      }
      if (it.mark == Mark::End) {
        End();
        return;
      }
      Label1[0]->setText(it.first);
      Label1[1]->setText(it.second);
      Label1[0]->show();
      Label1[1]->show();
      Centre(Label1[0], -150);
      Centre(Label1[1], 150);
      step_ = 2;
      return;
    }
    default:
      break;
  }
  if (phase_ == Phase::Appearing) {
    if (!shown_) {
      SetTextColor(QColor(255, 255, 0));
      shown_ = true;
    } else if (stay_ < kStayTicks) {
      ++stay_;
    } else {
      stay_ = 0;
      SetTextColor(QColor(255, 255, 0));
      phase_ = Phase::Going;
    }
    return;
  }
  if (dark_ < kDarkTicks) {
    SetTextColor(Qt::black);
    ++dark_;
    return;
  }
  dark_ = 0;
  shown_ = false;
  for (QLabel* l : Label1) l->hide();
  phase_ = Phase::Appearing;
  // The title section has no entries: the next heading follows it.
  step_ = lastHeading_ == 0 ? 0 : 1;
}

void TfrmStaffRoll::Timer2Timer() {
  const int h = HeightTwips(), w = WidthTwips();
  for (size_t i = 0; i < Line1.size(); ++i) {
    QLine& l = Line1[i];
    const int dy = i < 10 ? 50 : 140;
    l.translate(0, dy);
    if (std::min(l.y1(), l.y2()) > h) {
      const int x = static_cast<int>((w + 1) * QRandomGenerator::global()->generateDouble());
      l = QLine(x, 0, x + 10, 0);
    }
  }
  QRect& lead = Image1[static_cast<size_t>(leading_)];
  QRect& other = Image1[static_cast<size_t>(1 - leading_)];
  lead.translate(0, 20);
  other.moveTop(lead.top() - other.height());
  if (lead.top() > h) leading_ = 1 - leading_;
  update();
}

void TfrmStaffRoll::mousePressEvent(QMouseEvent*) {
  QApplication::beep();
  End();
}

void TfrmStaffRoll::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  for (const QRect& r : Image1) p.drawPixmap(Px(r.left()), Px(r.top()), picture_);
  p.setPen(QPen(Qt::white, 1));
  for (const QLine& l : Line1) p.drawLine(Px(l.x1()), Px(l.y1()), Px(l.x2()), Px(l.y2()));
}
