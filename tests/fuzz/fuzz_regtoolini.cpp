// fuzz-libs: regtoolsettings
// regtool's settings file regtool.ini, read as the program reads it: the
// accounts, the access mask, the root keys and the switches. However large
// a count the file gives, the reader takes only the entries it holds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "regtool/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = (korv::fuzz::Scratch() / "regtool.ini").string();
  korv::fuzz::WriteFile(path, data, size);
  korv::regtool::Settings s;
  korv::regtool::ReadIni(path, s);
  KORV_FUZZ_CHECK(s.mask == korv::regtool::kKeyRead || s.mask == korv::regtool::kKeyWrite ||
                  s.mask == korv::regtool::kKeyAll);
  for (const std::string& u : s.users) KORV_FUZZ_CHECK(u.size() <= 1023);
  for (const std::string& r : s.roots) KORV_FUZZ_CHECK(r.size() <= 1023);
  KORV_FUZZ_CHECK(s.batch.size() <= 1023);
  return 0;
}
