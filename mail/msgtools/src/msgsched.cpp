#include "msgtools/msgsched.h"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace korv::msgtools {

namespace {

constexpr const char* kNames[] = {"_$WaitingForSchedule_Only", "_$WaitingForSchedule_Week",
                                  "_$WaitingForSchedule_Day", "_$WaitingForSchedule_Month",
                                  "_$WaitingForSchedule_Interval"};
constexpr const char* kDays[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

bool Blank(std::string_view t) {
  for (char c : t)
    if (c != ' ') return false;
  return true;
}

// Empty or blank, then not a number: the two messages of one field.
std::string TextCheck(std::string_view t, const char* empty, const char* notNumber) {
  if (Blank(t)) return empty;
  if (!IsNumberText(t)) return notNumber;
  return {};
}

}  // namespace

std::string WeekdayName(int number) { return number >= 1 && number <= 7 ? kDays[number - 1] : ""; }

int WeekdayNumber(std::string_view name) {
  for (int i = 0; i < 7; ++i)
    if (name == kDays[i]) return i + 1;
  return 0;
}

int DaysOfMonth(int year, int month) {
  static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return d[month - 1];
}

int ToInt(std::string_view t) {
  size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  bool neg = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
  long v = 0;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])) && v < 100000000) v = v * 10 + (t[i++] - '0');
  return static_cast<int>(neg ? -v : v);
}

bool IsNumberText(std::string_view t) {
  size_t i = 0;
  while (i < t.size() && t[i] == ' ') ++i;
  if (i < t.size() && t[i] == '-') ++i;
  for (; i < t.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(t[i]))) continue;
    if (t[i] == ' ') return Blank(t.substr(i));
    return false;
  }
  return true;
}

bool IsNotPast(int year, int month, int day, int hour, int minute) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  const int cur[] = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
  const int given[] = {year, month, day, hour, minute};
  for (int i = 0; i < 5; ++i)
    if (given[i] != cur[i]) return given[i] > cur[i];
  return true;
}

std::string SendSchedule::Format() const {
  char buf[160];
  switch (kind) {
    case 1:
      std::snprintf(buf, sizeof buf, "%s[%04d/%02d/%02d/%02d/%02d]", kNames[0], year, month, day, hour, minute);
      break;
    case 2:
      std::snprintf(buf, sizeof buf, "%s[%s/%02d/%02d]", kNames[1], WeekdayName(weekday).c_str(), hour, minute);
      break;
    case 3: std::snprintf(buf, sizeof buf, "%s[%02d/%02d]", kNames[2], hour, minute); break;
    case 4: std::snprintf(buf, sizeof buf, "%s[%02d/%02d/%02d]", kNames[3], day, hour, minute); break;
    case 5: std::snprintf(buf, sizeof buf, "%s[%02d/%02d]", kNames[4], hour, minute); break;
    default: return {};
  }
  return buf;
}

void SendSchedule::Parse(std::string_view line) {
  int matched = 0;
  for (int i = 0; i < 5 && !matched; ++i)
    if (line.substr(0, std::string_view(kNames[i]).size()) == kNames[i]) matched = i + 1;
  std::string name;
  if (matched) {
    kind = matched;
    const size_t br = line.find('[');
    if (br != std::string_view::npos) {
      const std::string_view rest = line.substr(br);
      auto field = [&](size_t off, size_t len) -> std::string_view {
        return off < rest.size() ? rest.substr(off, len) : std::string_view();
      };
      auto num = [&](size_t off, size_t len, int& into) {
        const std::string_view f = field(off, len);
        if (!f.empty()) into = ToInt(f);
      };
      switch (kind) {
        case 1: num(1, 4, year); num(6, 2, month); num(9, 2, day); num(12, 2, hour); num(15, 2, minute); break;
        case 2: name = field(1, 3); num(5, 2, hour); num(8, 2, minute); break;
        case 3:
        case 5: num(1, 2, hour); num(4, 2, minute); break;
        case 4: num(1, 2, day); num(4, 2, hour); num(7, 2, minute); break;
      }
    }
  }
  weekday = WeekdayNumber(name);
}

std::string CheckSchedule(const ScheduleInput& in, SendSchedule& out) {
  out.kind = in.kind;
  out.weekday = in.weekday;
  out.year = ToInt(in.year);
  out.month = ToInt(in.month);
  out.day = ToInt(in.day);
  out.hour = ToInt(in.hour);
  out.minute = ToInt(in.minute);
  std::string m;
  auto hourMinute = [&]() -> std::string {
    if (!(m = TextCheck(in.hour, "時間を指定してください", "時間に数字以外の文字を指定することはできません")).empty())
      return m;
    return TextCheck(in.minute, "分を指定してください", "分に数字以外の文字を指定することはできません");
  };
  auto ranges = [&]() -> std::string {
    if (out.hour < 0 || out.hour > 23) return "時間には0から23までの整数を指定してください";
    if (out.minute < 0 || out.minute > 59) return "分には0から59までの整数を指定してください";
    return {};
  };
  switch (in.kind) {
    case 1: {
      if (!(m = hourMinute()).empty()) return m;
      if (!(m = TextCheck(in.day, "日付けを指定してください", "日付けに数字以外の文字を指定することはできません")).empty())
        return m;
      if (!(m = TextCheck(in.year, "年を指定してください", "年に数字以外の文字を指定することはできません")).empty())
        return m;
      if (!(m = TextCheck(in.month, "月を指定してください", "月に数字以外の文字を指定することはできません")).empty())
        return m;
      if (!(m = ranges()).empty()) return m;
      if (out.year < 1) return "年には１以上の整数を指定してください";
      if (out.month < 1 || out.month > 12) return "月には1から12までの整数を指定してください";
      const int days = DaysOfMonth(out.year, out.month);
      if (out.day < 1 || out.day > days) {
        char buf[256];
        std::snprintf(buf, sizeof buf, "%d%s%d%s%d%s%d%s", out.year, "年", out.month, "月の日付は", 1, "から", days,
                      "までの整数で指定してください");
        return buf;
      }
      if (!IsNotPast(out.year, out.month, out.day, out.hour, out.minute)) return "過去の時刻を指定することはできません";
      return {};
    }
    case 2:
      if (in.weekday < 1 || in.weekday > 7) return "曜日を指定してください";
      if (!(m = hourMinute()).empty()) return m;
      return ranges();
    case 3:
    case 5:
      if (!(m = hourMinute()).empty()) return m;
      return ranges();
    case 4:
      if (!(m = hourMinute()).empty()) return m;
      if (!(m = TextCheck(in.day, "日付けを指定してください", "日付けに数字以外の文字を指定することはできません")).empty())
        return m;
      if (!(m = ranges()).empty()) return m;
      if (out.day < 1 || out.day > 31) return "日付には1から31までの整数を指定してください";
      return {};
  }
  return {};
}

}  // namespace korv::msgtools
