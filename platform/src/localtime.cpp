#include "korv/localtime.h"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace korv {

namespace {

constexpr time_t kQuarter = 900;

// Whole days and the rest, rounded down (times before 1970 too).
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The civil date of a day count from 1970-01-01 (proleptic Gregorian).
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

bool Leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

void FromOffset(time_t t, long offset, int isdst, const char* zone, std::tm& out) {
  const int64_t local = static_cast<int64_t>(t) + offset;
  const int64_t days = FloorDiv(local, 86400);
  const auto rest = static_cast<int>(local - days * 86400);
  int64_t y = 0;
  unsigned m = 0, d = 0;
  CivilFromDays(days, y, m, d);
  static constexpr int kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  std::tm r{};
  r.tm_year = static_cast<int>(y - 1900);
  r.tm_mon = static_cast<int>(m) - 1;
  r.tm_mday = static_cast<int>(d);
  r.tm_hour = rest / 3600;
  r.tm_min = rest / 60 % 60;
  r.tm_sec = rest % 60;
  r.tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  r.tm_yday = kBefore[m - 1] + static_cast<int>(d) - 1 + (m > 2 && Leap(y) ? 1 : 0);
  r.tm_isdst = isdst;
  r.tm_gmtoff = offset;
  r.tm_zone = zone;
  out = r;
}

bool Same(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour &&
         a.tm_min == b.tm_min && a.tm_sec == b.tm_sec && a.tm_wday == b.tm_wday && a.tm_yday == b.tm_yday &&
         a.tm_isdst == b.tm_isdst && a.tm_gmtoff == b.tm_gmtoff;
}

// Each second the zone is looked at again, by one thread of the process;
// the count tells every thread to take its quarter's offset anew.
std::atomic<int64_t> g_zoneLookedAt{INT64_MIN};
std::atomic<uint64_t> g_zoneLooks{0};

uint64_t ZoneLooks() {
  const int64_t now = static_cast<int64_t>(::time(nullptr));
  int64_t seen = g_zoneLookedAt.load(std::memory_order_relaxed);
  if (seen != now && g_zoneLookedAt.compare_exchange_strong(seen, now, std::memory_order_relaxed)) {
    ::tzset();
    g_zoneLooks.fetch_add(1, std::memory_order_release);
  }
  return g_zoneLooks.load(std::memory_order_acquire);
}

struct Kept {
  int64_t quarter = INT64_MIN;
  uint64_t looks = 0;
  bool mixed = false;  // the quarter holds a change: localtime_r for each
  long offset = 0;
  int isdst = 0;
  const char* zone = nullptr;
};

}  // namespace

bool LocalTime(time_t t, std::tm& out) {
  thread_local Kept kept;
  const uint64_t looks = ZoneLooks();
  const int64_t quarter = FloorDiv(static_cast<int64_t>(t), kQuarter);
  if (quarter != kept.quarter || looks != kept.looks) {
    kept = Kept{};
    const time_t first = static_cast<time_t>(quarter * kQuarter);
    std::tm a{}, b{};
    if (!::localtime_r(&first, &a)) return ::localtime_r(&t, &out) != nullptr;
    const time_t last = first + kQuarter - 1;
    if (!::localtime_r(&last, &b)) return ::localtime_r(&t, &out) != nullptr;
    kept.quarter = quarter;
    kept.looks = looks;
    kept.offset = a.tm_gmtoff;
    kept.isdst = a.tm_isdst;
    kept.zone = a.tm_zone;
    std::tm check{};
    FromOffset(first, kept.offset, kept.isdst, kept.zone, check);
    // Both ends alike and the arithmetic giving what the zone gives (a zone
    // counting leap seconds does not): else localtime_r for each moment.
    kept.mixed = a.tm_gmtoff != b.tm_gmtoff || a.tm_isdst != b.tm_isdst || !Same(check, a) ||
                 (a.tm_zone && b.tm_zone && std::strcmp(a.tm_zone, b.tm_zone) != 0);
    if (!kept.mixed) {
      FromOffset(last, kept.offset, kept.isdst, kept.zone, check);
      kept.mixed = !Same(check, b);
    }
  }
  if (kept.mixed) return ::localtime_r(&t, &out) != nullptr;
  FromOffset(t, kept.offset, kept.isdst, kept.zone, out);
  return true;
}

}  // namespace korv
