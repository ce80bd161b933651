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
  size_t lines = 0;
  for (const auto& line : korv::fuzz::Pieces(data, size, "\r\n")) {
    conv.Add(line);
    ++lines;
  }
  const std::string out = conv.Stored();
  // One CR LF a line; a line's own CR is not one of them.
  size_t ends = 0;
  for (size_t at = out.find("\r\n"); at != std::string::npos; at = out.find("\r\n", at + 2)) ++ends;
  KORV_FUZZ_CHECK(ends >= lines);
  KORV_FUZZ_CHECK(lines == 0 || (out.size() >= 2 && out.compare(out.size() - 2, 2, "\r\n") == 0));
  return 0;
}
