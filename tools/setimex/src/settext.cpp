// Registry information, messages, columns, the file reader and the
// calendar and schedule sections of the settings text file.
#include "settext.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "clibutil/qu.h"
#include "clibutil/splitcstring.h"
#include "internal.h"
#include "korv/codec.h"
#include "korv/registry.h"
#include "korvdat.h"
#include "xferlog.h"

namespace korv::setimex {

namespace {
std::string Root(const char* sub) { return std::string(korv::reg::kProductRoot) + "\\" + sub; }
constexpr std::string_view kMarker = "~$~%~@~&";

std::string VFormat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  std::vsnprintf(out.data(), out.size() + 1, format, args);
  return out;
}
}  // namespace

ProductRegistryInfo& Info() {
  static ProductRegistryInfo info;
  return info;
}

bool ProductRegistryInfo::Read() {
  using korv::reg::Key;
  using korv::reg::Status;
  *this = ProductRegistryInfo{};
  std::unique_ptr<Key> k;
  if (Key::Open(Root("ProductsInfo"), k) == Status::Ok) {
    std::string v;
    if (k->GetString("VersionNumber", v) != Status::Ok) return false;
    const size_t slash = v.find('/');
    versionMain = v.substr(0, slash);
    if (slash != std::string::npos) versionSub = v.substr(slash + 1);
  }
  if (Key::Open(Root("Setting"), k) != Status::Ok || k->GetString("Admin User Name", adminName) != Status::Ok)
    return false;
  if (Key::Open(Root("0100\\PathName"), k) != Status::Ok || k->GetString("PATH00", installDir) != Status::Ok)
    return false;
  if (Key::Open(Root("ProductsInfo"), k) != Status::Ok || k->GetDword("ProductModel", productModel) != Status::Ok)
    return false;
  bool ok = true;
  if (Key::Open(Root("Setting\\PokeBell"), k) == Status::Ok)
    pagerCompanies = k->SubKeys();
  else
    ok = false;
  if (Key::Open(Root("Setting"), k) != Status::Ok || k->GetString("DefaultGroup", defaultGroup) != Status::Ok)
    return false;
  return ok;
}

uint32_t ReadSettingDword(const char* name, uint32_t def) {
  std::unique_ptr<korv::reg::Key> k;
  uint32_t v = 0;
  if (korv::reg::Key::Open(Root("Setting"), k) != korv::reg::Status::Ok || k->GetDword(name, v) != korv::reg::Status::Ok)
    return def;
  return v;
}

uint32_t ReadBoardModel() {
  std::unique_ptr<korv::reg::Key> k;
  uint32_t v = 0;
  if (korv::reg::Key::Open(Root("Setting\\DisplayBoard"), k) != korv::reg::Status::Ok ||
      k->GetDword("BoardModel", v) != korv::reg::Status::Ok)
    return 1;
  return v;
}

std::string EditionToken(uint32_t model) {
  switch (model) {
    case 1: return "ZV";
    case 2: return "DWR";
    case 4: return "KTB";
    case 12: return "QX";
    default: return "";
  }
}

void Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = VFormat(format, args);
  va_end(args);
  KORImExLogOut("%s", text.c_str());
}

