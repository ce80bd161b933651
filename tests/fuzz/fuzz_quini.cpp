// fuzz-libs: korvclibutil
// INI documents of the service side loaded from arbitrary file bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "clibutil/qu.h"
#include "fuzz_support.h"
#include "korv/codec.h"

namespace {
struct Seen {
  std::vector<std::string> sections;
};
// A call without a key is taken as naming a section. Only the first 8 are kept, which bounds the
// work of one run.
int Collect(const char* section, const char* key, const char* value, const char*, void* ctx) {
  auto* seen = static_cast<Seen*>(ctx);
  if (!key && section && seen->sections.size() < 8) seen->sections.emplace_back(section);
  if (key) KORV_FUZZ_CHECK(value != nullptr);
  return 0;
}
// Every entry of the document (map order is not kept through a save).
using Entries = std::set<std::tuple<std::string, std::string, std::string>>;
// Calls without a key are skipped, since a null cannot become a std::string. A section without
// entries therefore plays no part in the comparison.
int AddEntry(const char* section, const char* key, const char* value, const char*, void* ctx) {
  if (key) static_cast<Entries*>(ctx)->insert({section, key, value});
  return 0;
}
// Being a set, the result ignores order and counts identical entries once; one key with two
// different values still gives two elements.
Entries AllEntries(const QU_INI* ini) {
  Entries out;
  QU_Ini_Enum(ini, AddEntry, &out);
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // From 1 to 24 bytes: a first byte of 30 gives 7. Size 1 has room for the terminator only.
  const size_t keyBuf = 1 + data[0] % 24;
  const std::string file = (korv::fuzz::Scratch() / "doc.ini").string();
  korv::fuzz::WriteFile(file, data + 1, size - 1);
  QU_INI* ini = QU_Ini_Create();
  if (!ini) return 0;
  if (QU_Ini_LoadFromFile(ini, file.c_str()) == 0) {
    Seen seen;
    QU_Ini_Enum(ini, Collect, &seen);
    for (const std::string& section : seen.sections) {
      if (QU_Ini_SelectSection(ini, section.c_str()) != 0) continue;
      std::vector<char> key(keyBuf);
      int n = 0;
      // Stops at the first nonzero result or after 16 keys, whichever comes first.
      for (int r = QU_Ini_FirstKey(ini, key.data(), key.size()); r == 0 && n < 16;
           r = QU_Ini_NextKey(ini, key.data(), key.size()), ++n) {
        KORV_FUZZ_CHECK(std::char_traits<char>::length(key.data()) < key.size());
        // A lookup that finds nothing is accepted; only a value that is returned has to be valid
        // UTF-8.
        if (const char* v = QU_Ini_GetValue(ini, key.data())) KORV_FUZZ_CHECK(korv::codec::IsValidUtf8(v));
        int i = 0;
        QU_Ini_GetInt(ini, key.data(), &i);
      }
    }
    // What was read can be written and read back to the same document.
    const std::string copy = (korv::fuzz::Scratch() / "copy.ini").string();
    // A refused save ends the check quietly, but once a save has succeeded, loading the copy must
    // succeed as well.
    if (QU_Ini_SaveToFile(ini, copy.c_str()) == 0) {
      QU_INI* again = QU_Ini_Create();
      KORV_FUZZ_CHECK(again && QU_Ini_LoadFromFile(again, copy.c_str()) == 0);
      KORV_FUZZ_CHECK(AllEntries(ini) == AllEntries(again));
      FILE* sink = std::fopen("/dev/null", "w");
      KORV_FUZZ_CHECK(sink && QU_Ini_SaveToStream(again, sink) == 0);
      std::fclose(sink);
      QU_Ini_Free(again);
    }
  }
  QU_Ini_Free(ini);
  return 0;
}
