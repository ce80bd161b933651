// The credits screen driven tick by tick: what is on the window and for how
// long, the title heading followed by the next heading, the end after the
// last entry; clicks on the window, a picture or a text end it; the star
// dashes and the two pictures of the background; the real program ends by
// itself.
#include <gtest/gtest.h>

#include <QtTest/QTest>

#include "korv/creditroll/StaffRoll.h"
#include "korv/process.h"
#include "korv/test/fixture.h"

namespace {

std::vector<TCreditSection> Small() {
  return {{"Title", {}}, {"S1", {{"a", "b"}, {"c", "d"}}}, {"S2", {{"e", "f"}}}};
}

// What the window shows now: "" when no text label is visible.
QString Shown(const TfrmStaffRoll& f) {
  QStringList parts;
  for (int i : {2, 0, 1})
    if (f.Label1[static_cast<size_t>(i)]->isVisible()) parts << f.Label1[static_cast<size_t>(i)]->text();
  return parts.join('/');
}

TEST(CreditRoll, SequenceOfHeadingsAndEntries) {
  TfrmStaffRoll f(Small());
  f.FormLoad();
  f.Timer1->stop();
  f.Timer2->stop();
  // Each shown item and the number of ticks it stayed.
  std::vector<std::pair<QString, int>> seen;
  int yellowTicks = 0;
  for (int tick = 0; tick < 2000 && f.isVisible(); ++tick) {
    f.Timer1Timer();
    const QString now = Shown(f);
    if (!now.isEmpty()) {
      if (seen.empty() || seen.back().first != now) seen.push_back({now, 0});
      ++seen.back().second;
      if (f.TextColor() == QColor(255, 255, 0) && seen.size() == 1) ++yellowTicks;
    }
  }
  EXPECT_FALSE(f.isVisible());  // the end mark closed it
  const std::vector<QString> order = {"Title", "S1", "a/b", "c/d", "S2", "e/f"};
  ASSERT_EQ(seen.size(), order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(seen[i].first, order[i]);
    EXPECT_EQ(seen[i].second, 113) << order[i].toStdString();  // 114 ticks, the last hides it
  }
  EXPECT_EQ(yellowTicks, 82);
}

TEST(CreditRoll, ClicksEndTheScreenInAnyPhase) {
  for (int ticks : {0, 5, 100, 200}) {
    for (int where : {0, 1, 2}) {
      SCOPED_TRACE(std::to_string(ticks) + "/" + std::to_string(where));
      TfrmStaffRoll f(Small());
      f.FormLoad();
      f.Timer1->stop();
      for (int i = 0; i < ticks; ++i) f.Timer1Timer();
      QWidget* target = &f;
      QPoint at(5, f.height() - 5);  // bare window or picture
      if (where == 1) at = QPoint(f.width() / 2, f.height() / 2);
      if (where == 2 && f.Label1[2]->isVisible()) {
        target = f.Label1[2];
        at = target->rect().center();
      }
      QTest::mouseClick(target, Qt::LeftButton, {}, at);
      EXPECT_FALSE(f.isVisible());
      EXPECT_FALSE(f.Timer1->isActive());
    }
  }
}

TEST(CreditRoll, BackgroundScrollsWithoutAGapAndDashesFall) {
  TfrmStaffRoll f(Small());
  f.FormLoad();
  f.Timer1->stop();
  f.Timer2->stop();
  int switches = 0, restarts = 0;
  int lead = f.Leading();
  for (int tick = 0; tick < 1000; ++tick) {
    const QLine before = f.Line1[0];
    const QLine fast = f.Line1[10];
    f.Timer2Timer();
    const QRect& l = f.Image1[static_cast<size_t>(f.Leading())];
    const QRect& o = f.Image1[static_cast<size_t>(1 - f.Leading())];
    ASSERT_EQ(std::abs(f.Image1[0].top() - f.Image1[1].top()), 3000) << tick;  // adjacent, no gap
    (void)l;
    (void)o;
    if (f.Leading() != lead) ++switches, lead = f.Leading();
    if (f.Line1[0].y1() == 0) {
      ++restarts;
      EXPECT_EQ(f.Line1[0].x2(), f.Line1[0].x1() + 10);
      EXPECT_GE(f.Line1[0].x1(), 0);
      EXPECT_LE(f.Line1[0].x1(), f.WidthTwips() + 1);
    } else {
      EXPECT_EQ(f.Line1[0].y1(), before.y1() + 50);
    }
    if (f.Line1[10].y1() != 0) {
      EXPECT_EQ(f.Line1[10].y1(), fast.y1() + 140);
    }
  }
  EXPECT_GT(switches, 0);
  EXPECT_GT(restarts, 0);
}

TEST(CreditRoll, TheProgramEndsByItself) {
  korv::test::TempInstallation inst;
  korv::SpawnOptions o;
  o.env = {{"QT_QPA_PLATFORM", "offscreen"}};
  auto p = korv::Process::Spawn({korv::test::BuiltProgram("creditroll").string()}, o);
  ASSERT_TRUE(p);
  auto st = p->Wait(60000);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->code, 0);
}

}  // namespace
