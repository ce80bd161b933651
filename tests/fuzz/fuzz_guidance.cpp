// fuzz-libs: korvenvdata
// Guidance files on arbitrary bytes: loading never fails on content, and a
// loaded guidance saved twice gives the same file both times.
#include <cstddef>
#include <cstdint>
#include <string>

#include "envdata/guidance.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = (korv::fuzz::Scratch() / "guide.txt").string();
  korv::fuzz::WriteFile(path, data, size);
  TKorvGuidance g(path);
  g.Load();
  g.Changed = true;
  g.Save();
  KORV_FUZZ_CHECK(!g.Changed);
  TKorvGuidance again(path);
  again.Load();
  std::string first;
  {
    FILE* f = std::fopen(path.c_str(), "rb");
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) first.append(buf, n);
    std::fclose(f);
  }
  again.Changed = true;
  again.Save();
  std::string second;
  {
    FILE* f = std::fopen(path.c_str(), "rb");
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) second.append(buf, n);
    std::fclose(f);
  }
  KORV_FUZZ_CHECK(first == second);
  return 0;
}
