/*
 * Decodes record files with the iconv program and splits CSV text into rows, so that tests read
 * the files by other means than the code that wrote them. The decoders hand back UTF-8 text, which
 * ParseCsv can take; a failure at either stage is nullopt. Scratch files are made beside the
 * input, so its folder must be writable.
 */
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
// scratch is overwritten and later removed, so it must not be the record file itself.
std::optional<std::string> Iconv(const std::string& bytes, const char* from, const std::filesystem::path& scratch) {
  korv::test::WriteFileBytes(scratch, bytes);
  const auto out = scratch.string() + ".utf8";
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::ToFile(out);
  auto p = korv::Process::Spawn({"iconv", "-f", from, "-t", "UTF-8", scratch.string()}, o);
  if (!p) return std::nullopt;
  auto st = p->Wait(30000);
  // Read and cleaned up before the status is looked at, so a failed conversion leaves neither file
  // behind.
  std::string text = korv::test::ReadFileBytes(out);
  std::filesystem::remove(out);
  std::filesystem::remove(scratch);
  if (!st || !st->Exited() || st->code != 0) return std::nullopt;
  return text;
}
}  // namespace

std::optional<std::string> DecodeWholeWithIconv(const std::filesystem::path& file, bool* utf8) {
  const std::string raw = korv::test::ReadFileBytes(file);
  const bool marked = raw.rfind("\xEF\xBB\xBF", 0) == 0;
  if (utf8) *utf8 = marked;
  // The leading mark is cut off first, so that a mark found in the result is a second one.
  auto text = Iconv(marked ? raw.substr(3) : raw, marked ? "UTF-8" : "CP932", file.string() + ".whole");
  // A second mark inside is a record in a form of its own.
  if (text && text->find("\xEF\xBB\xBF") != std::string::npos) return std::nullopt;
  return text;
}

std::optional<std::vector<std::vector<std::string>>> ParseCsv(const std::string& t) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  size_t i = 0;
  // Tells an empty field from one that has begun: a quote opens a quoted field only at the start,
  // and in a"b it is plain text.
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
      // An empty line gives a row with one empty field, not a row without fields.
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
