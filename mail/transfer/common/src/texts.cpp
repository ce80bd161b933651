#include "mailxfer/texts.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace korv::mxfer {

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && LowerAscii(a) == LowerAscii(b);
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

std::string FormatMailDate(time_t when) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct tm lt {};
  localtime_r(&when, &lt);
  char zone[40];
  long off = lt.tm_gmtoff;
  if (off == 0) {
    std::snprintf(zone, sizeof zone, "GMT");
  } else {
    char sign = off < 0 ? '-' : '+';
    off = off < 0 ? -off : off;
    std::snprintf(zone, sizeof zone, "%c%02ld%02ld", sign, off / 3600, (off % 3600) / 60);
  }
  char out[128];
  std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d %s", kDays[lt.tm_wday % 7], lt.tm_mday,
                kMonths[lt.tm_mon % 12], lt.tm_year + 1900, lt.tm_hour, lt.tm_min, lt.tm_sec, zone);
  std::string s(out);
  if (s.size() > 49) s.resize(49);
  return s;
}

std::string FormatMailDate() { return FormatMailDate(std::time(nullptr)); }

namespace {
std::string Cap(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

// Removes a final " for " (any case, any blanks around it) from out.
void DropTrailingFor(std::string& out) {
  size_t end = out.size();
  while (end > 0 && (out[end - 1] == ' ' || out[end - 1] == '\t')) --end;
  if (end < 4 || end == out.size()) return;
  const std::string_view word(out.data() + end - 3, 3);
  const char before = out[end - 4];
  if (!EqualNoCase(std::string(word), "for") || (before != ' ' && before != '\t')) return;
  size_t start = end - 4;
  while (start > 0 && (out[start - 1] == ' ' || out[start - 1] == '\t')) --start;
  out.resize(start);
}
}  // namespace

std::string ExpandMailVars(std::string_view templ, const MailVars& v) {
  constexpr size_t kMax = 4099;
  const std::pair<std::string_view, std::string> table[] = {
      {"~HostName~", Cap(v.HostName, 255)},
      {"~IPAddress~", Cap(v.IPAddress, 255)},
      {"~FromHostName~", Cap(v.FromHostName, 63)},
      {"~FromIPAddress~", Cap(v.FromIPAddress, 31)},
      {"~SmtpType~", Cap(v.SmtpType, 9)},
      {"~MessageID~", Cap(v.MessageID, 255)},
      {"~MailAddress~", Cap(v.MailAddress, 255)},
      {"~AppName~", Cap(v.AppName, 255)},
      {"~AppVersion~", v.AppVersion.size() > 9 ? v.AppVersion.substr(0, 8) : std::string()},
  };
  std::string out;
  bool dateDone = false;
  std::string date;
  size_t i = 0;
  while (i < templ.size() && out.size() < kMax) {
    if (templ[i] != '~') {
      out += templ[i++];
      continue;
    }
    std::string_view rest = templ.substr(i);
    bool matched = false;
    if (rest.substr(0, 6) == "~Date~") {
      if (!dateDone) {
        date = FormatMailDate();
        dateDone = true;
      }
      out += date;
      i += 6;
      matched = true;
    } else {
      for (const auto& [name, value] : table) {
        if (rest.substr(0, name.size()) == name) {
          // No recipient (a mail to several): the clause "for" goes with
          // it, never "for ;" in a Received line.
          if (name == "~MailAddress~" && value.empty()) DropTrailingFor(out);
          out += value;
          i += name.size();
          matched = true;
          break;
        }
      }
    }
    if (!matched) out += templ[i++];
  }
  if (out.size() > kMax) out.resize(kMax);
  return out;
}

namespace {

// One part (account or domain) of a star pattern.
bool PartMatches(const std::string& rec, const std::string& pat) {
  size_t stars = static_cast<size_t>(std::count(pat.begin(), pat.end(), '*'));
  if (stars == 0) return rec == pat;
  if (pat == "*") return true;
  if (stars == 2) {
    size_t a = pat.find('*');
    size_t b = pat.find('*', a + 1);
    return rec.find(pat.substr(a + 1, b - a - 1)) != std::string::npos;
  }
  size_t star = pat.find('*');
  std::string prefix = pat.substr(0, star);
  std::string suffix = pat.substr(star + 1);
  // The part must be long enough for both ends: "*abc" does not take "bc".
  if (rec.size() < prefix.size() + suffix.size()) return false;
  if (!prefix.empty() && rec.compare(0, prefix.size(), prefix) != 0) return false;
  if (!suffix.empty() && rec.compare(rec.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  return true;
}

}  // namespace

bool TAddr(std::string_view recipient, std::string_view pattern, const LogTarget* log) {
  static const char* const kMe = "TAddr";
  std::string r(recipient), p(pattern);
  auto decide = [&](bool result, const char* why) {
    LogPrintf(log, "%s :%s [%s]-[%s] %s", kMe, result ? "Match." : "UnMatch.", r.c_str(), p.c_str(), why);
    return result;
  };
  size_t pat = p.find('@');
  if (pat == std::string::npos) return decide(false, "No '@' in pattern.");
  if (p.find('*') == std::string::npos) return decide(EqualNoCase(r, p), "Plain address.");
  size_t rat = r.find('@');
  if (rat == std::string::npos) return decide(false, "No '@' in recipient.");
  std::string pAcc = LowerAscii(p.substr(0, pat)), pDom = LowerAscii(p.substr(pat + 1));
  std::string rAcc = LowerAscii(r.substr(0, rat)), rDom = LowerAscii(r.substr(rat + 1));
  if (pAcc.empty() || pDom.empty()) return decide(false, "Empty part in pattern.");
  for (const auto* part : {&pAcc, &pDom})
    if (std::count(part->begin(), part->end(), '*') > 2) return decide(false, "Too many '*'.");
  return decide(PartMatches(rAcc, pAcc) && PartMatches(rDom, pDom), "Pattern.");
}

}  // namespace korv::mxfer
