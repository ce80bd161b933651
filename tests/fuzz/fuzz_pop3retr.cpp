// fuzz-libs: maillibobj,mailcommon
// A retrieved POP3 message, line by line as the server sends it, converted
// into the stored form of a receive file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "korv/codec.h"
#include "pop3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korv::maillib::RetrConverter conv;
  size_t lines = 0;
  for (const auto& line : korv::fuzz::Pieces(data, size, "\r\n")) {
    conv.Add(line);
    ++lines;
  }
  const std::string out = conv.Stored();
  // One CR LF a line (a text body in base64 or quoted-printable becomes the
  // lines of its text, which may be fewer); a line's own CR is not one of them.
  KORV_FUZZ_CHECK(lines == 0 || (out.size() >= 2 && out.compare(out.size() - 2, 2, "\r\n") == 0));
  // The file is in a stored form: CP932, or valid UTF-8 after the mark.
  if (korv::codec::IsUtf8Stored(out)) KORV_FUZZ_CHECK(korv::codec::IsValidUtf8(out.substr(3)));
  return 0;
}