void LogAndCopy(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = VFormat(format, args);
  va_end(args);
  KORImExLogOut("%s", text.c_str());
  if (!buffer) return;
  const size_t n = korv::codec::CutUtf8(text, 1023);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

void ClearBuffer(char* buffer) {
  if (buffer) buffer[0] = '\0';
}

void CopyToBuffer(char* buffer, const std::string& text) {
  if (!buffer) return;
  const size_t n = korv::codec::CutUtf8(text, 1023);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = VFormat(format, args);
  va_end(args);
  return text;
}

bool ReportServiceCopies(const korv::exim::ServiceOutcome& outcome, char* message) {
  if (!outcome.failed.empty()) {
    LogAndCopy(message, "1029-E: %s", korv::exim::ServiceCopyFailureText(outcome).c_str());
    return false;
  }
  if (outcome.waits && outcome.running) LogAndCopy(message, "1028-I: %s", std::string(kServiceRestartNote).c_str());
  return true;
}

std::string Trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

bool EqNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::vector<std::string> SplitRecordLine(std::string_view line) {
  std::vector<std::string> cols;
  size_t i = 0;
  const size_t n = line.size();
  while (i < n) {
    std::string col;
    if (line[i] == '"') {
      size_t k = i + 1;
      bool closed = false;
      while (k < n) {
        if (line[k] == '"') {
          if (k + 1 < n && line[k + 1] == '"') {
            col += "\"\"";
            k += 2;
            continue;
          }
          if (k + 1 == n) {
            i = n;
            closed = true;
            break;
          }
          if (line[k + 1] == ',') {
            i = k + 2;
            closed = true;
            break;
          }
        }
        col += line[k++];
      }
      if (!closed) i = n;
    } else {
      size_t c = line.find(',', i);
      if (c == std::string_view::npos) c = n;
      col = std::string(line.substr(i, c - i));
      i = c + 1;
    }
    std::string out;
    for (size_t p = 0; p < col.size(); ++p) {
      out += col[p];
      if (col[p] == '"' && p + 1 < col.size() && col[p + 1] == '"') ++p;
    }
    cols.push_back(std::move(out));
  }
  return cols;
}

std::vector<std::string> SplitC(std::string_view text) {
  std::vector<std::string> out;
  clibutil::SplitCString(out, text, ',');
  return out;
}

int CountColumns(std::string_view text) {
  const auto cols = SplitC(text);
  for (size_t i = cols.size(); i > 0; --i)
    if (!cols[i - 1].empty()) return static_cast<int>(i);
  return 0;
}

std::string JoinCString(const std::vector<std::string>& cols) {
  std::string out;
  for (size_t i = 0; i < cols.size(); ++i) {
    if (i) out += ',';
    const std::string& c = cols[i];
    if (c.find_first_of(", \"") == std::string::npos) {
      out += c;
      continue;
    }
    out += '"';
    for (char ch : c) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    out += '"';
  }
  return out;
}

std::string JoinRecordLine(const std::vector<std::string>& cols) {
  std::string out;
  for (size_t i = 0; i < cols.size(); ++i) {
    if (i) out += ',';
    std::string c;
    for (char ch : cols[i]) c += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    if (c.find_first_of(",\"") != std::string::npos) c = "\"" + c + "\"";
    out += c;
  }
  return out;
}

bool ReadSettingsTextFile(const std::string& path, std::vector<std::string>& lines) {
  lines.clear();
  std::string raw;
  EximContext dummy;
  if (int32_t rc = korv::exim::ReadImportFile(&dummy, path.c_str(), raw)) {
    if (rc == 1005 || rc == 1009)
      Log("1018-E: ファイル%sのオープンに失敗しました。", path.c_str());
    else
      Log("1019-E: ファイル処理でエラーが発生しました。エラーコード:%d。", 1);
    return false;
  }
  std::string text;
  // What the exports write, and what a spreadsheet or editor saves.
  if (!korv::exim::ImportFileText(raw, text)) {
    Log("1019-E: ファイル処理でエラーが発生しました。エラーコード:%d。", 6);
    return false;
  }
  const char* p = text.c_str();
  const char* end = p + text.size();
  while (p && p < end) {
    const char* next = QU_NextLineEx(p, end);
    const char* stop = next ? next : end;
    while (stop > p && (stop[-1] == '\n' || stop[-1] == '\r')) --stop;
    std::string line(p, stop);
    const auto cols = SplitRecordLine(line);
    if (!(cols.size() >= 1 && Trim(cols[0]).rfind(';', 0) == 0)) lines.push_back(std::move(line));
    p = next;
  }
  return true;
}

int FileKindOf(const std::vector<std::string>& lines) {
  if (lines.empty()) return -1;
  const auto cols = SplitRecordLine(lines.front());
  if (cols.size() < 5) return -1;
  if (EqNoCase(cols[3], "f_user")) return 0;
  if (EqNoCase(cols[3], "f_net")) return 1;
  if (EqNoCase(cols[3], "f_netgrp")) return 2;
  return -1;
}

std::string HeadLine(const char* kind) {
  const ProductRegistryInfo& i = Info();
  return JoinCString({EditionToken(i.productModel), "'" + i.versionMain, i.versionSub, kind, "Windows"});
}

bool DecodeMarkedValue(const std::string& v, std::string& out) {
  out.clear();
  if (v.compare(0, kMarker.size(), kMarker) != 0) {
    out = v;
    return true;
  }
  return korv::exim::DecodeTransferPassword(v, out, 1023) == 0;
}

static bool IsSectionLine(const std::string& line) {
  const auto cols = SplitRecordLine(line);
  if (cols.empty()) return false;
  const std::string f = Trim(cols[0]);
  return !f.empty() && f.front() == '[' && f.back() == ']';
}

bool FindSection(const std::vector<std::string>& lines, const std::string& head, const std::string& display,
                 std::vector<std::string>& body) {
  body.clear();
  bool found = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto cols = SplitRecordLine(lines[i]);
    if (cols.empty() || !EqNoCase(Trim(cols[0]), head)) continue;
    if (found) {
      Log("1013-W: %sの情報はファイル内に複数存在しています。最初の情報を読み取りの対象とします。", display.c_str());
      break;
    }
    found = true;
    for (size_t j = i + 1; j < lines.size() && !IsSectionLine(lines[j]); ++j) body.push_back(lines[j]);
  }
  return found;
}

