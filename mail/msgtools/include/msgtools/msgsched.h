// The send schedule of a composed message and its "_$WaitingForSchedule_"
// line, which the agent service reads from the waiting box.
#pragma once
#include <string>
#include <string_view>

namespace korv::msgtools {

struct SendSchedule {
  int kind = 0;  // 0 none, 1 Only, 2 Week, 3 Day, 4 Month, 5 Interval
  int year = 0, month = 0, day = 0;
  int weekday = 0;  // 1 Sunday .. 7 Saturday, 0 none
  int hour = 0, minute = 0;

  void Clear() { *this = SendSchedule{}; }
  // The schedule line, or "" for kind 0 or an unknown kind.
  std::string Format() const;
  // Reads a line that begins with a header name; fields missing from the
  // line keep their values.
  void Parse(std::string_view line);
  bool operator==(const SendSchedule&) const = default;
};

std::string WeekdayName(int number);
int WeekdayNumber(std::string_view name);
int DaysOfMonth(int year, int month);
// Leading blanks, an optional sign, then digits: the value; no digits gives 0.
int ToInt(std::string_view text);
bool IsNumberText(std::string_view text);
// The moment is not before the current minute of local time.
bool IsNotPast(int year, int month, int day, int hour, int minute);

// What the schedule dialog holds at OK: the kind and weekday radios and the
// five edits as typed.
struct ScheduleInput {
  int kind = 1;
  int weekday = 1;  // 0: no weekday radio selected
  std::string year, month, day, hour, minute;
};

// Fills out with all seven values and checks them as the dialog does: ""
// when they pass, else the message to show.
std::string CheckSchedule(const ScheduleInput& in, SendSchedule& out);

}  // namespace korv::msgtools
