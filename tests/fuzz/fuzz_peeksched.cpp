// fuzz-libs: msgtools
// The message view's readers of outside files: schedule.dat records kept
// for the send-wait box, and the text shown for a message file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "msgtools/peeksched.h"
#include "msgtools/peektext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> names = {"a.txt", "W_20261220101112_1_1.txt", ""};
  const std::string kept = korv::msgpeek::KeepWaitingRecords(bytes, names);
  if (size >= 24) {
    KORV_FUZZ_CHECK((kept.size() - 24) % 316 == 0);
    KORV_FUZZ_CHECK(kept.size() <= size);
  }
  for (const char* name : {"I3_x.txt", "M_x.txt"})
    for (bool head : {false, true}) (void)korv::msgpeek::BuildMessageText(name, bytes, head);
  return 0;
}
