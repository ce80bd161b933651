#include "pop3core/replies.h"

#include <cctype>
#include <cstring>
#include <vector>

namespace korv::pop3 {

namespace {

bool AllDigits(std::string_view s, size_t maxLen) {
  if (s.empty() || s.size() > maxLen) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; };
  while (i < s.size()) {
    while (i < s.size() && blank(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && !blank(s[j])) ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

bool StartsNoCase(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

}  // namespace

bool ParseStat(std::string_view reply, long* count, long* size) {
  auto w = Words(reply);
  if (w.size() < 3 || !AllDigits(w[1], 9) || !AllDigits(w[2], 18)) return false;
  *count = std::stol(std::string(w[1]));
  *size = std::stol(std::string(w[2]));
  return true;
}

bool ParseUidlLine(std::string_view line, int* number, std::string* uid) {
  const size_t sp = line.find(' ');
  const std::string_view num = line.substr(0, sp);
  if (!AllDigits(num, 9)) return false;
  *number = std::stoi(std::string(num));
  std::string_view id = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
  id = id.substr(0, id.find(' '));
  uid->assign(id.size() <= 83 ? id : std::string_view());
  return true;
}

bool ParseListLine(std::string_view line, int* number, long* size) {
  auto w = Words(line);
  if (w.size() != 2 || !AllDigits(w[0], 9) || !AllDigits(w[1], 18)) return false;
  *number = std::stoi(std::string(w[0]));
  *size = std::stol(std::string(w[1]));
  return true;
}

std::string ApopStamp(std::string_view greeting) {
  const size_t lt = greeting.rfind('<');
  if (lt == std::string_view::npos) return {};
  const size_t gt = greeting.find('>', lt);
  return gt == std::string_view::npos ? std::string() : std::string(greeting.substr(lt, gt - lt + 1));
}

std::string_view Unstuff(std::string_view line) {
  if (line.size() > 1 && line[0] == '.') line.remove_prefix(1);
  return line;
}

void HeaderCollector::Line(std::string_view line) {
  struct Field {
    const char* name;
    std::string Headers::*value;
    size_t limit;
  };
  static const Field kFields[5] = {{"Subject:", &Headers::subject, 1023},
                                   {"From:", &Headers::from, 511},
                                   {"Reply-To:", &Headers::replyTo, 511},
                                   {"Message-ID:", &Headers::messageId, 511},
                                   {"Content-Type:", &Headers::contentType, 1023}};
  if (!collecting_) return;
  if (line.empty()) {
    collecting_ = false;
    return;
  }
  if (line[0] == ' ' || line[0] == '\t') {
    if (current_ >= 0) {
      std::string& v = h_->*kFields[current_].value;
      const size_t i = line.find_first_not_of(" \t");
      if (i != std::string_view::npos) v.append(line.substr(i));
      if (v.size() > kFields[current_].limit) v.resize(kFields[current_].limit);
    }
    return;
  }
  bool all = true;
  for (bool d : done_) all = all && d;
  if (all) {
    collecting_ = false;
    return;
  }
  if (current_ >= 0) done_[current_] = true;
  current_ = -1;
  for (int f = 0; f < 5; ++f) {
    if (!StartsNoCase(line, kFields[f].name)) continue;
    std::string& v = h_->*kFields[f].value;
    const size_t i = line.find_first_not_of(" \t", std::strlen(kFields[f].name));
    v = i == std::string_view::npos ? std::string() : std::string(line.substr(i));
    if (v.size() > kFields[f].limit) v.resize(kFields[f].limit);
    if (f == 3) h_->hasMessageId = true;
    current_ = f;
    break;
  }
}

}  // namespace korv::pop3
