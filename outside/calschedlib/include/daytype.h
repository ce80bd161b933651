// The two day-type conventions of the suite under one name.
//
// The class library (calendar answers, the rows of notification and
// monitoring schedules) counts 0 = working day, 1 = day off. The services'
// calendar evaluation answers 1 = weekday (working day) and anything else for
// a day off. Code that crosses between the two converts here, never by hand.
#pragma once

namespace korv {

enum class DayType : int {
  WorkingDay = 0,
  DayOff = 1,
};

// Class library index: 0 working day, 1 day off.
constexpr int ToLibIndex(DayType t) { return t == DayType::WorkingDay ? 0 : 1; }
// Any value but 0 counts as a day off, as the schedule tables read it.
constexpr DayType FromLibIndex(int v) { return v == 0 ? DayType::WorkingDay : DayType::DayOff; }

// Services' day kind: 1 weekday, 0 day off.
inline constexpr int kServiceWeekday = 1;
inline constexpr int kServiceDayOff = 0;
constexpr int ToServiceKind(DayType t) {
  return t == DayType::WorkingDay ? kServiceWeekday : kServiceDayOff;
}
// Only 1 is a weekday for the services.
constexpr DayType FromServiceKind(int v) {
  return v == kServiceWeekday ? DayType::WorkingDay : DayType::DayOff;
}

}  // namespace korv
