// Values taken from detected text files: extraction, the value file and
// the notification time read from a value.
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "internal.h"
#include "korv/codec.h"
#include "korv/codecforms.h"
#include "korvhelpers/tempfile.h"

namespace korv::filemon {

using helpers::CKorvMsgVar;

namespace {
constexpr size_t kValueMax = 256;
constexpr std::string_view kWideBlank = "\u3000";
}  // namespace

void CKorvFileStatus::AttachMonValues(const std::vector<CKorvMonValue>& definitions) {
  values = definitions;
  for (auto& v : values) {
    v.value.clear();
    v.found = false;
  }
}

bool CKorvFileStatus::ExtractMonValue(const CKorvFMonGroup& group) {
  static const char* op = "CKorvFileStatus::ExtractMonValue";
  if (values.empty()) return true;
  detail::HitFile file;
  std::string copy;
  if (!detail::OpenHitFile(path, op, group, file, copy)) return false;
  std::string line;
  size_t left = values.size();
  while (left > 0 && file.ReadLine(line)) {
    for (auto& v : values) {
      if (v.found || v.key.empty()) continue;
      const size_t at = line.find(v.key);
      if (at == std::string::npos) continue;
      v.found = true;
      --left;
      std::string value = line.substr(at + v.key.size());
      if (v.endType == 1) {
        size_t cut = value.find(' ');
        const size_t wide = value.find(kWideBlank);
        if (wide < cut) cut = wide;
        if (cut != std::string::npos) value.resize(cut);
      } else {
        const size_t cut = value.find(v.endText);
        if (cut != std::string::npos) value.resize(cut);
      }
      // At most 256 stored bytes, never half a double-byte character.
      value = codec::HeadForCp932(value, kValueMax);
      v.value = value;
    }
  }
  bool ok = true;
  if (file.Failed()) {
    group.Context().Debug("[%s] File[%s] I/O error! code=%d", op, path.c_str(), file.Error());
    ok = false;
  }
  file.Close();
  detail::DeleteHitCopy(op, group, copy);
  return ok;
}

bool CKorvFileStatus::AddValueVariables(helpers::CKorvMsgVarArray& vars) const {
  bool any = false;
  for (const auto& v : values) {
    if (!v.found) continue;
    vars.Add(std::make_unique<CKorvMsgVar>(v.name, v.value));
    any = true;
  }
  return any;
}

std::string CKorvFileStatus::MakeArbitraryVarFile(const std::string& folder, const CKorvFMonGroup& group) const {
  static const char* op = "CKorvFileStatus::MakeArbitraryVarFile";
  if (values.empty()) return {};
  std::string file;
  try {
    file = helpers::CreateUniqueTempFile(folder, "", ".tmp", "TFM");
    std::string text;
    for (const auto& v : values)
      if (v.found) text += v.name + "=" + v.value + "\n";
    helpers::WriteMessageFile(file, text);
  } catch (const helpers::CKorvFileException& e) {
    group.Context().Debug("[%s] CFileException! error. code=%d", op, e.m_lOsError);
    if (!file.empty()) ::unlink(file.c_str());
    return {};
  }
  return file;
}

// ---- dates ----

namespace {

// Matches text against a form of numbers ('#') and literal texts; numbers
// are one or more ASCII digits.
bool MatchForm(std::string_view text, const std::vector<std::string_view>& form, std::vector<int>& numbers) {
  numbers.clear();
  size_t i = 0;
  for (std::string_view piece : form) {
    if (piece == "#") {
      size_t j = i;
      long n = 0;
      while (j < text.size() && text[j] >= '0' && text[j] <= '9' && j - i < 9) n = n * 10 + (text[j++] - '0');
      if (j == i || (j < text.size() && text[j] >= '0' && text[j] <= '9')) return false;
      numbers.push_back(static_cast<int>(n));
      i = j;
    } else {
      if (text.substr(i, piece.size()) != piece) return false;
      i += piece.size();
    }
  }
  return i == text.size();
}

}  // namespace

bool ParseDateString(const std::string& text, std::tm& out, const CKorvFMonGroup* group) {
  std::vector<std::string> parts;
  for (size_t i = 0; i < text.size();) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size()) break;
    size_t j = text.find(' ', i);
    if (j == std::string::npos) j = text.size();
    parts.push_back(text.substr(i, j - i));
    i = j;
  }
  if (parts.empty() || parts.size() > 2) return false;
  if (codec::Cp932Size(parts[0]) > 14) return false;
  if (parts.size() == 2 && codec::Cp932Size(parts[1]) > 8) return false;

  int year = -1, month = -1, day = -1, hour = -1, minute = -1;
  std::vector<int> n;
  bool japanese = false;
  if (MatchForm(parts[0], {"#", "/", "#", "/", "#"}, n)) {
    year = n[0], month = n[1], day = n[2];
  } else if (MatchForm(parts[0], {"#", "年", "#", "月", "#", "日"}, n)) {
    year = n[0], month = n[1], day = n[2], japanese = true;
  } else if (MatchForm(parts[0], {"#", "/", "#"}, n)) {
    month = n[0], day = n[1];
  } else if (MatchForm(parts[0], {"#", "月", "#", "日"}, n)) {
    month = n[0], day = n[1], japanese = true;
  } else {
    return false;
  }
  if (parts.size() == 2) {
    const std::string_view t = parts[1];
    if (!japanese && MatchForm(t, {"#", ":", "#"}, n)) {
      hour = n[0], minute = n[1];
    } else if (!japanese && MatchForm(t, {"#"}, n)) {
      hour = n[0];
    } else if (japanese && MatchForm(t, {"#", "時", "#", "分"}, n)) {
      hour = n[0], minute = n[1];
    } else if (japanese && MatchForm(t, {"#", "時"}, n)) {
      hour = n[0];
    } else {
      return false;
    }
  }
  std::tm t{};
  const std::time_t now = std::time(nullptr);
  localtime_r(&now, &t);
  std::tm want{};
  want.tm_year = (year >= 0 ? year : t.tm_year + 1900) - 1900;
  want.tm_mon = month - 1;
  want.tm_mday = day;
  want.tm_hour = hour >= 0 ? hour : 0;
  want.tm_min = minute >= 0 ? minute : 0;
  want.tm_sec = 0;
  want.tm_isdst = -1;
  std::tm norm = want;
  if (std::mktime(&norm) == static_cast<std::time_t>(-1)) return false;
  if (norm.tm_year != want.tm_year || norm.tm_mon != want.tm_mon || norm.tm_mday != want.tm_mday ||
      norm.tm_hour != want.tm_hour || norm.tm_min != want.tm_min)
    return false;
  if (group)
    group->Log("Parse result = %04d/%02d/%02d %02d:%02d", year, month, day, hour,
                                           minute);
  out = norm;
  return true;
}

