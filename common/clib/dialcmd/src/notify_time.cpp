#include <cstdlib>
#include <ctime>

#include "request_command.h"

namespace dialcmd {

int32_t ParseNotifyTime(const std::string& text) {
  if (text.compare(0, 5, "after") == 0) return ParseRelativeNotifyTime(text);
  return ParseAbsoluteNotifyTime(text);
}

int32_t ParseRelativeNotifyTime(const std::string& text) {
  struct Unit { const char* word; int seconds; int limit; };
  static const Unit kUnits[] = {{"min", 60, 10080}, {"hour", 3600, 168}, {"day", 86400, 7}};
  const std::string tail = text.substr(5);
  const Unit* unit = nullptr;
  size_t pos = std::string::npos;
  for (const Unit& u : kUnits) {
    size_t p = tail.find(u.word);
    if (p == std::string::npos) continue;
    if (unit) return -1;  // two different unit words
    unit = &u;
    pos = p;
  }
  if (!unit) return -1;
  if (pos + std::char_traits<char>::length(unit->word) != tail.size()) return -1;
  if (pos < 1 || pos > 5) return -1;
  int number = std::atoi(tail.substr(0, pos).c_str());
  if (number < 0 || number > unit->limit) return -1;
  return static_cast<int32_t>(std::time(nullptr) + static_cast<time_t>(number) * unit->seconds);
}

int32_t ParseAbsoluteNotifyTime(const std::string& text) {
  if (text.size() > 16) return -1;
  std::vector<std::string> fields;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '/') { ++i; continue; }
    size_t end = text.find('/', i);
    if (end == std::string::npos) end = text.size();
    fields.push_back(text.substr(i, end - i));
    i = end;
  }
  if (fields.size() != 5) return -1;
  int v[5];
  for (int k = 0; k < 5; ++k) v[k] = std::atoi(fields[static_cast<size_t>(k)].c_str());
  if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] < 0 || v[3] > 23 || v[4] < 0 || v[4] > 59)
    return -1;
  time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  tm.tm_year = v[0] - 1900;
  tm.tm_mon = v[1] - 1;
  tm.tm_mday = v[2];
  tm.tm_hour = v[3];
  tm.tm_min = v[4];
  tm.tm_sec = 0;
  time_t t = std::mktime(&tm);
  if (t == static_cast<time_t>(-1) || t < 0 || t > INT32_MAX) return -1;
  return static_cast<int32_t>(t);
}

}  // namespace dialcmd
