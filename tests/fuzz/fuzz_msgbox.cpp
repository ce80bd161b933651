// fuzz-libs: cmdexobj
// The "_$MsgBox" line: quoted fields with escapes and two-byte characters,
// and the display time; the pop-up arguments made from them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cmdex.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line = "_$MsgBox" + std::string(reinterpret_cast<const char*>(data), size);
  korv::cmdex::MsgBoxFields f;
  const int rc = korv::cmdex::ParseMsgBoxLine(line, f);
  KORV_FUZZ_CHECK(rc == 0 || rc == 1017);
  if (rc == 0) {
    KORV_FUZZ_CHECK(f.seconds >= 0);
    KORV_FUZZ_CHECK(f.user.size() <= line.size() && f.title.size() <= line.size() && f.text.size() <= line.size());
    const auto args = korv::cmdex::PopupArgs(f);
    KORV_FUZZ_CHECK(args.size() == (f.seconds > 0 ? 6u : 4u));
  }
  return 0;
}
