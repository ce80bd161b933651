#include "csvread.h"

#include <cstdio>
#include <memory>

#include "korv/process.h"
#include "korv/test/fixture.h"

namespace korvstats_test {

std::optional<std::string> DecodeCp932WithIconv(const std::filesystem::path& file) {
  const auto out = file.string() + ".utf8";
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::ToFile(out);
  auto p = korv::Process::Spawn({"iconv", "-f", "CP932", "-t", "UTF-8", file.string()}, o);
  if (!p) return std::nullopt;
  auto st = p->Wait(30000);
  if (!st || !st->Exited() || st->code != 0) return std::nullopt;
  std::string text = korv::test::ReadFileBytes(out);
  std::filesystem::remove(out);
  return text;
}

namespace {
std::optional<std::string> Iconv(const std::string& bytes, const char* from, const std::filesystem::path& scratch) {
  korv::test::WriteFileBytes(scratch, bytes);
  const auto out = scratch.string() + ".utf8";
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::ToFile(out);
  auto p = korv::Process::Spawn({"iconv", "-f", from, "-t", "UTF-8", scratch.string()}, o);
  if (!p) return std::nullopt;
  auto st = p->Wait(30000);
  std::string text = korv::test::ReadFileBytes(out);
  std::filesystem::remove(out);
  std::filesystem::remove(scratch);
  if (!st || !st->Exited() || st->code != 0) return std::nullopt;
  return text;
}
}  // namespace

std::optional<std::string> DecodeRecordsWithIconv(const std::filesystem::path& file, size_t* cp932Records) {
  const std::string raw = korv::test::ReadFileBytes(file);
  std::string text;
  size_t cp = 0;
  for (size_t at = 0; at < raw.size();) {
    size_t end = at;
    for (bool quoted = false; end < raw.size();) {
      const char c = raw[end++];
      if (c == '"') quoted = !quoted;
      if (c == '\n' && !quoted) break;
    }
    const std::string record = raw.substr(at, end - at);
    at = end;
    const bool utf8 = record.rfind("\xEF\xBB\xBF", 0) == 0;
    auto one = Iconv(utf8 ? record.substr(3) : record, utf8 ? "UTF-8" : "CP932", file.string() + ".one");
    if (!one) return std::nullopt;
    if (!utf8) ++cp;
    text += *one;
  }
  if (cp932Records) *cp932Records = cp;
  return text;
}

std::optional<std::vector<std::vector<std::string>>> ParseCsv(const std::string& t) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  size_t i = 0;
  bool fieldStarted = false;
  while (i < t.size()) {
    char c = t[i];
    if (!fieldStarted && c == '"') {
      ++i;
      for (;;) {
        if (i >= t.size()) return std::nullopt;
        if (t[i] == '"') {
          if (i + 1 < t.size() && t[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += t[i++];
      }
      if (i < t.size() && t[i] != ',' && t[i] != '\r') return std::nullopt;
      fieldStarted = true;
      continue;
    }
    if (c == ',') {
      row.push_back(field);
      field.clear();
      fieldStarted = false;
      ++i;
    } else if (c == '\r') {
      if (i + 1 >= t.size() || t[i + 1] != '\n') return std::nullopt;
      row.push_back(field);
      rows.push_back(row);
      row.clear();
      field.clear();
      fieldStarted = false;
      i += 2;
    } else if (c == '\n') {
      return std::nullopt;
    } else {
      field += c;
      fieldStarted = true;
      ++i;
    }
  }
  if (fieldStarted || !row.empty()) return std::nullopt;  // last row without CR LF
  return rows;
}

}  // namespace korvstats_test
