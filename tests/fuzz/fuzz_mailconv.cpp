// fuzz-libs: mailconvcore
// Received mail through the mail conversion library: header words and
// whole mails, both header modes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "mailconv/convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korv::mailconv;
  korv::fuzz::Scratch();  // the debug log lands in the scratch root
  std::string text(reinterpret_cast<const char*>(data), size);
  ConvHeaderData(text);
  ConvHeaderData_Old(text);
  std::string out;
  DecodeBase64Text(text, out);
  bool soft = false;
  DecodeQuotedPrintableLine(text, soft);
  ConvJisToUtf8(text);
  for (HeaderMode mode : {HeaderMode::Current, HeaderMode::Old}) {
    FILE* in = ::fmemopen(text.data(), text.size() ? text.size() : 1, "rb");
    char* buf = nullptr;
    size_t len = 0;
    FILE* o = ::open_memstream(&buf, &len);
    if (in && o) {
      ConvertResult r = ConvertMail(in, o, mode);
      KORV_FUZZ_CHECK(r.result == 0 || r.result == 2);
      KORV_FUZZ_CHECK(r.recipient.size() <= 1023);
    }
    if (in) std::fclose(in);
    if (o) std::fclose(o);
    std::free(buf);
  }
  return 0;
}
