// fuzz-libs: korvfilemon
// Texts of a detected file as the file monitor reads them: a monitored
// value taken as a date, and a folder entry's name pattern against a name
// (input split at the first line break).
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "korvfilemon/filemon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::tm t{};
  if (korv::filemon::ParseDateString(text, t)) {
    KORV_FUZZ_CHECK(t.tm_mon >= 0 && t.tm_mon <= 11);
    KORV_FUZZ_CHECK(t.tm_mday >= 1 && t.tm_mday <= 31);
    KORV_FUZZ_CHECK(t.tm_hour >= 0 && t.tm_hour <= 23);
    KORV_FUZZ_CHECK(t.tm_min >= 0 && t.tm_min <= 59);
  }
  const std::string_view all(text);
  const size_t nl = all.find('\n');
  const std::string_view pattern = all.substr(0, nl);
  const std::string_view name = nl == std::string_view::npos ? std::string_view() : all.substr(nl + 1);
  const bool hit = korv::filemon::MatchPattern(pattern, name);
  if (pattern == "*" || pattern == "*.*") KORV_FUZZ_CHECK(hit);
  KORV_FUZZ_CHECK(korv::filemon::MatchPattern("*", name));
  return 0;
}
