/*
 * Converts local calendar fields to a time_t through mktime, and keeps the start of the last hour
 * asked for, per thread and per isdst kind. Another time in that hour then needs only arithmetic:
 * with 10:00 kept, 10:05:07 is start + 307.
 */
#include "clibutil/localsec.h"

#include <chrono>

time_t LocalSeconds(int year, int month, int day, int hour, int minute, int second, int isdst) {
  // A kept hour expires after a second, so a zone change is not missed for long.
  constexpr auto kZoneKept = std::chrono::seconds(1);
  struct Hour {
    int year = -1, month = -1, day = -1, hour = -1;
    time_t start = -1;
    std::chrono::steady_clock::time_point at;
  };
  // One for each kind of isdst (callers mix them).
  thread_local Hour keptByDst[3];
  isdst = isdst < 0 ? -1 : isdst > 0 ? 1 : 0;
  Hour& kept = keptByDst[isdst + 1];
  const auto now = std::chrono::steady_clock::now();
  // Values outside these ranges, such as second 60, skip the kept hour and are left to mktime to
  // normalise.
  const bool plain = month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour >= 0 && hour <= 23 && minute >= 0 &&
                     minute <= 59 && second >= 0 && second <= 59;
  if (plain && kept.start != -1 && kept.year == year && kept.month == month && kept.day == day &&
      kept.hour == hour && now - kept.at < kZoneKept)
    return kept.start + minute * 60 + second;
  auto make = [&](int min, int sec) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    tm.tm_isdst = isdst;
    const time_t t = std::mktime(&tm);
    return std::make_pair(t, tm);
  };
  if (plain) {
    // An hour the zone skips (or one that does not start on the hour) is
    // asked whole each time.
    const auto [start, tm] = make(0, 0);
    if (start != -1 && tm.tm_hour == hour && tm.tm_mday == day) {
      kept = Hour{year, month, day, hour, start, now};
      return start + minute * 60 + second;
    }
  }
  return make(minute, second).first;
}