// ---- calendar -----------------------------------------------------------------

void CalendarSection::ReadFromText(const std::vector<std::string>& lines, int& found) {
  std::vector<std::string> body;
  found = 0;
  if (!FindSection(lines, head_, display_ + "のカレンダー情報", body)) {
    Log("1014-W: %sのカレンダーは「有」になっていますが、ファイル内に情報が存在しません。無し扱いでインポートします。",
        display_.c_str());
    return;
  }
  found = 1;
  week_.clear();
  days_.clear();
  std::vector<std::string> dates;
  bool weekSeen = false;
  for (const auto& line : body) {
    const auto cols = SplitRecordLine(line);
    if (cols.empty()) continue;
    const std::string kind = Trim(cols[0]);
    if (EqNoCase(kind, "weekdef")) {
      if (weekSeen) {
        Log("1013-W: %sの情報はファイル内に複数存在しています。最初の情報を読み取りの対象とします。",
            (display_ + "の週間定義").c_str());
        continue;
      }
      weekSeen = true;
      week_ = line;
    } else if (EqNoCase(kind, "daydef")) {
      const std::string date = cols.size() >= 3 ? Trim(cols[1]) : "";
      bool dup = false;
      for (const auto& d : dates)
        if (!date.empty() && EqNoCase(d, date)) dup = true;
      if (dup) {
        Log("1013-W: %sの情報はファイル内に複数存在しています。最初の情報を読み取りの対象とします。",
            (display_ + "の、日付け指定が" + date).c_str());
        continue;
      }
      dates.push_back(date);
      days_.push_back(line);
    }
  }
  if (!weekSeen) week_ = "weekdef,休日,平日,平日,平日,平日,平日,平日";
}

bool CalendarSection::Validate() const {
  const char* d = display_.c_str();
  if (CountColumns(week_) != 8) {
    Log("1017-E: データ指定エラー。%sのカレンダー、週間定義のカンマテキスト項目数が８項目ではありません。", d);
    return false;
  }
  const auto w = SplitC(week_);
  for (size_t i = 1; i < 8; ++i) {
    const std::string v = i < w.size() ? Trim(w[i]) : "";
    if (v != "平日" && v != "休日") {
      Log("1017-E: データ指定エラー。%sのカレンダー、週間定義に\"休日\",\"平日\"以外の指定がされているものがあります。", d);
      return false;
    }
  }
  for (const auto& line : days_) {
    if (CountColumns(line) != 3) {
      Log("1017-E: データ指定エラー。%sのカレンダー、日時定義のカンマテキスト項目数が３項目ではないものがあります。", d);
      return false;
    }
    const auto c = SplitC(line);
    const std::string date = Trim(c[1]);
    if (date.size() != 8) {
      Log("1017-E: データ指定エラー。%sのカレンダーの日付けで８桁で指定されていないものがあります。", d);
      return false;
    }
    if (date.find_first_not_of("0123456789") != std::string::npos) {
      Log("1017-E: データ指定エラー。%sのカレンダーで日時指定に数字以外の文字が含まれています。", d);
      return false;
    }
    const int y = std::stoi(date.substr(0, 4)), m = std::stoi(date.substr(4, 2)), day = std::stoi(date.substr(6, 2));
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    const int max = m >= 1 && m <= 12 ? kDays[m - 1] + (m == 2 && leap ? 1 : 0) : 0;
    if (day < 1 || day > max) {
      Log("1017-E: データ指定エラー。%sのカレンダーの日時指定で%d年%d月%d日は不正な日付けです。", d, y, m, day);
      return false;
    }
    const std::string k = Trim(c[2]);
    if (k != "平日" && k != "休日") {
      Log("1017-E: データ指定エラー。%sのカレンダー、日時定義に平日・休日以外の指定がされているものがあります。", d);
      return false;
    }
  }
  return true;
}

