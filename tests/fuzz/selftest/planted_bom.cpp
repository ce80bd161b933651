// A target planted for the fuzz stage's self-test: it stops on its own
// check on text after a byte-order mark, as a reader that takes such text
// unchecked would.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 4 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) KORV_FUZZ_CHECK(data[3] < 0x80);
  return 0;
}
