// fuzz-libs: korvplatform
// The profile reader on arbitrary file bytes: section and key lists, values
// with small buffers, and the line reader.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "korv/codec.h"
#include "korv/profile.h"

namespace profile = korv::profile;

namespace {
// Every value the reader answers, by (section, key) as the lists name them.
// Names that differ only in letter case are one name to the reader.
using Values = std::map<std::pair<std::string, std::string>, std::string>;
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}
Values AllValues(const std::string& file) {
  Values out;
  for (const std::string& section : profile::SectionNames(file))
    for (const std::string& key : profile::KeyNames(file, section))
      out.emplace(std::make_pair(Lower(section), Lower(key)), profile::ReadString(file, section, key, "\x01none"));
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint32_t buf = data[0] % 64;  // includes the sizes 0, 1 and 2
  const std::string file = (korv::fuzz::Scratch() / "profile.ini").string();
  korv::fuzz::WriteFile(file, data + 1, size - 1);
  // What the reader gives is UTF-8, whatever the file holds: a byte that is
  // no character in the file's form (after its byte-order mark, or in CP932)
  // is read as U+FFFD, never as it stands.

  profile::NameList sections = profile::GetNames(file, std::nullopt, buf);
  if (buf >= 2) KORV_FUZZ_CHECK(sections.length <= buf - 2 || (!sections.cut && sections.length < buf));
  const std::vector<std::string> all = profile::SectionNames(file);
  size_t n = 0;
  for (const std::string& section : all) {
    if (++n > 8) break;
    KORV_FUZZ_CHECK(korv::codec::IsValidUtf8(section));
    profile::GetNames(file, section, buf);
    size_t k = 0;
    for (const std::string& key : profile::KeyNames(file, section)) {
      if (++k > 8) break;
      profile::ProfileRead r = profile::GetString(file, section, key, "def", buf);
      KORV_FUZZ_CHECK(korv::codec::IsValidUtf8(r.text));
      if (buf > 0) KORV_FUZZ_CHECK(r.length < buf);
      profile::ReadInt(file, section, key, 7);
      profile::ReadString(file, section, key, "");
    }
  }
  profile::GetString(file, std::nullopt, std::nullopt, "", buf);
  profile::FileLines lines = profile::ReadLines(file);
  for (const std::string& line : lines.lines) KORV_FUZZ_CHECK(korv::codec::IsValidUtf8(line));

  // Writing one value changes that value and nothing else the file holds.
  const Values before = AllValues(file);
  if (before.empty()) return 0;
  const auto& [target, old] = *std::next(before.begin(), data[0] % before.size());
  if (!profile::WriteString(file, target.first, target.second, "written")) return 0;
  Values expect = before;
  expect[target] = "written";
  const Values after = AllValues(file);
  if (after != expect) {
    std::fprintf(stderr, "[%s] %s: \"%s\" written\n", target.first.c_str(), target.second.c_str(), old.c_str());
    for (const auto& [k, v] : after) std::fprintf(stderr, "  after [%s] %s = %s\n", k.first.c_str(), k.second.c_str(), v.c_str());
  }
  KORV_FUZZ_CHECK(after == expect);
  return 0;
}