bool CKorvFMonGroup::GetMatchValMon(const std::vector<CKorvMonValue>& vals, std::string& timeText) const {
  const auto* self = this;
  const CKorvMonValue* pick = nullptr;
  for (const auto& v : vals)
    if (v.key == m_strExtNotifyVal) {
      pick = &v;
      break;
    }
  if (!pick) {
    self->Log("GetMatchValMon(%s) not found", m_strExtNotifyVal.c_str());
    return false;
  }
  if (!pick->found) return false;
  self->Log("GetMatchValMon(%s) found value. str=\"%s\"", m_strExtNotifyVal.c_str(), pick->value.c_str());
  std::tm t{};
  if (!ParseDateString(pick->value, t, this)) {
    self->Log("ParseDateString(\"%s\") error.", pick->value.c_str());
    return false;
  }
  if (m_nExtNotifyType == 2) {
    const int amount = m_nExtNotifyUnitType != 0 ? m_nExtNotifyInterval : -m_nExtNotifyInterval;
    if (m_nExtNotifyUnit == 1)
      t.tm_hour += amount;
    else
      t.tm_min += amount;
    t.tm_isdst = -1;
    std::mktime(&t);
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d/%02d/%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min);
  timeText = buf;
  return true;
}

}  // namespace korv::filemon
