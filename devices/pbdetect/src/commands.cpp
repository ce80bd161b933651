#include "pbdetect/commands.h"

#include <cstdio>

#include "korv/cmdline.h"
#include "korvhelpers/korvhelpers.h"

namespace korv::pbdetect {

namespace {

std::string Fill(std::string text, const std::vector<std::pair<std::string, std::string>>& vars) {
  for (const auto& [name, value] : vars) {
    size_t pos = 0;
    while ((pos = text.find(name, pos)) != std::string::npos) {
      text.replace(pos, name.size(), value);
      pos += value.size();
    }
  }
  return text;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> Variables(const CallValues& v, bool maskPassword) {
  std::tm t{};
  localtime_r(&v.now, &t);
  char date[32], date1[64], time[32], time1[64];
  std::snprintf(date, sizeof date, "%04d/%02d/%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  std::snprintf(date1, sizeof date1, "%04d年%02d月%02d日", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  std::snprintf(time1, sizeof time1, "%02d時%02d分%02d秒", t.tm_hour, t.tm_min, t.tm_sec);
  std::vector<std::pair<std::string, std::string>> vars = {
      {"~ReceivedPagerMessage~", v.message}, {"~date~", date},          {"~date1~", date1},
      {"~time~", time},                      {"~time1~", time1},        {"~ReceivedPBcode~", v.code},
  };
  if (v.password.size() >= 4) vars.emplace_back("~PBpassword~", maskPassword ? "****" : v.password);
  if (!v.calling.empty()) vars.emplace_back("~TelphoneCurrentNumber~", v.calling);
  if (!v.callingPadded.empty()) vars.emplace_back("~TelphoneCurrentNumber1~", v.callingPadded);
  vars.emplace_back("~CalledNumber~", v.called);
  if (!v.convCalling.empty()) vars.emplace_back("~ConvertCallingNumber~", v.convCalling);
  if (!v.convCalled.empty()) vars.emplace_back("~ConvertCalledNumber~", v.convCalled);
  return vars;
}

std::vector<std::string> BuildCommand(const std::string& entry, const CallValues& v, bool maskPassword) {
  korv::helpers::CKorvTokenArray items(entry, ',');
  const auto vars = Variables(v, maskPassword);
  // The program: only the time of the call may fill it.
  std::vector<std::pair<std::string, std::string>> clock;
  for (const auto& p : vars)
    if (p.first == "~date~" || p.first == "~date1~" || p.first == "~time~" || p.first == "~time1~") clock.push_back(p);
  std::vector<std::string> argv;
  const std::string program = Fill(items.At(0), clock);
  if (program.empty()) return argv;
  argv.push_back(program);
  if (items.size() > 1)
    for (const auto& word : korv::SplitCommandWords(items.At(1))) argv.push_back(Fill(word, vars));
  return argv;
}

std::string CommandText(const std::vector<std::string>& argv) {
  std::string s;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i) s += ' ';
    if (i == 0 || argv[i].find_first_of(" \"") != std::string::npos) {
      s += '"';
      for (char c : argv[i]) s += c == '"' ? std::string("\"\"") : std::string(1, c);
      s += '"';
    } else {
      s += argv[i];
    }
  }
  return s;
}

}  // namespace korv::pbdetect
