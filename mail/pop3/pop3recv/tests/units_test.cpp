// pop3recv's clock rules: the end at the first local midnight more than ten
// minutes away, the first wait after a restart, the interval units.
#include <gtest/gtest.h>

#include "korv/test/fixture.h"
#include "pop3recv/pop3recv.h"

using namespace korv::pop3recv;

namespace {

class Pop3RecvUnits : public korv::test::KorvTest {};

std::time_t LocalAt(int y, int mo, int d, int h, int mi) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

TEST_F(Pop3RecvUnits, EndsAtTheFirstMidnightMoreThanTenMinutesAway) {
  struct Case {
    int h, mi;
    int64_t expectMinutes;
  } cases[] = {{23, 55, 24 * 60 + 5}, {23, 49, 11}, {0, 0, 24 * 60}, {12, 0, 12 * 60}};
  for (const auto& c : cases) {
    const std::time_t now = LocalAt(2026, 3, 10, c.h, c.mi);
    EXPECT_EQ(Calculate_WaitEndEventTime(now), c.expectMinutes * 60 * 1000) << c.h << ":" << c.mi;
  }
}

TEST_F(Pop3RecvUnits, FirstWaitKeepsTheRhythmAcrossARestart) {
  EXPECT_EQ(FirstWait(10000, 10000 - 600, 1800), 1200);  // polled ten minutes ago, 30-minute interval
  EXPECT_EQ(FirstWait(10000, 0, 1800), 0);               // no status: at once
  EXPECT_EQ(FirstWait(10000, 10000 - 1800, 1800), 0);
  EXPECT_EQ(FirstWait(10000, 20000, 1800), 0);           // a time in the future: at once
  MailMonParm m;
  m.interval = 30;
  for (auto [type, secs] : {std::pair{0, 1800}, std::pair{1, 108000}, std::pair{2, 30}, std::pair{7, 1800}}) {
    m.intervalType = type;
    EXPECT_EQ(IntervalSeconds(m), secs) << type;
  }
}

}  // namespace
