// fuzz-libs: korvclasslib
// The class library's in-memory INI reader and comma-text splitting.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "korvdat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Comma text: what splits joins and splits back to the same fields, but
  // for an empty last field, which a comma at the end does not make.
  const std::vector<std::string> fields = KorvSplitCommaText(text);
  std::vector<std::string> expect = fields;
  if (expect.size() > 1 && expect.back().empty()) expect.pop_back();
  KORV_FUZZ_CHECK(KorvSplitCommaText(KorvCommaText(fields)) == expect);
  int number = 0;
  KorvTryStrToInt(text, number);

  const std::string file = (korv::fuzz::Scratch() / "mem.ini").string();
  korv::fuzz::WriteFile(file, data, size);
  try {
    TKorvMemIniFile ini(file, (size & 1) != 0);
    std::vector<std::string> sections;
    ini.ReadSections(sections);
    size_t s = 0;
    for (const std::string& section : sections) {
      if (++s > 8) break;
      std::vector<std::string> keys;
      ini.ReadSection(section, keys);
      size_t k = 0;
      for (const std::string& key : keys) {
        if (++k > 8) break;
        ini.ReadString(section, key, "");
        ini.ReadInteger(section, key, 0);
        ini.ReadBool(section, key, false);
      }
    }
  } catch (const std::exception&) {
    // A file it cannot read is reported by an exception: that is fine.
  }
  for (const std::string& line : korv::fuzz::Pieces(data, size, "\n")) {
    std::string key, value;
    TKorvMemIniFile::SplitLine(line, key, value);
    KORV_FUZZ_CHECK(key.size() + value.size() <= line.size());
  }
  return 0;
}