korv::exim::Calendar CalendarSection::ToValues() const {
  korv::exim::Calendar cal;
  const auto w = SplitRecordLine(week_);
  for (size_t i = 1; i < 8; ++i) cal.dayOfWeek[i - 1] = i < w.size() && Trim(w[i]) == "休日" ? 1 : 0;
  for (const auto& line : days_) {
    const auto c = SplitRecordLine(line);
    if (c.size() < 3) continue;
    cal.days[std::stoi(Trim(c[1]))] = Trim(c[2]) == "休日" ? 1 : 0;
  }
  return cal;
}

void CalendarSection::FromValues(const korv::exim::Calendar& c) {
  std::vector<std::string> w{"weekdef"};
  for (int v : c.dayOfWeek) w.push_back(v == 1 ? "休日" : "平日");
  week_ = JoinCString(w);
  days_.clear();
  for (auto [date, kind] : c.days) days_.push_back(JoinCString({"daydef", std::to_string(date), kind == 1 ? "休日" : "平日"}));
}

void CalendarSection::SetDefault() { FromValues(korv::exim::Calendar{}); }

std::string CalendarSection::Text() const {
  std::string t = (first_.empty() ? head_ : first_) + "\n;週間定義情報（曜日ごとの休日・平日指定）\n;,日曜日,月曜日,火曜日,水曜日,木曜日,金曜日,土曜日\n" + week_ + "\n";
  if (!days_.empty()) {
    t += ";\n;日時定義情報（特定日の休日・平日指定）\n;,日付,休日or平日\n";
    for (const auto& d : days_) t += d + "\n";
  }
  return t;
}

// ---- schedule -----------------------------------------------------------------

namespace {
// Row index of an hour label (0..47), -1 when it is no label, -2 when it
// looks like one but is not valid.
int HourRow(const std::string& col) {
  char digits[64];
  if (QU_Mb_ToHalfWidthDigits(Trim(col).c_str(), QU_CODE_UTF8, digits, sizeof digits) != 0) return -1;
  const std::string s = digits;
  int base = -1;
  if (s.rfind("平日", 0) == 0) base = 0;
  if (s.rfind("休日", 0) == 0) base = 24;
  const std::string hour = "時";
  if (base < 0) return -1;
  const size_t at = s.find(hour);
  if (at == std::string::npos || at + hour.size() != s.size()) return -1;
  const std::string num = s.substr(6, at - 6);
  if (num.empty() || num.find_first_not_of("0123456789") != std::string::npos || num.size() > 2) return -2;
  const int h = std::stoi(num);
  return h > 23 ? -2 : base + h;
}
}  // namespace

