// Calendars and schedules in web-console replies and requests.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "cascdat.h"
#include "korvmsgfile.h"

namespace {

std::string Flag(bool b) { return b ? "1" : "0"; }

bool EightDigits(std::string_view key) {
  if (key.size() != 8) return false;
  for (char c : key)
    if (c < '0' || c > '9') return false;
  return true;
}

std::vector<const TKorvHoliday*> SortedDays(TKorvCalender& c) {
  std::vector<const TKorvHoliday*> days;
  for (int i = 0; i < c.Count(); ++i)
    if (const TKorvHoliday* h = c.Get(i)) {
      h->GetDate();  // an impossible date fails, whatever the count
      days.push_back(h);
    }
  std::stable_sort(days.begin(), days.end(),
                   [](const TKorvHoliday* a, const TKorvHoliday* b) { return CompareHolidayDates(a, b) < 0; });
  return days;
}

}  // namespace

void TKorvCalender::CheckDates() const {
  KorvWrapFailure(kCalenderWriteErrorPrefix, [&] {
    for (const auto& h : items_)
      if (h) h->GetDate();
  });
}

void TKorvCalender::WriteToReply(TKorvMemMsgFile& reply, std::string_view section) {
  KorvWrapFailure(kCalenderWriteErrorPrefix, [&] {
    std::vector<std::string> week;
    for (bool b : WeekDayOff) week.push_back(Flag(b));
    reply.WriteString(section, "WeekDay", KorvCommaText(week));
    for (const TKorvHoliday* h : SortedDays(*this)) {
      char key[32];
      std::snprintf(key, sizeof key, "%04d%02d%02d", h->Year, h->Month, h->Day);
      reply.WriteBool(section, key, h->IsHoliday);
    }
  });
}

void TKorvCalender::ReadFromRequest(TKorvMemIniFile& request, std::string_view section) {
  KorvWrapFailure(kCalenderReadErrorPrefix, [&] {
    std::vector<std::string> week = KorvSplitCommaText(request.ReadString(section, "WeekDay", ""));
    if (week.size() >= 7) {
      std::array<bool, 7> flags{};
      for (size_t i = 0; i < 7; ++i) flags[i] = KorvStrToInt(week[i]) != 0;
      WeekDayOff = flags;
    }
    std::vector<std::string> keys;
    request.ReadSection(section, keys);
    for (const std::string& key : keys) {
      if (key == "WeekDay") continue;
      if (!EightDigits(key)) throw EConvertError("'" + key + "' is not a valid date key");
      auto part = [&](size_t from, size_t len) { return KorvStrToInt(std::string_view(key).substr(from, len)); };
      auto h = std::make_unique<TKorvHoliday>(part(0, 4), part(4, 2), part(6, 2));
      h->IsHoliday = request.ReadBool(section, key, false);
      Add(std::move(h));
    }
  });
}

void TKorvSchedule::WriteToReply(TKorvMemMsgFile& reply, std::string_view section) const {
  KorvWrapFailure(kScheduleWriteErrorPrefix, [&] {
    int key = 0;
    for (korv::DayType t : {korv::DayType::WorkingDay, korv::DayType::DayOff})
      for (int h = 0; h < kScheduleHours; ++h, ++key) {
        std::vector<std::string> v;
        for (int m = 0; m < kScheduleMedia; ++m) v.push_back(Flag(Get(h, m, t)));
        reply.WriteString(section, std::to_string(key), KorvCommaText(v));
      }
  });
}

void TKorvSchedule::ReadFromRequest(TKorvMemIniFile& request, std::string_view section) {
  KorvWrapFailure(kScheduleReadErrorPrefix, [&] {
    // All lines are read before any cell changes, so a bad line leaves the schedule as it was.
    TKorvSchedule next;
    next.Data = Data;
    int key = 0;
    for (korv::DayType t : {korv::DayType::WorkingDay, korv::DayType::DayOff})
      for (int h = 0; h < kScheduleHours; ++h, ++key) {
        std::vector<std::string> v = KorvSplitCommaText(request.ReadString(section, std::to_string(key), ""));
        const size_t n = std::min<size_t>(v.size(), kScheduleMedia);
        for (size_t m = 0; m < n; ++m) next.Set(h, static_cast<int>(m), t, KorvStrToInt(v[m]) != 0);
      }
    Data = next.Data;
  });
}
