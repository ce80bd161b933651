#include "korv/localtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace korv {
namespace {

void UseZone(const char* zone) {
  ::setenv("TZ", zone, 1);
  ::tzset();
}

struct ZoneAtStart {
  std::string tz;
  bool had = false;
  ZoneAtStart() {
    if (const char* v = std::getenv("TZ")) {
      tz = v;
      had = true;
    }
  }
  ~ZoneAtStart() {
    if (had) ::setenv("TZ", tz.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
};

// Every field localtime_r gives, the zone's name too.
::testing::AssertionResult AsLocaltime(time_t t) {
  std::tm want{}, got{};
  if (!::localtime_r(&t, &want)) return ::testing::AssertionSuccess();
  if (!LocalTime(t, got)) return ::testing::AssertionFailure() << "no local time of " << t;
  const bool same = want.tm_year == got.tm_year && want.tm_mon == got.tm_mon && want.tm_mday == got.tm_mday &&
                    want.tm_hour == got.tm_hour && want.tm_min == got.tm_min && want.tm_sec == got.tm_sec &&
                    want.tm_wday == got.tm_wday && want.tm_yday == got.tm_yday && want.tm_isdst == got.tm_isdst &&
                    want.tm_gmtoff == got.tm_gmtoff && want.tm_zone && got.tm_zone &&
                    std::strcmp(want.tm_zone, got.tm_zone) == 0;
  if (same) return ::testing::AssertionSuccess();
  char a[96], b[96];
  std::strftime(a, sizeof a, "%F %T %z %Z wday %w yday %j dst", &want);
  std::strftime(b, sizeof b, "%F %T %z %Z wday %w yday %j dst", &got);
  return ::testing::AssertionFailure() << t << ": want " << a << want.tm_isdst << ", got " << b << got.tm_isdst;
}

// The moments a zone changes its offset between two years, found by
// localtime_r hour by hour and then to the second.
std::vector<time_t> Changes(time_t from, time_t to) {
  std::vector<time_t> out;
  std::tm prev{};
  ::localtime_r(&from, &prev);
  for (time_t t = from + 3600; t < to; t += 3600) {
    std::tm cur{};
    ::localtime_r(&t, &cur);
    if (cur.tm_gmtoff == prev.tm_gmtoff && cur.tm_isdst == prev.tm_isdst) continue;
    time_t lo = t - 3600, hi = t;
    while (hi - lo > 1) {
      const time_t mid = lo + (hi - lo) / 2;
      std::tm m{};
      ::localtime_r(&mid, &m);
      (m.tm_gmtoff == prev.tm_gmtoff && m.tm_isdst == prev.tm_isdst ? lo : hi) = mid;
    }
    out.push_back(hi);
    prev = cur;
  }
  return out;
}

// Around each change of offset (summer time in and out, half-hour and
// quarter-hour zones, a zone with none) every second gives what localtime_r
// gives, and so do moments across two centuries (old local mean times
// changed at odd seconds).
TEST(LocalTime, GivesWhatLocaltimeGivesAcrossChangesOfOffset) {
  ZoneAtStart keep;
  const char* zones[] = {"America/New_York", "Europe/London",    "Australia/Lord_Howe", "Asia/Kathmandu",
                         "America/St_Johns", "Asia/Tokyo",       "UTC",                 "Europe/Moscow",
                         "Pacific/Apia",     "Africa/Casablanca"};
  const time_t from = 1735689600;  // 2025-01-01
  const time_t to = from + 3 * 366 * 86400;
  std::mt19937_64 rng(165);
  for (const char* zone : zones) {
    SCOPED_TRACE(zone);
    UseZone(zone);
    const std::vector<time_t> changes = Changes(from, to);
    for (time_t c : changes)
      for (time_t t = c - 1000; t <= c + 1000; ++t) ASSERT_TRUE(AsLocaltime(t));
    std::uniform_int_distribution<int64_t> any(-2208988800, 4102444800);  // 1900 to 2100
    for (int i = 0; i < 20000; ++i) ASSERT_TRUE(AsLocaltime(static_cast<time_t>(any(rng))));
    // Now and the seconds after it, in order, as a service asks.
    const time_t now = ::time(nullptr);
    for (time_t t = now; t < now + 4000; ++t) ASSERT_TRUE(AsLocaltime(t));
  }
  // A zone that changes offsets at all in these years is tested at them.
  UseZone("America/New_York");
  EXPECT_EQ(Changes(from, to).size(), 6u);
}

// Another zone (TZ, or the zone file when TZ is unset) shows within a
// second, with no tzset by the caller.
TEST(LocalTime, ANewZoneShowsWithinASecond) {
  ZoneAtStart keep;
  UseZone("Asia/Tokyo");
  // A thread that converted before the change keeps no old offset after it.
  std::atomic<int> step{0};
  long threadBefore = 0, threadAfter = 0;
  std::thread other([&] {
    std::tm t{};
    if (LocalTime(::time(nullptr), t)) threadBefore = t.tm_gmtoff;
    step = 1;
    while (step != 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (LocalTime(::time(nullptr), t)) threadAfter = t.tm_gmtoff;
  });
  while (step != 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::tm tm{};
  ASSERT_TRUE(LocalTime(::time(nullptr), tm));
  EXPECT_EQ(tm.tm_gmtoff, 9 * 3600);
  EXPECT_EQ(threadBefore, 9 * 3600);
  ::setenv("TZ", "America/St_Johns", 1);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  long offset = tm.tm_gmtoff;
  while (std::chrono::steady_clock::now() < until && offset == 9 * 3600) {
    ASSERT_TRUE(LocalTime(::time(nullptr), tm));
    offset = tm.tm_gmtoff;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(offset == -(3 * 3600 + 1800) || offset == -(2 * 3600 + 1800)) << offset;
  step = 2;
  other.join();
  EXPECT_EQ(threadAfter, offset);
  EXPECT_TRUE(AsLocaltime(::time(nullptr)));
}

}  // namespace
}  // namespace korv