bool ScheduleSection::ReadFromText(const std::vector<std::string>& lines, int& found) {
  std::vector<std::string> body;
  found = 0;
  if (!FindSection(lines, head_, display_ + "のスケジュール情報", body)) {
    Log("1015-W: %sのスケジュールは「有」になっていますが、ファイル内に情報が存在しません。無し扱いでインポートします。",
        display_.c_str());
    return true;
  }
  found = 1;
  std::vector<int> count(48, 0);
  for (const auto& line : body) {
    const auto cols = SplitRecordLine(line);
    if (cols.empty()) continue;
    const int row = HourRow(cols[0]);
    if (row == -2) {
      Log("1017-E: データ指定エラー。%sのスケジュール指定で%sは不正な指定です", display_.c_str(), cols[0].c_str());
      return false;
    }
    if (row < 0) continue;
    if (count[row]++ == 0) {
      rows_[row] = line;
      taken_[row] = true;
    }
  }
  for (int r = 0; r < 48; ++r) {
    if (count[r] > 1)
      Log("1013-W: %sの情報はファイル内に複数存在しています。最初の情報を読み取りの対象とします。",
          (display_ + "のスケジュール、" + (r < 24 ? "平日" : "休日") + std::to_string(r % 24) + "時").c_str());
    if (!taken_[r]) {
      rows_[r] = std::string(r < 24 ? "平日" : "休日") + std::to_string(r % 24) + "時";
      for (int m = 0; m < (column_ >= 0 ? 1 : 12); ++m) rows_[r] += ",○";
      taken_[r] = true;
    }
  }
  return true;
}

bool ScheduleSection::Validate() const {
  for (int r = 0; r < 48; ++r) {
    if (!taken_[r]) {
      Log("1017-E: データ指定エラー。スケジュール、平日定義・休日定義の合計が48時間ではありません。");
      return false;
    }
  }
  for (int r = 0; r < 48; ++r) {
    const std::string label = std::string(r < 24 ? "平日" : "休日") + std::to_string(r % 24) + "時";
    if (column_ >= 0 && CountColumns(rows_[r]) > 2) {
      Log("1017-E: データ指定エラー。%sのスケジュール、%sの定義の項目数が2個ではありません。", display_.c_str(), label.c_str());
      return false;
    }
    if (CountColumns(rows_[r]) > 14) {
      Log("1017-E: データ指定エラー。%sのスケジュール、%sの定義の項目数が不正です。", display_.c_str(), label.c_str());
      return false;
    }
    const auto c = SplitC(rows_[r]);
    for (size_t i = 1; i < c.size(); ++i)
      if (c[i] != "○" && c[i] != "×" && !c[i].empty()) {
        Log("1017-E: データ指定エラー。%sスケジュール、各メディアの使用可、使用不可の指定で、○、×以外の指定がされているものがあります。",
            display_.c_str());
        return false;
      }
  }
  return true;
}

korv::exim::Schedule ScheduleSection::ToValues() const {
  korv::exim::Schedule s;
  for (int r = 0; r < 48; ++r) {
    const auto c = SplitC(rows_[r]);
    auto& row = (r < 24 ? s.weekday : s.holiday)[r % 24];
    for (int m = 0; m < korv::exim::kScheduleColumns; ++m) row[m] = m + 1 < static_cast<int>(c.size()) && c[m + 1] == "×" ? 1 : 0;
    if (column_ >= 0) {
      row.fill(0);
      row[column_] = c.size() > 1 && c[1] == "×" ? 1 : 0;
    }
  }
  return s;
}

void ScheduleSection::FromValues(const korv::exim::Schedule& s) {
  for (int r = 0; r < 48; ++r) {
    std::vector<std::string> cols{std::string(r < 24 ? "平日" : "休日") + std::to_string(r % 24) + "時"};
    const auto& values = (r < 24 ? s.weekday : s.holiday)[r % 24];
    if (column_ >= 0)
      cols.push_back(values[column_] == 1 ? "×" : "○");
    else
      for (int v : values) cols.push_back(v == 1 ? "×" : "○");
    rows_[r] = JoinCString(cols);
    taken_[r] = true;
  }
}

void ScheduleSection::SetDefault() { FromValues(korv::exim::Schedule{}); }

std::string ScheduleSection::Text() const {
  if (column_ >= 0) {
    std::string t = first_ + "\n;スケジュール(○…使用可 ×…使用不可)\n;," + title_ + "\n";
    for (const auto& r : rows_) t += r + "\n";
    return t;
  }
  std::string t = head_ + "\n;スケジュール(○…使用可 ×…使用不可)\n"
                          ";,電話１,電話２,電話３,電話４,SMS,メール,FAX,コマンド,エージェント,パトランプ,Web通知メディア,表示ボード\n";
  for (const auto& r : rows_) t += r + "\n";
  return t;
}

}  // namespace korv::setimex
