// fuzz-libs: maillibobj,mailcommon
// A retrieved POP3 message, line by line as the server sends it, converted
// into the stored form of a receive file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "pop3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korv::maillib::RetrConverter conv;
  for (const auto& line : korv::fuzz::Pieces(data, size, "\r\n")) {
    std::string out = conv.Line(line);
    KORV_FUZZ_CHECK(out.size() >= 2 && out.compare(out.size() - 2, 2, "\r\n") == 0);
  }
  return 0;
}
